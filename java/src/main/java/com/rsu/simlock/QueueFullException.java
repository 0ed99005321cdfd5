package com.rsu.simlock;

import java.util.concurrent.RejectedExecutionException;

/**
 * {@link AsyncSimLockModem} refused a call: {@link AsyncSimLockModem#QUEUE_CAPACITY} calls are
 * already waiting for the binding's worker. Nothing was queued or sent; try again once some of the
 * queued calls have ended.
 */
public final class QueueFullException extends RejectedExecutionException {
    private static final long serialVersionUID = 1L;

    /**
     * A refusal; public for fakes in an app's tests.
     *
     * @param message what was refused
     */
    public QueueFullException(String message) {
        super(message);
    }
}
