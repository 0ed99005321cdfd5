package com.rsu.simlock;

import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;

/**
 * A call of {@link SimLockClient} that did not end in reply data. It carries what the library
 * recorded beside its result ({@code rsu_simlock_cause.h}): the {@link CauseKind} to switch on,
 * the step the call ended in, how much of the request went out, the errno of a failed system
 * call, the modem's error code, the lock retries and, for a buffer too small, the length the reply
 * needs; and {@link #getAdvice()}, which tells "try again" from "give up" and from "the outcome is
 * unknown" (an update or reset whose request may have reached the modem). It holds no byte of the
 * reply. docs/java.md has the table from each kind to its advice.
 *
 * <p>Besides negative results, two replies the library returns as counts are thrown here, since
 * no reply byte came: the modem's {@code ERROR:3001} ({@link CauseKind#MODEM_ERROR_3001}, result
 * 1) and a text reply that is not data ({@link CauseKind#TEXT_REPLY}, result the text's length).
 *
 * <p>An app's own tests may build one with {@link Builder} (or the public constructor) to fake a
 * failure of {@link SimLockClient}.
 */
public final class SimLockException extends Exception {
    private static final long serialVersionUID = 2L;

    /** Name of a result that the library does not document. */
    public static final String UNKNOWN_RESULT_NAME = "UNKNOWN";
    /** Meaning of a result that the library does not document. */
    public static final String UNKNOWN_RESULT_MEANING = "a result the library does not document";

    /** What a caller should do about a failure. */
    public enum Advice {
        /**
         * Try again later: nothing reached the modem, or the call only read (the lock was busy,
         * the daemon is restarting, the time limit passed).
         */
        RETRY,
        /**
         * Do not repeat the same call: the modem answered with an error or a reply that is not
         * data, the arguments were refused, or the app is not allowed to connect.
         */
        GIVE_UP,
        /**
         * An update or reset whose request went out (in part or whole) failed before its reply
         * was read: the modem may have applied it. Read the state back (the SIM lock version)
         * before deciding; never repeat it blindly.
         */
        OUTCOME_UNKNOWN
    }

    /** The step a call ended in ({@code enum rsu_step}, the same numbers). */
    public enum Step {
        /** No step: the call did not start (a queued call whose time limit passed). */
        NONE,
        /** The operation's checks of its arguments. */
        CHECK,
        /** The dispatcher choosing the operation. */
        DISPATCH,
        /** Setting up the connection. */
        SETUP,
        /** Waiting for the library's exchange lock. */
        LOCK,
        /** Connecting to {@code rild-oem}. */
        CONNECT,
        /** Sending the request. */
        SEND,
        /** Receiving the reply. */
        RECEIVE,
        /** Decoding the reply, which arrived whole. */
        DECODE
    }

    /** How much of the request frame reached the daemon's socket ({@code enum rsu_sent}). */
    public enum Sent {
        /** Nothing: the modem cannot have acted on the call. */
        NOTHING,
        /** Part of the frame. */
        PART,
        /** The whole frame. */
        WHOLE
    }

    /** The operation that failed; null when the dispatcher refused the request ID. */
    private final Operation mOperation;
    /** How the call ended. */
    private final CauseKind mKind;
    /** The step it ended in. */
    private final Step mStep;
    /** How much of the request went out. */
    private final Sent mSent;
    /** The library's result. */
    private final int mResultCode;
    /** The errno of the failed system call, 0 for none. */
    private final int mErrno;
    /** The modem's error code, -1 for none. */
    private final int mModemCode;
    /** Sleeps waiting for the exchange lock. */
    private final int mLockRetries;
    /** The length the reply needs, -1 for none. */
    private final int mNeededLength;

    /**
     * A failure of {@code operation} of {@code kind}, with the result and the step the library
     * gives for that kind, as much sent as the library has sent by that step (the whole request
     * from the receive on, else nothing), and no errno, modem code or needed length; for a fake in
     * an app's tests. {@link Builder} sets the rest.
     *
     * @param operation the operation that failed, or null when none is known
     * @param kind how it ended
     * @throws NullPointerException when {@code kind} is null
     */
    public SimLockException(Operation operation, CauseKind kind) {
        this(new Builder(kind).setOperation(operation));
    }

    private SimLockException(Builder b) {
        this(b.mOperation, b.mKind, b.mStep, b.sent(), b.mResultCode, b.mErrno, b.mModemCode,
                b.mLockRetries, b.mNeededLength);
    }

    /**
     * From the library's result alone, without a recorded cause: {@code neededLength} is the
     * reply's length when the buffer was too small for it, otherwise -1.
     */
    SimLockException(int resultCode, int neededLength) {
        this(null, neededLength >= 0 ? CauseKind.BUFFER_TOO_SMALL : CauseKind.NONE,
                neededLength >= 0 ? Step.DECODE : Step.NONE, Sent.NOTHING, resultCode, 0, -1, 0,
                neededLength);
    }

    /** Made by the binding's native code from the library's cause (numbers as in the header). */
    SimLockException(int requestType, int kind, int step, int result, int sent, int errno,
            int modemCode, int lockRetries, int neededLength) {
        this(Operation.ofRequestType(requestType).orElse(null),
                CauseKind.of(kind).orElse(CauseKind.NONE), at(Step.values(), step),
                at(Sent.values(), sent), result, errno, modemCode, lockRetries, neededLength);
    }

    private SimLockException(Operation operation, CauseKind kind, Step step, Sent sent,
            int resultCode, int errno, int modemCode, int lockRetries, int neededLength) {
        super(FailureText.describe(operation, kind, step, sent, resultCode, errno, modemCode,
                neededLength));
        mOperation = operation;
        mKind = kind;
        mStep = step;
        mSent = sent;
        mResultCode = resultCode;
        mErrno = errno;
        mModemCode = modemCode;
        mLockRetries = lockRetries;
        mNeededLength = neededLength;
    }

    private static <E> E at(E[] values, int number) {
        return number >= 0 && number < values.length ? values[number] : values[0];
    }

    /**
     * The library's result: a negative code; 1 for {@link CauseKind#MODEM_ERROR_3001}; the
     * text's length for {@link CauseKind#TEXT_REPLY}.
     *
     * @return the result
     */
    public int getResultCode() {
        return mResultCode;
    }

    /**
     * The result code's name in the library's header, or {@link #UNKNOWN_RESULT_NAME} (also for a
     * text reply's length, which is no code).
     *
     * @return the name
     */
    public String getResultName() {
        return FailureText.nameOf(mKind, mResultCode);
    }

    /**
     * The result code's meaning in the library's header, or {@link #UNKNOWN_RESULT_MEANING}.
     *
     * @return the meaning
     */
    public String getMeaning() {
        return FailureText.meaningOf(mKind, mResultCode);
    }

    /**
     * For {@link CauseKind#BUFFER_TOO_SMALL}, the number of bytes the reply needs; empty for
     * every other failure.
     *
     * @return the needed length, if the failure was a buffer too small
     */
    public OptionalInt getNeededLength() {
        return mNeededLength < 0 ? OptionalInt.empty() : OptionalInt.of(mNeededLength);
    }

    /**
     * How the call ended: the kind to switch on.
     *
     * @return the kind; {@link CauseKind#NONE} when the library recorded none
     */
    public CauseKind getKind() {
        return mKind;
    }

    /**
     * The operation that failed.
     *
     * @return the operation, or empty when the dispatcher refused the request ID
     */
    public Optional<Operation> getOperation() {
        return Optional.ofNullable(mOperation);
    }

    /**
     * The step the call ended in.
     *
     * @return the step
     */
    public Step getStep() {
        return mStep;
    }

    /**
     * How much of the request reached the daemon's socket.
     *
     * @return nothing, part or the whole of the request frame
     */
    public Sent getSent() {
        return mSent;
    }

    /**
     * Whether the request may have reached the modem (any of it was sent). For an update or a
     * reset that is the question whether the modem may have acted on it.
     *
     * @return true unless nothing was sent
     */
    public boolean mayHaveReachedModem() {
        return mSent != Sent.NOTHING;
    }

    /**
     * The errno of the system call that failed (a connect, a send, a receive).
     *
     * @return the errno, or 0 when no system call failed
     */
    public int getErrno() {
        return mErrno;
    }

    /**
     * The code after the modem's {@code ERROR:} (3001, 3000 or another).
     *
     * @return the modem's code, or empty when the modem sent none
     */
    public OptionalInt getModemCode() {
        return mModemCode < 0 ? OptionalInt.empty() : OptionalInt.of(mModemCode);
    }

    /**
     * How many times the call slept (50 ms each) waiting for the library's exchange lock.
     *
     * @return 0 to 100
     */
    public int getLockRetries() {
        return mLockRetries;
    }

    /**
     * What to do about the failure, from its kind, its operation and how much was sent
     * (docs/java.md has the table).
     *
     * @return retry, give up, or outcome unknown
     */
    public Advice getAdvice() {
        return FailureText.adviceOf(mOperation, mKind, mSent, mErrno);
    }

    /**
     * Whether the same call may simply be made again later.
     *
     * @return true when {@link #getAdvice()} is {@link Advice#RETRY}
     */
    public boolean isRetryable() {
        return getAdvice() == Advice.RETRY;
    }

    /**
     * Whether the call changed the modem's state for all the caller knows: an update or a reset
     * whose request went out before it failed.
     *
     * @return true when {@link #getAdvice()} is {@link Advice#OUTCOME_UNKNOWN}
     */
    public boolean isOutcomeUnknown() {
        return getAdvice() == Advice.OUTCOME_UNKNOWN;
    }

    /**
     * Builds a {@link SimLockException}, for a fake {@link SimLockClient} in an app's tests. Each
     * field not set has the value the library gives a call of that kind: the result of the kind
     * ({@code -1} for most failures), the kind's usual step, as much sent as the library has sent
     * by that step (the whole request at {@link Step#RECEIVE} and {@link Step#DECODE}, nothing
     * before {@link Step#SEND}), no errno, no modem code, no needed length. {@link #build()}
     * refuses a state the library never reports.
     */
    public static final class Builder {
        private final CauseKind mKind;
        private Operation mOperation;
        private Step mStep;
        private Sent mSent;  // null: as much as the library has sent by the step
        private int mResultCode;
        private int mErrno;
        private int mModemCode = -1;
        private int mLockRetries;
        private int mNeededLength = -1;

        /**
         * A builder for a failure of {@code kind}.
         *
         * @param kind how the call ended
         * @throws NullPointerException when {@code kind} is null
         */
        public Builder(CauseKind kind) {
            mKind = Objects.requireNonNull(kind, "kind");
            mStep = kind.usualStep();
            mResultCode = kind.result();
            if (kind == CauseKind.MODEM_ERROR_3001) {
                mModemCode = 3001;
            } else if (kind == CauseKind.MODEM_ERROR_3000) {
                mModemCode = 3000;
            }
        }

        /**
         * Sets the operation that failed.
         *
         * @param operation the operation, or null for none
         * @return this builder
         */
        public Builder setOperation(Operation operation) {
            mOperation = operation;
            return this;
        }

        /**
         * Sets the step the call ended in.
         *
         * @param step the step
         * @return this builder
         * @throws NullPointerException when {@code step} is null
         */
        public Builder setStep(Step step) {
            mStep = Objects.requireNonNull(step, "step");
            return this;
        }

        /**
         * Sets how much of the request went out.
         *
         * @param sent nothing, part or whole
         * @return this builder
         * @throws NullPointerException when {@code sent} is null
         */
        public Builder setSent(Sent sent) {
            mSent = Objects.requireNonNull(sent, "sent");
            return this;
        }

        /**
         * Sets the library's result.
         *
         * @param resultCode the result
         * @return this builder
         */
        public Builder setResultCode(int resultCode) {
            mResultCode = resultCode;
            return this;
        }

        /**
         * Sets the errno of the failed system call.
         *
         * @param errno the errno, 0 for none
         * @return this builder
         */
        public Builder setErrno(int errno) {
            mErrno = errno;
            return this;
        }

        /**
         * Sets the code after the modem's {@code ERROR:}.
         *
         * @param modemCode the code, -1 for none
         * @return this builder
         */
        public Builder setModemCode(int modemCode) {
            mModemCode = modemCode;
            return this;
        }

        /**
         * Sets the lock retries.
         *
         * @param lockRetries 0 to 100
         * @return this builder
         */
        public Builder setLockRetries(int lockRetries) {
            mLockRetries = lockRetries;
            return this;
        }

        /**
         * Sets the length the reply needs.
         *
         * @param neededLength the length, -1 for none
         * @return this builder
         */
        public Builder setNeededLength(int neededLength) {
            mNeededLength = neededLength;
            return this;
        }

        /**
         * The exception.
         *
         * @return a new exception with the fields set
         * @throws IllegalStateException for a state the library never reports: a reply (data, a
         *     text, the modem's error, one too long for the buffer) without the whole request sent
         *     or outside the decode; the receive or the decode without the whole request sent;
         *     anything sent before the send
         */
        public SimLockException build() {
            String refused = ReportedStates.refusal(mKind, mStep, sent());
            if (refused != null) {
                throw new IllegalStateException(mKind + " at " + mStep + " with " + sent()
                        + " sent: " + refused);
            }
            return new SimLockException(this);
        }

        /** How much was sent: as set, or what the library has sent by the step. */
        private Sent sent() {
            return mSent != null ? mSent : ReportedStates.sentBy(mStep);
        }
    }
}
