package com.rsu.simlock;

import java.util.concurrent.CompletableFuture;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Consumer;
import java.util.function.Supplier;

/**
 * One call of {@link AsyncSimLockModem} in {@link CallWorker}'s queue: waiting, then either
 * started by the worker or gone from the queue (its deadline passed, or its future was completed
 * from outside), never both. A started call runs with what is left of its deadline; its outcome
 * completes the future, or goes to the late outcome's target when the future was already done.
 *
 * @param <T> what the call returns
 */
final class QueuedCall<T> implements Runnable {
    /** A client's call, run on the worker. */
    interface Body<T> {
        T run() throws SimLockException;
    }

    /** How a late result of a call's type reaches the listener: the listener's method for it. */
    interface LateResult<T> {
        void tell(LateOutcomeListener listener, Operation operation, T result);
    }

    /** A reply's bytes: {@link LateOutcomeListener#onLateReply}. */
    static final LateResult<byte[]> REPLY = LateOutcomeListener::onLateReply;
    /** The reset's length: {@link LateOutcomeListener#onLateReplyLength}. */
    static final LateResult<Integer> REPLY_LENGTH =
            (listener, operation, length) -> listener.onLateReplyLength(operation, length);

    private static final int WAITING = 0;
    private static final int STARTED = 1;
    private static final int GONE = 2;

    private final Supplier<LateOutcomeTarget> mLateTarget;
    private final LateResult<T> mLateResult;
    private final Operation mOperation;
    private final Body<T> mBody;
    private final boolean mHasDeadline;
    private final long mDeadline;
    private final CompletableFuture<T> mFuture = new CompletableFuture<>();
    private final AtomicInteger mState = new AtomicInteger(WAITING);
    private volatile ScheduledFuture<?> mTimer;

    private QueuedCall(Supplier<LateOutcomeTarget> lateTarget, LateResult<T> lateResult,
            Operation operation, Body<T> body, boolean hasDeadline, long deadline) {
        mLateTarget = lateTarget;
        mLateResult = lateResult;
        mOperation = operation;
        mBody = body;
        mHasDeadline = hasDeadline;
        mDeadline = deadline;
    }

    /**
     * The time limit of {@code operation} in milliseconds, 0 for none: the client's own when it is
     * a {@link SimLockModem}, else the default of a read or of an operation that changes the modem.
     */
    static int timeoutMillisOf(SimLockClient client, Operation operation) {
        if (client instanceof SimLockModem) {
            return ((SimLockModem) client).getTimeoutMillis(operation);
        }
        return operation.changesModem() ? SimLockModem.DEFAULT_UPDATE_TIMEOUT_MILLIS
                : SimLockModem.DEFAULT_READ_TIMEOUT_MILLIS;
    }

    /**
     * Queues {@code body} with a deadline {@code limitMillis} from now (0: none) and returns its
     * future. {@code lateTarget} is asked, when a started call ends after its future was done,
     * where that outcome goes (null: nowhere), and a result goes there through {@code lateResult}.
     *
     * @throws QueueFullException when the worker's queue is full
     */
    static <T> CompletableFuture<T> queue(Supplier<LateOutcomeTarget> lateTarget,
            LateResult<T> lateResult, Operation operation, Body<T> body, int limitMillis) {
        long deadline = limitMillis == 0 ? 0
                : System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(limitMillis);
        QueuedCall<T> call =
                new QueuedCall<>(lateTarget, lateResult, operation, body, limitMillis != 0,
                        deadline);
        try {
            CallWorker.EXECUTOR.execute(call);
        } catch (RejectedExecutionException e) {
            throw new QueueFullException(AsyncSimLockModem.QUEUE_CAPACITY
                    + " calls are waiting for the worker: " + operation.name() + " refused");
        }
        if (limitMillis != 0) {
            call.mTimer = CallWorker.TIMER.schedule(call::expire, deadline - System.nanoTime(),
                    TimeUnit.NANOSECONDS);
        }
        // A future completed from outside while the call waits takes it out of the queue.
        call.mFuture.whenComplete((result, error) -> call.leaveQueue());
        return call.mFuture;
    }

    private void leaveQueue() {
        if (mState.compareAndSet(WAITING, GONE)) {
            CallWorker.EXECUTOR.remove(this);
            cancelTimer();
        }
    }

    private void expire() {
        if (mState.compareAndSet(WAITING, GONE)) {
            CallWorker.EXECUTOR.remove(this);
            mFuture.completeExceptionally(SimLockModem.deadlinePassed(mOperation));
        }
    }

    private void cancelTimer() {
        ScheduledFuture<?> timer = mTimer;
        if (timer != null) {
            timer.cancel(false);
        }
    }

    @Override
    public void run() {
        if (!mState.compareAndSet(WAITING, STARTED)) {
            return;
        }
        cancelTimer();
        T result;
        try {
            result = mHasDeadline
                    ? SimLockModem.withCallerDeadline(mDeadline, mBody::run) : mBody.run();
        } catch (Exception e) {
            if (!mFuture.completeExceptionally(e)) {
                late(listener -> listener.onLateError(mOperation, e));
            }
            return;
        } catch (Error e) {
            mFuture.completeExceptionally(e);
            throw e;
        }
        if (!mFuture.complete(result)) {
            late(listener -> mLateResult.tell(listener, mOperation, result));
        }
    }

    private void late(Consumer<LateOutcomeListener> outcome) {
        LateOutcomeTarget target = mLateTarget.get();
        if (target != null) {
            target.tell(outcome);
        }
    }
}
