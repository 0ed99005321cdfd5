package com.rsu.simlock;

/**
 * Hears how a call of {@link AsyncSimLockModem} really ended when its future had already been
 * completed by someone else (cancelled, {@code orTimeout}, {@code complete}) after the call
 * started: the future cannot carry that outcome any more, and for an update or a reset it tells
 * whether the modem took it. Set with {@link AsyncSimLockModem#setLateOutcomeListener}; called on
 * the executor given there, once per such call. A call that never started has no late outcome.
 */
public interface LateOutcomeListener {
    /**
     * The call ended in reply data.
     *
     * @param operation the operation that ran
     * @param result the reply ({@code byte[]}), or the reset's length ({@code Integer})
     */
    void onLateResult(Operation operation, Object result);

    /**
     * The call failed.
     *
     * @param operation the operation that ran
     * @param error the failure: a {@link SimLockException}, or what a {@link SimLockClient}
     *     implementation threw
     */
    void onLateError(Operation operation, Exception error);
}
