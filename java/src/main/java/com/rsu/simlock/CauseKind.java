package com.rsu.simlock;

import static com.rsu.simlock.ResultCode.MODEM_STATUS_BUFFER_ERROR;
import static com.rsu.simlock.ResultCode.MODEM_STATUS_FAILED;
import static com.rsu.simlock.ResultCode.MODEM_STATUS_MODEM_ERROR;
import static com.rsu.simlock.ResultCode.MODEM_STATUS_MODEM_ERROR_3000;
import static com.rsu.simlock.ResultCode.MODEM_STATUS_MODEM_ERROR_3001;
import static com.rsu.simlock.ResultCode.MODEM_STATUS_UNSUPPORTED_COMMAND;

import com.rsu.simlock.SimLockException.Advice;
import com.rsu.simlock.SimLockException.Step;
import java.util.Optional;

/**
 * How a call ended, as the library records it beside its result ({@code enum rsu_cause_kind} of
 * {@code rsu_simlock_cause.h}, the same numbers; a test compares the two). A
 * {@link SimLockException} carries one: switch on {@link SimLockException#getKind()} to act on a
 * failure, or ask {@link SimLockException#getAdvice()} whether to try again.
 */
public enum CauseKind {
    /** No cause was recorded (the library ran no operation). */
    NONE(0, Outcome.NONE, MODEM_STATUS_FAILED, Step.NONE, false, Advice.GIVE_UP,
            "no SIM lock call has run on this thread yet"),
    /** A reply of hexadecimal digits, decoded: the call succeeds. */
    DATA(1, Outcome.DATA, null, Step.DECODE, false, Advice.GIVE_UP,
            "the reply was hexadecimal data, decoded into the buffer"),
    /** An empty reply: the call succeeds with an empty array. */
    EMPTY_REPLY(2, Outcome.DATA, null, Step.DECODE, false, Advice.GIVE_UP, "the reply was empty"),
    /** The reply {@code (null)}: the call succeeds with an empty array. */
    NULL_REPLY(3, Outcome.DATA, null, Step.DECODE, false, Advice.GIVE_UP,
            "the reply was \"(null)\", an empty reply"),
    /** A text reply that is not data (such as {@code OK}): thrown, never taken for bytes. */
    TEXT_REPLY(4, Outcome.TEXT, null, Step.DECODE, true, Advice.GIVE_UP,
            "the reply was a text, not data: the result is its length, nothing was written"),
    /** The modem replied {@code ERROR:3001}: thrown, never taken for a one-byte reply. */
    MODEM_ERROR_3001(5, Outcome.MODEM_ERROR, MODEM_STATUS_MODEM_ERROR_3001,
            Step.DECODE, false, Advice.GIVE_UP, "the modem replied ERROR:3001"),
    /** The modem replied {@code ERROR:3000}. */
    MODEM_ERROR_3000(6, Outcome.MODEM_ERROR, MODEM_STATUS_MODEM_ERROR_3000,
            Step.DECODE, false, Advice.GIVE_UP, "the modem replied ERROR:3000"),
    /** The modem replied {@code ERROR:} with another code: {@link SimLockException#getModemCode}. */
    MODEM_ERROR_CODE(7, Outcome.MODEM_ERROR, MODEM_STATUS_MODEM_ERROR,
            Step.DECODE, false, Advice.GIVE_UP, "the modem replied ERROR with another code"),
    /** The modem replied {@code ERROR} without a code. */
    MODEM_ERROR_NO_CODE(8, Outcome.MODEM_ERROR, MODEM_STATUS_MODEM_ERROR,
            Step.DECODE, false, Advice.GIVE_UP, "the modem replied ERROR without a code"),
    /** The reply needs more bytes than the buffer had: {@link SimLockException#getNeededLength}. */
    BUFFER_TOO_SMALL(9, Outcome.NO_ROOM, MODEM_STATUS_BUFFER_ERROR,
            Step.DECODE, true, Advice.GIVE_UP, "the buffer is too small for the reply"),
    /** The dispatcher has no operation for the request ID; nothing was sent. */
    UNSUPPORTED_REQUEST(10, Outcome.REFUSED, MODEM_STATUS_UNSUPPORTED_COMMAND,
            Step.DISPATCH, false, Advice.GIVE_UP,
            "the request ID names no operation of the dispatcher"),
    /** The library was given no buffer; nothing was sent. */
    NULL_BUFFER(11, Outcome.REFUSED, MODEM_STATUS_BUFFER_ERROR, Step.CHECK, false, Advice.GIVE_UP,
            "the buffer is missing"),
    /** A negative length, or a payload longer than the buffer; nothing was sent. */
    BAD_LENGTH(12, Outcome.REFUSED, MODEM_STATUS_BUFFER_ERROR, Step.CHECK, false, Advice.GIVE_UP,
            "a negative length, or a payload longer than the buffer: nothing was sent"),
    /** A request code or type above 255; nothing was sent. */
    HEADER_OUT_OF_RANGE(13, Outcome.REFUSED, MODEM_STATUS_FAILED, Step.SEND, false, Advice.GIVE_UP,
            "the request code or type is above 255: nothing was sent"),
    /** A payload longer than {@link SimLockModem#MAX_PAYLOAD_LENGTH}; nothing was sent. */
    PAYLOAD_TOO_LONG(14, Outcome.REFUSED, MODEM_STATUS_FAILED, Step.SEND, false, Advice.GIVE_UP,
            "the payload is longer than 372 bytes: nothing was sent"),
    /** A native allocation failed. */
    NO_MEMORY(15, Outcome.LOCAL, MODEM_STATUS_FAILED, Step.RECEIVE, true, Advice.RETRY,
            "an allocation failed"),
    /** The library could not set up its connection to the daemon. */
    SETUP_FAILED(16, Outcome.LOCAL, MODEM_STATUS_FAILED, Step.SETUP, true, Advice.RETRY,
            "the socket adaptor could not be made"),
    /** Another exchange held the library's lock for the whole wait (about 5 s). */
    LOCK_BUSY(17, Outcome.LOCAL, MODEM_STATUS_FAILED, Step.LOCK, true, Advice.RETRY,
            "another exchange held the lock throughout the wait"),
    /**
     * The connect to {@code rild-oem} failed, with {@link SimLockException#getErrno}: ENOENT no
     * socket, ECONNREFUSED nobody listens, EACCES the socket's rights or SELinux.
     */
    CONNECT_FAILED(18, Outcome.CONNECT, MODEM_STATUS_FAILED, Step.CONNECT, false, Advice.RETRY,
            "the connection to rild-oem could not be opened"),
    /** A send failed; {@link SimLockException#getSent} says how much of the request went out. */
    SEND_FAILED(19, Outcome.BROKEN_OFF, MODEM_STATUS_FAILED, Step.SEND, true, Advice.RETRY,
            "sending the request failed"),
    /** The connection ended before any reply byte (the daemon closed it, or reset it). */
    NO_REPLY(20, Outcome.BROKEN_OFF, MODEM_STATUS_FAILED, Step.RECEIVE, true, Advice.RETRY,
            "the connection ended before any reply byte"),
    /** The reply broke off inside its 4-byte length. */
    LENGTH_CUT_SHORT(21, Outcome.BROKEN_OFF, MODEM_STATUS_FAILED, Step.RECEIVE, true, Advice.RETRY,
            "the reply broke off in its 4-byte length"),
    /** The daemon announced a negative reply length. */
    BAD_REPLY_LENGTH(22, Outcome.BROKEN_OFF, MODEM_STATUS_FAILED,
            Step.RECEIVE, true, Advice.GIVE_UP, "the daemon announced a negative reply length"),
    /** The reply broke off inside its body. */
    REPLY_CUT_SHORT(23, Outcome.BROKEN_OFF, MODEM_STATUS_FAILED, Step.RECEIVE, true, Advice.RETRY,
            "fewer reply bytes came than the daemon announced"),
    /** The call's time limit passed; {@link SimLockException#getStep} says where. */
    DEADLINE(24, Outcome.BROKEN_OFF, MODEM_STATUS_FAILED, Step.RECEIVE, true, Advice.RETRY,
            "the thread's time limit passed");

    /**
     * What a kind says about the exchange, as the library's table of kinds classes it
     * ({@code Outcome} of src/protocol/causes.h, the same names).
     */
    enum Outcome {
        /** No call has run. */
        NONE,
        /** A reply of data: the call succeeds. */
        DATA,
        /** A whole reply that is text, not data. */
        TEXT,
        /** The modem answered ERROR. */
        MODEM_ERROR,
        /** A whole reply that the buffer could not hold. */
        NO_ROOM,
        /** Refused before anything was sent. */
        REFUSED,
        /** A failure on this side: memory, the connection's setup, the lock. */
        LOCAL,
        /** The connect to {@code rild-oem} failed. */
        CONNECT,
        /** The exchange broke off before a whole reply came. */
        BROKEN_OFF
    }

    private final int mNumber;
    private final Outcome mOutcome;
    /** The result the kind gives; null for a count (data, text). */
    private final ResultCode mResult;
    private final Step mStep;
    private final boolean mMayHaveActed;
    private final Advice mAdvice;
    private final String mDescription;

    CauseKind(int number, Outcome outcome, ResultCode result, Step step, boolean mayHaveActed,
            Advice advice, String description) {
        mNumber = number;
        mOutcome = outcome;
        mResult = result;
        mStep = step;
        mMayHaveActed = mayHaveActed;
        mAdvice = advice;
        mDescription = description;
    }

    /**
     * One sentence for people, in the words of the library's {@code rsu_cause_description} (a
     * test compares the two).
     *
     * @return the description
     */
    public String description() {
        return mDescription;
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

    /** What the kind says about the exchange. */
    Outcome outcome() {
        return mOutcome;
    }

    /** The library's result for the kind; 0 for a count (data, a text's length). */
    int result() {
        return mResult == null ? 0 : mResult.code();
    }

    /** The step the library usually records the kind in. */
    Step usualStep() {
        return mStep;
    }

    /**
     * Whether the request may have reached the modem without a reply that says what it did: for
     * an update or a reset with any of it sent, the outcome is then unknown.
     */
    boolean mayHaveActed() {
        return mMayHaveActed;
    }

    /** The advice for a read, or for a call of which nothing was sent. */
    Advice advice() {
        return mAdvice;
    }

    /**
     * True for the kinds of a completed exchange whose reply is data: the call succeeds.
     */
    boolean isSuccess() {
        return mOutcome == Outcome.DATA;
    }
}
