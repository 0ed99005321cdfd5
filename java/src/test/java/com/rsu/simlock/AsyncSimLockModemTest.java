package com.rsu.simlock;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/** The queued calls: order, a caller that stops waiting, a call cancelled before it ran. */
public class AsyncSimLockModemTest {
    private static final byte[] NONE = new byte[0];
    private static final long BOUND_SECONDS = 30;

    @Before
    public void startDaemon() {
        TestDaemon.start();
    }

    @After
    public void stopDaemon() {
        TestDaemon.stop();
    }

    @Test
    public void concurrentRequestsRunOneAtATimeInTheOrderQueued() throws Exception {
        final int threads = 16;
        // The first exchange is held until every request is queued, so the others wait behind it.
        TestDaemon.pushHeldReply("0102");
        TestDaemon.setDefaultReply("0102");
        List<Integer> order = new ArrayList<>();
        List<CompletableFuture<byte[]>> futures = new ArrayList<>();
        CyclicBarrier start = new CyclicBarrier(threads);
        List<Thread> callers = new ArrayList<>();
        for (int i = 0; i < threads; ++i) {
            // Each caller's request code tells its request apart at the daemon.
            final int code = i + 1;
            AsyncSimLockModem modem = new AsyncSimLockModem(new SimLockModem(code));
            Thread caller = new Thread(() -> {
                try {
                    start.await();
                } catch (Exception e) {
                    throw new AssertionError(e);
                }
                synchronized (order) {
                    futures.add(modem.getApiVersion());
                    order.add(code);
                }
            });
            callers.add(caller);
            caller.start();
        }
        for (Thread caller : callers) {
            caller.join();
        }
        TestDaemon.release();
        for (CompletableFuture<byte[]> future : futures) {
            assertArrayEquals(new byte[] {1, 2}, future.get(BOUND_SECONDS, TimeUnit.SECONDS));
        }
        byte[][] received = TestDaemon.waitForConnections(threads);
        assertEquals(threads, received.length);
        for (int i = 0; i < threads; ++i) {
            assertArrayEquals("request " + i, TestDaemon.requestFrame(order.get(i), 7, NONE),
                    received[i]);
        }
    }

    @Test
    public void callerStopsWaitingWhileTheExchangeGoesOn() throws Exception {
        TestDaemon.pushSilent();
        AsyncSimLockModem modem = new AsyncSimLockModem(new SimLockModem());
        CompletableFuture<byte[]> silent = modem.getModemStatus();
        TestDaemon.waitForAccepted(1);
        long start = System.nanoTime();
        assertThrows(TimeoutException.class, () -> silent.get(100, TimeUnit.MILLISECONDS));
        // Back well before the library's lock bound, with the exchange still running.
        assertTrue(System.nanoTime() - start < TimeUnit.SECONDS.toNanos(4));
        assertFalse(silent.isDone());
        assertEquals(1, TestDaemon.accepted());

        // The daemon closes without a reply: the exchange ends, and the future with it.
        TestDaemon.release();
        ExecutionException e = assertThrows(ExecutionException.class,
                () -> silent.get(BOUND_SECONDS, TimeUnit.SECONDS));
        SimLockException cause = (SimLockException) e.getCause();
        assertEquals(ResultCode.MODEM_STATUS_FAILED.code(), cause.getResultCode());
    }

    @Test
    public void cancelledCallThatHasNotStartedIsNotRun() throws Exception {
        TestDaemon.pushHeldReply("01");
        TestDaemon.setDefaultReply("02");
        AsyncSimLockModem modem = new AsyncSimLockModem(new SimLockModem());
        CompletableFuture<byte[]> first = modem.getSimLockVersion();
        TestDaemon.waitForAccepted(1);
        CompletableFuture<byte[]> cancelled = modem.getModemConfig();
        CompletableFuture<Integer> last = modem.resetSimLockSettings();
        assertTrue(cancelled.cancel(false));
        TestDaemon.release();
        assertArrayEquals(new byte[] {1}, first.get(BOUND_SECONDS, TimeUnit.SECONDS));
        assertEquals(Integer.valueOf(1), last.get(BOUND_SECONDS, TimeUnit.SECONDS));
        byte[][] received = TestDaemon.waitForConnections(2);
        assertArrayEquals(TestDaemon.requestFrame(100, 3, NONE), received[0]);
        assertArrayEquals(TestDaemon.requestFrame(100, 4, NONE), received[1]);
        assertEquals(2, TestDaemon.accepted());
    }

    private static final class Recorded {
        final List<String> mEvents = new ArrayList<>();

        synchronized void add(String event) {
            mEvents.add(event);
            notifyAll();
        }

        synchronized List<String> await(int count) throws InterruptedException {
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(BOUND_SECONDS);
            while (mEvents.size() < count && System.nanoTime() < end) {
                wait(100);
            }
            return new ArrayList<>(mEvents);
        }
    }

    /** A binding whose calls have no time limit. */
    private static AsyncSimLockModem unlimited() {
        return new AsyncSimLockModem(new SimLockModem().withTimeouts(0, 0));
    }

    /** A silent daemon holds the binding's one worker with this binding's status call. */
    private static CompletableFuture<byte[]> holdTheWorker(AsyncSimLockModem modem)
            throws Exception {
        TestDaemon.pushSilent();
        CompletableFuture<byte[]> held = modem.getModemStatus();
        TestDaemon.waitForAccepted(1);
        return held;
    }

    /** The silent daemon closes: the held call fails and the worker goes on. */
    private static void releaseTheWorker(CompletableFuture<byte[]> held) {
        TestDaemon.release();
        assertThrows(ExecutionException.class, () -> held.get(BOUND_SECONDS, TimeUnit.SECONDS));
    }

    @Test
    public void aSilentDaemonHoldsACallNoLongerThanItsDeadline() throws Exception {
        final int limit = 1000;
        TestDaemon.pushSilent();
        TestDaemon.setDefaultReply("0102");
        AsyncSimLockModem modem = new AsyncSimLockModem(new SimLockModem().withTimeouts(limit, limit));
        long start = System.nanoTime();
        CompletableFuture<byte[]> silent = modem.getModemStatus();
        assertThrows(TimeoutException.class, () -> silent.get(500, TimeUnit.MILLISECONDS));
        // Queued behind the silent call, with a deadline of its own that outlasts the first one's.
        CompletableFuture<byte[]> next = modem.getApiVersion();
        ExecutionException e = assertThrows(ExecutionException.class,
                () -> silent.get(BOUND_SECONDS, TimeUnit.SECONDS));
        long endedMs = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
        SimLockException cause = (SimLockException) e.getCause();
        assertEquals(CauseKind.DEADLINE, cause.getKind());
        assertEquals(SimLockException.Sent.WHOLE, cause.getSent());
        assertTrue(cause.isRetryable());
        assertTrue("ended after " + endedMs + " ms", endedMs >= limit - 10 && endedMs < 2 * limit);
        // The next call runs once the first one's deadline has passed, the daemon still silent.
        assertArrayEquals(new byte[] {1, 2}, next.get(BOUND_SECONDS, TimeUnit.SECONDS));
        TestDaemon.release();
    }

    @Test
    public void aQueuedCallWhoseDeadlinePassesNeverStarts() throws Exception {
        AsyncSimLockModem holder = unlimited();
        AsyncSimLockModem quick =
                new AsyncSimLockModem(new SimLockModem().withTimeouts(200, 200));
        CompletableFuture<byte[]> held = holdTheWorker(holder);
        long start = System.nanoTime();
        CompletableFuture<byte[]> update = quick.updateSimLockSettings(new byte[] {1, 2});
        ExecutionException e = assertThrows(ExecutionException.class,
                () -> update.get(BOUND_SECONDS, TimeUnit.SECONDS));
        long endedMs = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
        SimLockException cause = (SimLockException) e.getCause();
        assertEquals(CauseKind.DEADLINE, cause.getKind());
        assertEquals(SimLockException.Step.NONE, cause.getStep());
        assertEquals(SimLockException.Sent.NOTHING, cause.getSent());
        assertTrue("a call that never started may be made again", cause.isRetryable());
        assertTrue("ended after " + endedMs + " ms", endedMs < 1000);
        releaseTheWorker(held);
        TestDaemon.pushReply("03");
        assertArrayEquals(new byte[] {3}, holder.getSimLockVersion().get(BOUND_SECONDS,
                TimeUnit.SECONDS));
        assertEquals("the update never reached the daemon", 2, TestDaemon.accepted());
    }

    @Test
    public void cancelledCallsLeaveTheBoundedQueueAtOnce() throws Exception {
        AsyncSimLockModem modem = unlimited();
        CompletableFuture<byte[]> held = holdTheWorker(modem);
        // Far more cancels than the queue holds: each leaves it at once, so none is refused.
        for (int i = 0; i < 20_000; ++i) {
            assertTrue(modem.getApiVersion().cancel(true));
        }
        List<CompletableFuture<byte[]>> waiting = new ArrayList<>();
        for (int i = 0; i < AsyncSimLockModem.QUEUE_CAPACITY; ++i) {
            waiting.add(modem.getApiVersion());
        }
        assertThrows(QueueFullException.class, modem::getApiVersion);
        for (CompletableFuture<byte[]> future : waiting) {
            assertTrue(future.cancel(false));
        }
        CompletableFuture<byte[]> last = modem.getSimLockVersion();
        TestDaemon.setDefaultReply("07");
        releaseTheWorker(held);
        assertArrayEquals(new byte[] {7}, last.get(BOUND_SECONDS, TimeUnit.SECONDS));
        assertEquals("only the held call and the last one ran", 2, TestDaemon.accepted());
    }

    @Test
    public void callsWhoseCallerTimedOutNeverStart() throws Exception {
        AsyncSimLockModem modem = unlimited();
        CompletableFuture<byte[]> held = holdTheWorker(modem);
        List<CompletableFuture<byte[]>> updates = new ArrayList<>();
        for (int i = 0; i < 50; ++i) {
            updates.add(modem.updateSimLockSettings(new byte[] {(byte) i})
                    .orTimeout(50, TimeUnit.MILLISECONDS));
        }
        for (CompletableFuture<byte[]> update : updates) {
            ExecutionException e = assertThrows(ExecutionException.class,
                    () -> update.get(BOUND_SECONDS, TimeUnit.SECONDS));
            assertTrue(e.getCause() instanceof TimeoutException);
        }
        TestDaemon.setDefaultReply("01");
        releaseTheWorker(held);
        assertArrayEquals(new byte[] {1}, modem.getApiVersion().get(BOUND_SECONDS, TimeUnit.SECONDS));
        assertEquals("no update was sent", 2, TestDaemon.accepted());
    }

    @Test
    public void aStartedCallReportsItsRealOutcomeLate() throws Exception {
        TestDaemon.pushHeldReply("0A0B");
        AsyncSimLockModem modem = new AsyncSimLockModem(new SimLockModem());
        Recorded late = new Recorded();
        modem.setLateOutcomeListener(Runnable::run, new LateOutcomeListener() {
            @Override
            public void onLateResult(Operation operation, Object result) {
                late.add(operation + " " + HexFormat.of().formatHex((byte[]) result));
            }

            @Override
            public void onLateError(Operation operation, Exception error) {
                late.add(operation + " " + error);
            }
        });
        CompletableFuture<byte[]> update = modem.updateSimLockSettings(new byte[] {5});
        TestDaemon.waitForAccepted(1);
        assertTrue(update.cancel(true));
        TestDaemon.release();
        assertEquals(List.of("UPDATE_SIMLOCK_SETTINGS 0a0b"), late.await(1));
    }

    /** A listener that records which of its forms each late outcome came through. */
    private static LateOutcomeListener typedRecorder(Recorded late) {
        return new LateOutcomeListener() {
            @Override
            public void onLateReply(Operation operation, byte[] reply) {
                late.add(operation + " reply " + HexFormat.of().formatHex(reply));
            }

            @Override
            public void onLateReplyLength(Operation operation, int length) {
                late.add(operation + " length " + length);
            }

            @Override
            public void onLateResult(Operation operation, Object result) {
                late.add(operation + " untyped");
            }

            @Override
            public void onLateError(Operation operation, Exception error) {
                late.add(operation + " " + error);
            }
        };
    }

    // The reset's future is of its length; the dispatcher's, for the same operation, of bytes
    // (none: the library drops the reset's reply there too). One held reply a test: the daemon's
    // release lets every later reply through at once.
    @Test
    public void aLateResultComesTypedAsItsFuturesResult() throws Exception {
        AsyncSimLockModem modem = new AsyncSimLockModem(new SimLockModem());
        Recorded late = new Recorded();
        modem.setLateOutcomeListener(Runnable::run, typedRecorder(late));
        TestDaemon.pushHeldReply("0A0B0C");
        CompletableFuture<Integer> reset = modem.resetSimLockSettings();
        TestDaemon.waitForAccepted(1);
        assertTrue(reset.cancel(true));
        TestDaemon.release();
        assertEquals(List.of("RESET_SIMLOCK_SETTINGS length 3"), late.await(1));
    }

    @Test
    public void aLateDispatchedResultComesAsItsFuturesBytes() throws Exception {
        AsyncSimLockModem modem = new AsyncSimLockModem(new SimLockModem());
        Recorded late = new Recorded();
        modem.setLateOutcomeListener(Runnable::run, typedRecorder(late));
        TestDaemon.pushHeldReply("0A0B");
        CompletableFuture<byte[]> dispatched = modem.sendRequest(4, new byte[0]);
        TestDaemon.waitForAccepted(1);
        assertTrue(dispatched.cancel(true));
        TestDaemon.release();
        assertEquals(List.of("RESET_SIMLOCK_SETTINGS reply "), late.await(1));
    }

    @Test
    public void callbacksRunOnTheCallersExecutor() throws Exception {
        TestDaemon.pushReply("0102");
        TestDaemon.pushReply("ERROR:3000");
        AsyncSimLockModem modem = new AsyncSimLockModem(new SimLockModem());
        Recorded events = new Recorded();
        java.util.concurrent.ExecutorService caller = java.util.concurrent.Executors
                .newSingleThreadExecutor(r -> new Thread(r, "app-main"));
        try {
            SimLockCallback<byte[]> callback = new SimLockCallback<byte[]>() {
                @Override
                public void onResult(byte[] result) {
                    events.add(Thread.currentThread().getName() + " result "
                            + HexFormat.of().formatHex(result));
                }

                @Override
                public void onError(SimLockException error) {
                    events.add(Thread.currentThread().getName() + " error " + error.getKind());
                }
            };
            modem.getApiVersion(caller, callback);
            modem.getModemStatus(caller, callback);
            assertEquals(List.of("app-main result 0102", "app-main error MODEM_ERROR_3000"),
                    events.await(2));
        } finally {
            caller.shutdown();
        }
        modem.close();
        assertThrows(IllegalStateException.class, modem::getApiVersion);
    }

    @Test
    public void anAppsFakeClientRunsOnTheQueue() throws Exception {
        SimLockClient fake = (SimLockClient) java.lang.reflect.Proxy.newProxyInstance(
                SimLockClient.class.getClassLoader(), new Class<?>[] {SimLockClient.class},
                (proxy, method, args) -> {
                    throw new SimLockException(Operation.GET_API_VERSION, CauseKind.LOCK_BUSY);
                });
        ExecutionException e = assertThrows(ExecutionException.class,
                () -> new AsyncSimLockModem(fake).getApiVersion().get(BOUND_SECONDS, TimeUnit.SECONDS));
        assertTrue(((SimLockException) e.getCause()).isRetryable());
        assertEquals(0, TestDaemon.accepted());
    }

    /** Exactly one callback, once, on either kind of executor, when the client itself throws. */
    @Test
    public void aClientsRuntimeExceptionStillReachesOneCallbackOnce() throws Exception {
        IllegalStateException bug = new IllegalStateException("the app's fake is broken");
        SimLockClient fake = (SimLockClient) java.lang.reflect.Proxy.newProxyInstance(
                SimLockClient.class.getClassLoader(), new Class<?>[] {SimLockClient.class},
                (proxy, method, args) -> {
                    throw bug;
                });
        java.util.concurrent.ExecutorService pool = java.util.concurrent.Executors
                .newSingleThreadExecutor(r -> new Thread(r, "app-main"));
        try {
            for (java.util.concurrent.Executor executor :
                    List.<java.util.concurrent.Executor>of(Runnable::run, pool)) {
                Recorded events = new Recorded();
                List<SimLockException> errors = new java.util.concurrent.CopyOnWriteArrayList<>();
                new AsyncSimLockModem(fake).getApiVersion(executor, new SimLockCallback<byte[]>() {
                    @Override
                    public void onResult(byte[] result) {
                        events.add("result");
                    }

                    @Override
                    public void onError(SimLockException error) {
                        errors.add(error);
                        events.add("error " + error.getKind());
                    }
                });
                assertEquals(List.of("error NONE"), events.await(1));
                assertEquals(bug, errors.get(0).getCause());
                assertEquals(Operation.GET_API_VERSION, errors.get(0).getOperation().get());
                assertEquals(SimLockException.Sent.NOTHING, errors.get(0).getSent());
                // Once: nothing more comes.
                Thread.sleep(50);
                assertEquals(1, errors.size());
            }
        } finally {
            pool.shutdown();
        }
        assertEquals(0, TestDaemon.accepted());
    }

    private static boolean workerAlive() {
        for (Thread thread : Thread.getAllStackTraces().keySet()) {
            if (thread.getName().equals("rsu-simlock-worker") && thread.isAlive()) {
                return true;
            }
        }
        return false;
    }

    @Test
    public void theWorkerEndsOnceIdleAndComesBack() throws Exception {
        TestDaemon.setDefaultReply("0102");
        AsyncSimLockModem modem = new AsyncSimLockModem(new SimLockModem());
        assertArrayEquals(new byte[] {1, 2}, modem.getApiVersion().get(BOUND_SECONDS, TimeUnit.SECONDS));
        assertTrue(workerAlive());
        modem.close();
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(BOUND_SECONDS);
        while (workerAlive() && System.nanoTime() < end) {
            Thread.sleep(50);
        }
        assertFalse("the worker outlived its idle time", workerAlive());
        // Another instance starts it again.
        assertArrayEquals(new byte[] {1, 2}, new AsyncSimLockModem(new SimLockModem())
                .getApiVersion().get(BOUND_SECONDS, TimeUnit.SECONDS));
    }
}
