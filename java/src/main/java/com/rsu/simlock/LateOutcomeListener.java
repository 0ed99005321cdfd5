package com.rsu.simlock;

/**
 * Hears how a call of {@link AsyncSimLockModem} really ended when its future had already been
 * completed by someone else (cancelled, {@code orTimeout}, {@code complete}) after the call
 * started: the future cannot carry that outcome any more, and for an update or a reset it tells
 * whether the modem took it. Set with {@link AsyncSimLockModem#setLateOutcomeListener}; called on
 * the executor given there, once per such call. A call that never started has no late outcome.
 *
 * <p>A result comes typed as its future's: {@link #onLateReply} for a call whose future is of
 * {@code byte[]} (every one but {@link AsyncSimLockModem#resetSimLockSettings}, the dispatcher's
 * included), {@link #onLateReplyLength} for the reset's {@code Integer}. Either, unless
 * overridden, passes it on to {@link #onLateResult}, the one method for both.
 */
public interface LateOutcomeListener {
    /**
     * A call whose future is of {@code byte[]} ended in reply data.
     *
     * @param operation the operation that ran
     * @param reply the reply, a new array that belongs to the listener (for the shared key, its
     *     only copy)
     */
    default void onLateReply(Operation operation, byte[] reply) {
        onLateResult(operation, reply);
    }

    /**
     * {@link AsyncSimLockModem#resetSimLockSettings} ended in reply data, which the library took
     * into its own area: its length.
     *
     * @param operation the operation that ran, {@link Operation#RESET_SIMLOCK_SETTINGS}
     * @param length the reply's length
     */
    default void onLateReplyLength(Operation operation, int length) {
        onLateResult(operation, Integer.valueOf(length));
    }

    /**
     * The call ended in reply data, of either type: what {@link #onLateReply} and
     * {@link #onLateReplyLength} pass on unless overridden. Does nothing unless overridden.
     *
     * @param operation the operation that ran
     * @param result the reply ({@code byte[]}), or the reset's length ({@code Integer})
     */
    default void onLateResult(Operation operation, Object result) {
    }

    /**
     * The call failed.
     *
     * @param operation the operation that ran
     * @param error the failure: a {@link SimLockException}, or what a {@link SimLockClient}
     *     implementation threw
     */
    void onLateError(Operation operation, Exception error);
}
