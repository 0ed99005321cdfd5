package com.rsu.simlock;

/**
 * The outcome of one call queued by {@link AsyncSimLockModem}, delivered on the caller's
 * {@link java.util.concurrent.Executor}: exactly one of the two methods is called, once. (The
 * platform's {@code OutcomeReceiver} has this shape, from API 31 only.)
 *
 * @param <T> the call's result
 */
public interface SimLockCallback<T> {
    /**
     * The call ended in reply data.
     *
     * @param result the reply (a new array that belongs to the caller), or the reset's length
     */
    void onResult(T result);

    /**
     * The call failed, or its time limit passed before it started
     * ({@link CauseKind#DEADLINE} with nothing sent).
     *
     * @param error the failure and its cause
     */
    void onError(SimLockException error);
}
