package com.rsu.simlock;

import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/**
 * The calls of a {@link SimLockModem} without blocking the caller: each method queues its call
 * and returns a {@link CompletableFuture} at once. The calls of every instance in the process run
 * one at a time, in the order they were queued, on one worker thread that the binding owns, so
 * that concurrent requests of an app wait in that queue instead of each spinning on the library's
 * lock for its 5 s and giving up. (Synchronous calls made elsewhere in the process still compete
 * for that lock.)
 *
 * <p>A future completes with the reply bytes, in a new array that belongs to the caller, or
 * exceptionally with the {@link SimLockException} of the call. A caller may stop waiting at any
 * time ({@code get(timeout, unit)}, {@code orTimeout}): the exchange under way is not disturbed and
 * runs to its end on the worker, where a daemon that never answers keeps it, and the calls queued
 * after it, waiting. Cancelling a future whose call has not started yet takes that call out of the
 * queue; once started, a call always runs to its end. Callbacks chained with the future's
 * {@code ...Async(action, executor)} methods run on the caller's executor; non-async ones may run
 * on the worker and must not block.
 *
 * <p>Instances are immutable and may be shared by any number of threads.
 */
public final class AsyncSimLockModem {
    private final SimLockModem mModem;

    /**
     * Queues the calls of {@code modem}.
     *
     * @param modem the modem whose calls run on the worker
     */
    public AsyncSimLockModem(SimLockModem modem) {
        mModem = Objects.requireNonNull(modem, "modem");
    }

    /**
     * The modem whose calls this queues.
     *
     * @return the modem given to the constructor
     */
    public SimLockModem getModem() {
        return mModem;
    }

    /**
     * Queues {@link SimLockModem#getSharedKey}. The array the future completes with is the
     * caller's only copy of the key: wipe it with {@code Arrays.fill(key, (byte) 0)} once used.
     *
     * @return a future of the key
     */
    public CompletableFuture<byte[]> getSharedKey() {
        return submit(mModem::getSharedKey);
    }

    /**
     * Queues {@link SimLockModem#updateSimLockSettings}, never repeated. {@code settings} is copied
     * before this returns.
     *
     * @param settings the new settings
     * @return a future of the reply, a new array that belongs to the caller
     */
    public CompletableFuture<byte[]> updateSimLockSettings(byte[] settings) {
        byte[] copy = Objects.requireNonNull(settings, "settings").clone();
        return submit(() -> mModem.updateSimLockSettings(copy));
    }

    /**
     * Queues {@link SimLockModem#getSimLockVersion}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     */
    public CompletableFuture<byte[]> getSimLockVersion() {
        return submit(mModem::getSimLockVersion);
    }

    /**
     * Queues {@link SimLockModem#resetSimLockSettings}.
     *
     * @return a future of the reply's length
     */
    public CompletableFuture<Integer> resetSimLockSettings() {
        return submit(mModem::resetSimLockSettings);
    }

    /**
     * Queues {@link SimLockModem#getModemStatus}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     */
    public CompletableFuture<byte[]> getModemStatus() {
        return submit(mModem::getModemStatus);
    }

    /**
     * Queues {@link SimLockModem#getModemConfig}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     */
    public CompletableFuture<byte[]> getModemConfig() {
        return submit(mModem::getModemConfig);
    }

    /**
     * Queues {@link SimLockModem#getApiVersion}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     */
    public CompletableFuture<byte[]> getApiVersion() {
        return submit(mModem::getApiVersion);
    }

    /**
     * Queues {@link SimLockModem#getSimSlots}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     */
    public CompletableFuture<byte[]> getSimSlots() {
        return submit(mModem::getSimSlots);
    }

    /**
     * Queues {@link SimLockModem#sendRequest}. {@code payload} is copied before this returns.
     *
     * @param requestId the dispatcher's request ID
     * @param payload the update's settings; ignored by every other ID
     * @return a future of the reply, a new array that belongs to the caller
     */
    public CompletableFuture<byte[]> sendRequest(int requestId, byte[] payload) {
        byte[] copy = Objects.requireNonNull(payload, "payload").clone();
        return submit(() -> mModem.sendRequest(requestId, copy));
    }

    private interface Call<T> {
        T run() throws SimLockException;
    }

    private static <T> CompletableFuture<T> submit(Call<T> call) {
        CompletableFuture<T> future = new CompletableFuture<>();
        Worker.EXECUTOR.execute(() -> {
            if (future.isCancelled()) {
                return;
            }
            try {
                future.complete(call.run());
            } catch (SimLockException | RuntimeException | Error e) {
                future.completeExceptionally(e);
            }
        });
        return future;
    }

    /** The one worker, started with the first queued call; a daemon thread, never stopped. */
    private static final class Worker {
        static final Executor EXECUTOR = start();

        private static Executor start() {
            ThreadPoolExecutor executor = new ThreadPoolExecutor(1, 1, 0, TimeUnit.SECONDS,
                    new LinkedBlockingQueue<>(), runnable -> {
                        Thread thread = new Thread(runnable, "rsu-simlock-worker");
                        thread.setDaemon(true);
                        return thread;
                    });
            return executor;
        }
    }
}
