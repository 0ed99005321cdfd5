package com.rsu.simlock;

import java.util.Optional;

/**
 * The library's result codes: the codes and names of {@code rsu_simlock.h}, one row each, with
 * the meanings in the one wording that the library's tools also print (a test compares the Java
 * table with the header's codes and with the tools' catalogue of results). A result of 0 or more
 * means the exchange completed. Every code below reaches a Java caller as a
 * {@link SimLockException}: the negative ones, and {@link #MODEM_STATUS_MODEM_ERROR_3001}, whose 1
 * the library's cause tells from a reply of one byte.
 */
public enum ResultCode {
    /**
     * The modem replied ERROR:3001. The library returns 1 for it, which is also the result of a
     * reply of one byte; the library's cause tells the two apart, and a call that gets ERROR:3001
     * throws a {@link SimLockException} of {@link CauseKind#MODEM_ERROR_3001} with this result,
     * never a one-byte array.
     */
    MODEM_STATUS_MODEM_ERROR_3001(1,
            "the exchange completed, 1 reply byte, or the modem's ERROR:3001 (also 1)"),
    /** The exchange failed; also a lock not obtained within about 5 s, and a missing daemon. */
    MODEM_STATUS_FAILED(-1, "the exchange failed: setup, lock, connect, send, receive or memory"),
    /** A request ID that {@link SimLockModem#sendRequest} does not support. */
    MODEM_STATUS_UNSUPPORTED_COMMAND(-2, "request ID not supported"),
    /** The modem replied ERROR:3000. */
    MODEM_STATUS_MODEM_ERROR_3000(-3, "the modem replied ERROR:3000"),
    /**
     * A buffer the reply did not fit; {@link SimLockException#getNeededLength} then gives the
     * length it needs.
     */
    MODEM_STATUS_BUFFER_ERROR(-4, "buffer missing or too small for the reply"),
    /** The modem replied ERROR with a code other than 3000 and 3001, or with none. */
    MODEM_STATUS_MODEM_ERROR(-5, "the modem replied ERROR with another code");

    private final int mCode;
    private final String mMeaning;

    ResultCode(int code, String meaning) {
        mCode = code;
        mMeaning = meaning;
    }

    /**
     * The value the library returns for this result.
     *
     * @return the result code
     */
    public int code() {
        return mCode;
    }

    /**
     * What the result means, in the words that the library's tools print for it.
     *
     * @return the meaning
     */
    public String meaning() {
        return mMeaning;
    }

    /**
     * The result named for {@code code}, or empty for a value the table does not name (any
     * other result of 0 or more, and a negative value the library does not document).
     *
     * @param code a result of the library
     * @return the named result, if any
     */
    public static Optional<ResultCode> of(int code) {
        for (ResultCode result : values()) {
            if (result.mCode == code) {
                return Optional.of(result);
            }
        }
        return Optional.empty();
    }
}
