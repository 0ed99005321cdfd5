package com.rsu.simlock;

/**
 * The symbolic names of the errnos a connect, an exchange and the doctor's checks meet, with
 * their numbers on Linux (and so Android): the tools' table ({@code ErrnoSymbol} in
 * src/protocol/connect_failures.h), row for row. A test holds the two to each other.
 */
final class ErrnoNames {
    private ErrnoNames() {}

    private static final Object[][] NAMES = {
        {1, "EPERM"},
        {2, "ENOENT"},
        {4, "EINTR"},
        {5, "EIO"},
        {9, "EBADF"},
        {11, "EAGAIN"},
        {12, "ENOMEM"},
        {13, "EACCES"},
        {20, "ENOTDIR"},
        {22, "EINVAL"},
        {23, "ENFILE"},
        {24, "EMFILE"},
        {32, "EPIPE"},
        {36, "ENAMETOOLONG"},
        {40, "ELOOP"},
        {61, "ENODATA"},
        {88, "ENOTSOCK"},
        {91, "EPROTOTYPE"},
        {95, "EOPNOTSUPP"},
        {103, "ECONNABORTED"},
        {104, "ECONNRESET"},
        {105, "ENOBUFS"},
        {107, "ENOTCONN"},
        {110, "ETIMEDOUT"},
        {111, "ECONNREFUSED"},
        {115, "EINPROGRESS"},
    };

    /**
     * The name of an errno, or null for one the table does not name.
     *
     * @param errno an errno
     * @return "ECONNREFUSED", or null
     */
    static String symbol(int errno) {
        for (Object[] row : NAMES) {
            if ((Integer) row[0] == errno) {
                return (String) row[1];
            }
        }
        return null;
    }

    /**
     * An errno as the exception's message shows it: "ECONNREFUSED (111)", or the number alone.
     *
     * @param errno an errno
     * @return the text
     */
    static String describe(int errno) {
        String symbol = symbol(errno);
        return symbol == null ? Integer.toString(errno) : symbol + " (" + errno + ")";
    }

    /**
     * The errno of a name of the table, or -1.
     *
     * @param symbol a name such as "EACCES"
     * @return the errno, or -1
     */
    static int number(String symbol) {
        for (Object[] row : NAMES) {
            if (row[1].equals(symbol)) {
                return (Integer) row[0];
            }
        }
        return -1;
    }
}
