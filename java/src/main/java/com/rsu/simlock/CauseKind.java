package com.rsu.simlock;

import java.util.Optional;

/**
 * How a call ended, as the library records it beside its result ({@code enum rsu_cause_kind} of
 * {@code rsu_simlock_cause.h}, the same numbers; a test compares the two). A
 * {@link SimLockException} carries one: switch on {@link SimLockException#getKind()} to act on a
 * failure, or ask {@link SimLockException#getAdvice()} whether to try again.
 */
public enum CauseKind {
    /** No cause was recorded (the library ran no operation). */
    NONE(0),
    /** A reply of hexadecimal digits, decoded: the call succeeds. */
    DATA(1),
    /** An empty reply: the call succeeds with an empty array. */
    EMPTY_REPLY(2),
    /** The reply {@code (null)}: the call succeeds with an empty array. */
    NULL_REPLY(3),
    /** A text reply that is not data (such as {@code OK}): thrown, never taken for bytes. */
    TEXT_REPLY(4),
    /** The modem replied {@code ERROR:3001}: thrown, never taken for a one-byte reply. */
    MODEM_ERROR_3001(5),
    /** The modem replied {@code ERROR:3000}. */
    MODEM_ERROR_3000(6),
    /** The modem replied {@code ERROR:} with another code, in {@link SimLockException#getModemCode}. */
    MODEM_ERROR_CODE(7),
    /** The modem replied {@code ERROR} without a code. */
    MODEM_ERROR_NO_CODE(8),
    /** The reply needs more bytes than the buffer had: {@link SimLockException#getNeededLength}. */
    BUFFER_TOO_SMALL(9),
    /** The dispatcher has no operation for the request ID; nothing was sent. */
    UNSUPPORTED_REQUEST(10),
    /** The library was given no buffer; nothing was sent. */
    NULL_BUFFER(11),
    /** A negative length, or a payload longer than the buffer; nothing was sent. */
    BAD_LENGTH(12),
    /** A request code or type above 255; nothing was sent. */
    HEADER_OUT_OF_RANGE(13),
    /** A payload longer than {@link SimLockModem#MAX_PAYLOAD_LENGTH}; nothing was sent. */
    PAYLOAD_TOO_LONG(14),
    /** A native allocation failed. */
    NO_MEMORY(15),
    /** The library could not set up its connection to the daemon. */
    SETUP_FAILED(16),
    /** Another exchange held the library's lock for the whole wait (about 5 s). */
    LOCK_BUSY(17),
    /**
     * The connect to {@code rild-oem} failed, with {@link SimLockException#getErrno}: ENOENT no
     * socket, ECONNREFUSED nobody listens, EACCES the socket's rights or SELinux.
     */
    CONNECT_FAILED(18),
    /** A send failed; {@link SimLockException#getSent} says how much of the request went out. */
    SEND_FAILED(19),
    /** The connection ended before any reply byte (the daemon closed it, or reset it). */
    NO_REPLY(20),
    /** The reply broke off inside its 4-byte length. */
    LENGTH_CUT_SHORT(21),
    /** The daemon announced a negative reply length. */
    BAD_REPLY_LENGTH(22),
    /** The reply broke off inside its body. */
    REPLY_CUT_SHORT(23),
    /** The call's time limit passed; {@link SimLockException#getStep} says where. */
    DEADLINE(24);

    private final int mNumber;

    CauseKind(int number) {
        mNumber = number;
    }

    /**
     * The kind's number in {@code rsu_simlock_cause.h}.
     *
     * @return the number
     */
    public int number() {
        return mNumber;
    }

    /**
     * The kind of a number of {@code rsu_simlock_cause.h}, or empty for a number it does not
     * name (a kind of a newer library).
     *
     * @param number a cause kind's number
     * @return the kind, if named
     */
    public static Optional<CauseKind> of(int number) {
        for (CauseKind kind : values()) {
            if (kind.mNumber == number) {
                return Optional.of(kind);
            }
        }
        return Optional.empty();
    }

    /**
     * True for the kinds of a completed exchange whose reply is data: the call succeeds.
     */
    boolean isSuccess() {
        return this == DATA || this == EMPTY_REPLY || this == NULL_REPLY;
    }
}
