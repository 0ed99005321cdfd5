package com.rsu.simlock;

import java.util.OptionalInt;

/**
 * A call of {@link SimLockModem} that the library answered with a negative result code. The
 * exception carries the code, its name and meaning from {@link ResultCode}, and, for a buffer too
 * small for the reply, the length the reply needs. It holds no byte of the reply.
 */
public final class SimLockException extends Exception {
    private static final long serialVersionUID = 1L;

    /** Name of a result that the library does not document. */
    public static final String UNKNOWN_RESULT_NAME = "UNKNOWN";
    /** Meaning of a result that the library does not document. */
    public static final String UNKNOWN_RESULT_MEANING = "a result the library does not document";

    private final int mResultCode;
    private final int mNeededLength;

    /**
     * Made by the binding's native code. {@code neededLength} is the reply's length when the
     * buffer was too small for it, otherwise -1.
     */
    SimLockException(int resultCode, int neededLength) {
        super(describe(resultCode, neededLength));
        mResultCode = resultCode;
        mNeededLength = neededLength;
    }

    private static String describe(int resultCode, int neededLength) {
        String text = nameOf(resultCode) + " (" + resultCode + "): " + meaningOf(resultCode);
        return neededLength < 0 ? text : text + " [the reply needs " + neededLength + " bytes]";
    }

    private static String nameOf(int resultCode) {
        return ResultCode.of(resultCode).map(ResultCode::name).orElse(UNKNOWN_RESULT_NAME);
    }

    private static String meaningOf(int resultCode) {
        return ResultCode.of(resultCode).map(ResultCode::meaning).orElse(UNKNOWN_RESULT_MEANING);
    }

    /**
     * The library's result code, always negative.
     *
     * @return the result code
     */
    public int getResultCode() {
        return mResultCode;
    }

    /**
     * The result code's name in the library's header, or {@link #UNKNOWN_RESULT_NAME}.
     *
     * @return the name
     */
    public String getResultName() {
        return nameOf(mResultCode);
    }

    /**
     * The result code's meaning in the library's header, or {@link #UNKNOWN_RESULT_MEANING}.
     *
     * @return the meaning
     */
    public String getMeaning() {
        return meaningOf(mResultCode);
    }

    /**
     * For {@link ResultCode#MODEM_STATUS_BUFFER_ERROR} from a buffer too small for the reply, the
     * number of bytes the reply needs; empty for every other failure.
     *
     * @return the needed length, if the failure was a buffer too small
     */
    public OptionalInt getNeededLength() {
        return mNeededLength < 0 ? OptionalInt.empty() : OptionalInt.of(mNeededLength);
    }
}
