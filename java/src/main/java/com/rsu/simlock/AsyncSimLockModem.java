package com.rsu.simlock;

import java.util.Objects;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;

/**
 * The calls of a {@link SimLockClient} (a {@link SimLockModem}, or an app's fake) without
 * blocking the caller, in two forms: each method returns a {@link CompletableFuture} at once, or
 * takes the caller's {@link Executor} and a {@link SimLockCallback} that gets the outcome there.
 *
 * <h2>The queue</h2>
 * The calls of every instance in the process run one at a time, in the order they were queued, on
 * one worker thread that the binding owns, so that concurrent requests of an app wait in the queue
 * instead of each spinning on the library's lock. At most {@link #QUEUE_CAPACITY} calls wait
 * (besides the one running); a call beyond that is refused at once with
 * {@link QueueFullException}. The worker thread starts with the first call and ends after
 * {@link #WORKER_IDLE_MILLIS} without one; {@link #close()} refuses this instance's later calls.
 *
 * <h2>Time limits</h2>
 * Each call has a deadline from the moment it is queued: the client's time limit for its
 * operation ({@link SimLockModem#getTimeoutMillis}; for any other client
 * {@link SimLockModem#DEFAULT_READ_TIMEOUT_MILLIS} or
 * {@link SimLockModem#DEFAULT_UPDATE_TIMEOUT_MILLIS}). A call still queued when its deadline
 * passes leaves the queue then and never starts: it fails with {@link CauseKind#DEADLINE}, nothing
 * sent. A call that started runs with what is left, and a {@link SimLockModem} ends its exchange
 * when the deadline passes, so a daemon that never answers holds the worker no longer than that and
 * the next call then runs.
 *
 * <h2>Giving up</h2>
 * A caller may stop waiting at any time ({@code get(timeout, unit)}) without disturbing the call.
 * A future that is completed before its call started ({@code cancel}, {@code orTimeout},
 * {@code complete}) takes the call out of the queue at once: it never starts. A call that had
 * started runs to its end (within its deadline), and since its future is done, its real outcome
 * goes to the {@link LateOutcomeListener}, if one is set: for an update or a reset that is how the
 * app learns whether the modem took it.
 *
 * <h2>Callbacks</h2>
 * The callback form calls {@link SimLockCallback#onResult} or {@link SimLockCallback#onError} on
 * the given executor (the main thread's, for example), once, whatever the call throws: a
 * client's {@link RuntimeException} or {@link Error} reaches {@code onError} as a
 * {@link SimLockException} of {@link CauseKind#NONE} whose cause it is. Callbacks chained to a future with
 * its {@code ...Async(action, executor)} methods run on that executor; non-async ones may run on
 * the worker and must not block.
 *
 * <p>Instances may be shared by any number of threads.
 */
public final class AsyncSimLockModem implements AutoCloseable {
    /** How many calls may wait for the worker at once, besides the one running. */
    public static final int QUEUE_CAPACITY = 64;
    /** The worker thread ends after this long without a call, in milliseconds. */
    public static final long WORKER_IDLE_MILLIS = 1000;

    private final SimLockClient mClient;
    private volatile boolean mClosed;
    private volatile LateOutcomeTarget mLateTarget;

    /**
     * Queues the calls of {@code client}.
     *
     * @param client the client whose calls run on the worker, such as a {@link SimLockModem}
     * @throws NullPointerException when {@code client} is null
     */
    public AsyncSimLockModem(SimLockClient client) {
        mClient = Objects.requireNonNull(client, "client");
    }

    /**
     * The client whose calls this queues.
     *
     * @return the client given to the constructor
     */
    public SimLockClient getClient() {
        return mClient;
    }

    /**
     * Sets where the real outcome of a started call goes when its future was already completed
     * (see the class); null for nowhere, the default.
     *
     * @param executor where the listener is called
     * @param listener the listener, or null to remove it
     * @throws NullPointerException when {@code listener} is set and {@code executor} is null
     */
    public void setLateOutcomeListener(Executor executor, LateOutcomeListener listener) {
        mLateTarget = listener == null ? null
                : new LateOutcomeTarget(Objects.requireNonNull(executor, "executor"), listener);
    }

    /**
     * Refuses every later call of this instance ({@link IllegalStateException}). Calls already
     * queued still run, each within its deadline, and deliver their outcomes; the worker thread
     * ends once no call is left. Returns at once.
     */
    @Override
    public void close() {
        mClosed = true;
    }

    /**
     * Queues {@link SimLockClient#getSharedKey}. The array the future completes with is the
     * caller's only copy of the key: wipe it with {@code Arrays.fill(key, (byte) 0)} once used.
     *
     * @return a future of the key
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     */
    public CompletableFuture<byte[]> getSharedKey() {
        return submit(Operation.GET_SHARED_KEY, mClient::getSharedKey);
    }

    /**
     * Queues {@link SimLockClient#getSharedKey}; the outcome goes to {@code callback} on
     * {@code executor}.
     *
     * @param executor where the callback runs
     * @param callback gets the key (the caller's only copy) or the failure
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     * @throws NullPointerException when an argument is null
     */
    public void getSharedKey(Executor executor, SimLockCallback<byte[]> callback) {
        deliver(executor, callback, Operation.GET_SHARED_KEY, mClient::getSharedKey);
    }

    /**
     * Queues {@link SimLockClient#updateSimLockSettings}, never repeated. {@code settings} is
     * checked and copied before this returns.
     *
     * @param settings the new settings
     * @return a future of the reply, a new array that belongs to the caller
     * @throws IllegalArgumentException when {@code settings} is longer than
     *     {@link SimLockModem#MAX_PAYLOAD_LENGTH}
     * @throws NullPointerException when {@code settings} is null
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     */
    public CompletableFuture<byte[]> updateSimLockSettings(byte[] settings) {
        byte[] copy = CallArguments.payloadCopy(settings, "settings");
        return submit(Operation.UPDATE_SIMLOCK_SETTINGS, () -> mClient.updateSimLockSettings(copy));
    }

    /**
     * Queues {@link SimLockClient#updateSimLockSettings}, never repeated; the outcome goes to
     * {@code callback} on {@code executor}. {@code settings} is checked and copied before this
     * returns.
     *
     * @param settings the new settings
     * @param executor where the callback runs
     * @param callback gets the reply or the failure
     * @throws IllegalArgumentException when {@code settings} is longer than
     *     {@link SimLockModem#MAX_PAYLOAD_LENGTH}
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     * @throws NullPointerException when an argument is null
     */
    public void updateSimLockSettings(byte[] settings, Executor executor,
            SimLockCallback<byte[]> callback) {
        byte[] copy = CallArguments.payloadCopy(settings, "settings");
        deliver(executor, callback, Operation.UPDATE_SIMLOCK_SETTINGS,
                () -> mClient.updateSimLockSettings(copy));
    }

    /**
     * Queues {@link SimLockClient#getSimLockVersion}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     */
    public CompletableFuture<byte[]> getSimLockVersion() {
        return submit(Operation.GET_SIMLOCK_VERSION, mClient::getSimLockVersion);
    }

    /**
     * Queues {@link SimLockClient#getSimLockVersion}; the outcome goes to {@code callback} on
     * {@code executor}.
     *
     * @param executor where the callback runs
     * @param callback gets the reply or the failure
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     * @throws NullPointerException when an argument is null
     */
    public void getSimLockVersion(Executor executor, SimLockCallback<byte[]> callback) {
        deliver(executor, callback, Operation.GET_SIMLOCK_VERSION, mClient::getSimLockVersion);
    }

    /**
     * Queues {@link SimLockClient#resetSimLockSettings}, never repeated.
     *
     * @return a future of the reply's length
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     */
    public CompletableFuture<Integer> resetSimLockSettings() {
        return submit(Operation.RESET_SIMLOCK_SETTINGS, mClient::resetSimLockSettings,
                QueuedCall.REPLY_LENGTH);
    }

    /**
     * Queues {@link SimLockClient#resetSimLockSettings}, never repeated; the outcome goes to
     * {@code callback} on {@code executor}.
     *
     * @param executor where the callback runs
     * @param callback gets the reply's length or the failure
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     * @throws NullPointerException when an argument is null
     */
    public void resetSimLockSettings(Executor executor, SimLockCallback<Integer> callback) {
        deliver(executor, callback, Operation.RESET_SIMLOCK_SETTINGS, mClient::resetSimLockSettings,
                QueuedCall.REPLY_LENGTH);
    }

    /**
     * Queues {@link SimLockClient#getModemStatus}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     */
    public CompletableFuture<byte[]> getModemStatus() {
        return submit(Operation.GET_MODEM_STATUS, mClient::getModemStatus);
    }

    /**
     * Queues {@link SimLockClient#getModemStatus}; the outcome goes to {@code callback} on
     * {@code executor}.
     *
     * @param executor where the callback runs
     * @param callback gets the reply or the failure
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     * @throws NullPointerException when an argument is null
     */
    public void getModemStatus(Executor executor, SimLockCallback<byte[]> callback) {
        deliver(executor, callback, Operation.GET_MODEM_STATUS, mClient::getModemStatus);
    }

    /**
     * Queues {@link SimLockClient#getModemConfig}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     */
    public CompletableFuture<byte[]> getModemConfig() {
        return submit(Operation.GET_MODEM_CONFIG, mClient::getModemConfig);
    }

    /**
     * Queues {@link SimLockClient#getModemConfig}; the outcome goes to {@code callback} on
     * {@code executor}.
     *
     * @param executor where the callback runs
     * @param callback gets the reply or the failure
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     * @throws NullPointerException when an argument is null
     */
    public void getModemConfig(Executor executor, SimLockCallback<byte[]> callback) {
        deliver(executor, callback, Operation.GET_MODEM_CONFIG, mClient::getModemConfig);
    }

    /**
     * Queues {@link SimLockClient#getApiVersion}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     */
    public CompletableFuture<byte[]> getApiVersion() {
        return submit(Operation.GET_API_VERSION, mClient::getApiVersion);
    }

    /**
     * Queues {@link SimLockClient#getApiVersion}; the outcome goes to {@code callback} on
     * {@code executor}.
     *
     * @param executor where the callback runs
     * @param callback gets the reply or the failure
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     * @throws NullPointerException when an argument is null
     */
    public void getApiVersion(Executor executor, SimLockCallback<byte[]> callback) {
        deliver(executor, callback, Operation.GET_API_VERSION, mClient::getApiVersion);
    }

    /**
     * Queues {@link SimLockClient#getSimSlots}.
     *
     * @return a future of the reply, a new array that belongs to the caller
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     */
    public CompletableFuture<byte[]> getSimSlots() {
        return submit(Operation.GET_SIM_SLOTS, mClient::getSimSlots);
    }

    /**
     * Queues {@link SimLockClient#getSimSlots}; the outcome goes to {@code callback} on
     * {@code executor}.
     *
     * @param executor where the callback runs
     * @param callback gets the reply or the failure
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     * @throws NullPointerException when an argument is null
     */
    public void getSimSlots(Executor executor, SimLockCallback<byte[]> callback) {
        deliver(executor, callback, Operation.GET_SIM_SLOTS, mClient::getSimSlots);
    }

    /**
     * Queues {@link SimLockClient#sendRequest}. {@code payload} is checked and copied before this
     * returns.
     *
     * @param requestId the dispatcher's request ID
     * @param payload the update's settings; ignored by every other ID
     * @return a future of the reply, a new array that belongs to the caller
     * @throws IllegalArgumentException when the update's {@code payload} is longer than
     *     {@link SimLockModem#MAX_PAYLOAD_LENGTH}
     * @throws NullPointerException when {@code payload} is null
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     */
    public CompletableFuture<byte[]> sendRequest(int requestId, byte[] payload) {
        byte[] copy = CallArguments.requestPayloadCopy(requestId, payload);
        return submit(CallArguments.dispatched(requestId),
                () -> mClient.sendRequest(requestId, copy));
    }

    /**
     * Queues {@link SimLockClient#sendRequest}; the outcome goes to {@code callback} on
     * {@code executor}. {@code payload} is checked and copied before this returns.
     *
     * @param requestId the dispatcher's request ID
     * @param payload the update's settings; ignored by every other ID
     * @param executor where the callback runs
     * @param callback gets the reply or the failure
     * @throws IllegalArgumentException when the update's {@code payload} is longer than
     *     {@link SimLockModem#MAX_PAYLOAD_LENGTH}
     * @throws QueueFullException when {@link #QUEUE_CAPACITY} calls are waiting
     * @throws IllegalStateException after {@link #close()}
     * @throws NullPointerException when an argument is null
     */
    public void sendRequest(int requestId, byte[] payload, Executor executor,
            SimLockCallback<byte[]> callback) {
        byte[] copy = CallArguments.requestPayloadCopy(requestId, payload);
        deliver(executor, callback, CallArguments.dispatched(requestId),
                () -> mClient.sendRequest(requestId, copy));
    }

    private CompletableFuture<byte[]> submit(Operation operation, QueuedCall.Body<byte[]> body) {
        return submit(operation, body, QueuedCall.REPLY);
    }

    private <T> CompletableFuture<T> submit(Operation operation, QueuedCall.Body<T> body,
            QueuedCall.LateResult<T> lateResult) {
        if (mClosed) {
            throw new IllegalStateException("AsyncSimLockModem is closed");
        }
        return QueuedCall.queue(() -> mLateTarget, lateResult, operation, body,
                QueuedCall.timeoutMillisOf(mClient, operation));
    }

    private void deliver(Executor executor, SimLockCallback<byte[]> callback, Operation operation,
            QueuedCall.Body<byte[]> body) {
        deliver(executor, callback, operation, body, QueuedCall.REPLY);
    }

    private <T> void deliver(Executor executor, SimLockCallback<T> callback, Operation operation,
            QueuedCall.Body<T> body, QueuedCall.LateResult<T> lateResult) {
        Objects.requireNonNull(executor, "executor");
        Objects.requireNonNull(callback, "callback");
        CallbackDelivery.whenDone(submit(operation, body, lateResult), executor, callback,
                operation);
    }
}
