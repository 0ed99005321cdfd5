package com.rsu.simlock;

import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.Executor;

/**
 * {@link AsyncSimLockModem}'s callback form: the outcome of a queued call's future, whatever it
 * is, handed to exactly one of {@link SimLockCallback#onResult} and
 * {@link SimLockCallback#onError}, once, on the caller's executor.
 */
final class CallbackDelivery {
    private CallbackDelivery() {
    }

    /** Calls {@code callback} on {@code executor} once {@code future} is done. */
    static <T> void whenDone(CompletableFuture<T> future, Executor executor,
            SimLockCallback<T> callback, Operation operation) {
        future.whenComplete((result, error) -> executor.execute(() -> {
            if (error == null) {
                callback.onResult(result);
            } else {
                callback.onError(asSimLockException(operation, error));
            }
        }));
    }

    /**
     * The failure as {@link SimLockCallback#onError} takes it. A client's own exception (an app's
     * fake throwing a {@link RuntimeException}, an {@link Error}) is no library failure, but the
     * callback still gets its one outcome: a {@link SimLockException} of {@link CauseKind#NONE},
     * nothing sent, whose {@link Throwable#getCause() cause} is that exception.
     */
    static SimLockException asSimLockException(Operation operation, Throwable error) {
        Throwable thrown = error instanceof CompletionException && error.getCause() != null
                ? error.getCause() : error;
        if (thrown instanceof SimLockException) {
            return (SimLockException) thrown;
        }
        SimLockException failure = new SimLockException(operation, CauseKind.NONE);
        failure.initCause(thrown);
        return failure;
    }
}
