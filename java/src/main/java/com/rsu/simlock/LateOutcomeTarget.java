package com.rsu.simlock;

import java.util.concurrent.Executor;
import java.util.function.Consumer;

/**
 * Where {@link AsyncSimLockModem} sends the real outcome of a started call whose future was
 * already completed: an app's {@link LateOutcomeListener} and the executor it is called on.
 */
final class LateOutcomeTarget {
    private final Executor mExecutor;
    private final LateOutcomeListener mListener;

    LateOutcomeTarget(Executor executor, LateOutcomeListener listener) {
        mExecutor = executor;
        mListener = listener;
    }

    /** Hands {@code outcome} the listener on its executor. */
    void tell(Consumer<LateOutcomeListener> outcome) {
        mExecutor.execute(() -> outcome.accept(mListener));
    }
}
