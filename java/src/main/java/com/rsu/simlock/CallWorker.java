package com.rsu.simlock;

import java.util.concurrent.ArrayBlockingQueue;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/**
 * The one worker of {@link AsyncSimLockModem}'s calls, shared by every instance in the process,
 * and the timer of queued calls' deadlines: both daemon threads that start with the first call and
 * end after {@link AsyncSimLockModem#WORKER_IDLE_MILLIS} without one.
 */
final class CallWorker {
    /** Runs the queued calls one at a time; refuses a call beyond the queue's capacity. */
    static final ThreadPoolExecutor EXECUTOR = startWorker();
    /** Takes a queued call whose deadline passed out of the queue. */
    static final ScheduledThreadPoolExecutor TIMER = startTimer();

    private CallWorker() {
    }

    private static ThreadFactory named(String name) {
        return runnable -> {
            Thread thread = new Thread(runnable, name);
            thread.setDaemon(true);
            return thread;
        };
    }

    private static ThreadPoolExecutor startWorker() {
        ThreadPoolExecutor executor = new ThreadPoolExecutor(1, 1,
                AsyncSimLockModem.WORKER_IDLE_MILLIS, TimeUnit.MILLISECONDS,
                new ArrayBlockingQueue<>(AsyncSimLockModem.QUEUE_CAPACITY),
                named("rsu-simlock-worker"));
        executor.allowCoreThreadTimeOut(true);
        return executor;
    }

    private static ScheduledThreadPoolExecutor startTimer() {
        ScheduledThreadPoolExecutor timer =
                new ScheduledThreadPoolExecutor(1, named("rsu-simlock-timer"));
        timer.setRemoveOnCancelPolicy(true);
        timer.setKeepAliveTime(AsyncSimLockModem.WORKER_IDLE_MILLIS, TimeUnit.MILLISECONDS);
        timer.allowCoreThreadTimeOut(true);
        return timer;
    }
}
