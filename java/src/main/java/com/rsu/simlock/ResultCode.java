package com.rsu.simlock;

import java.util.Optional;

/**
 * The library's result codes: the names and meanings of {@code rsu_simlock.h}, one row each, with
 * the header's own wording (a test compares the two). A result of 0 or more means the exchange
 * completed; every code below but {@link #MODEM_STATUS_MODEM_ERROR_3001} is negative and reaches a
 * Java caller as a {@link SimLockException}.
 */
public enum ResultCode {
    /**
     * The modem replied ERROR:3001. The library returns 1 for it, which is also the result of a
     * reply of one byte: a call that gets it completes with a one-byte array (see
     * {@link SimLockModem}), it is never thrown.
     */
    MODEM_STATUS_MODEM_ERROR_3001(1, "the modem replied ERROR:3001"),
    /** The exchange failed; also a lock not obtained within about 5 s, and a missing daemon. */
    MODEM_STATUS_FAILED(-1, "setup, lock, connect, send, receive or memory"),
    /** A request ID that {@link SimLockModem#sendRequest} does not support. */
    MODEM_STATUS_UNSUPPORTED_COMMAND(-2, "request ID not supported by the dispatcher"),
    /** The modem replied ERROR:3000. */
    MODEM_STATUS_MODEM_ERROR_3000(-3, "the modem replied ERROR:3000"),
    /**
     * A buffer the reply did not fit; {@link SimLockException#getNeededLength} then gives the
     * length it needs.
     */
    MODEM_STATUS_BUFFER_ERROR(-4, "Buffer missing, a length that cannot be right, or a buffer too"
            + " small for the reply. When it is too small and holds at least 4 bytes, its first 4"
            + " bytes receive the needed byte count, least significant byte first."),
    /** The modem replied ERROR with a code other than 3000 and 3001, or with none. */
    MODEM_STATUS_MODEM_ERROR(-5, "the modem replied ERROR with any other code");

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
     * What the result means, in the words of the library's header.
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
