package com.rsu.simlock;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import java.util.ArrayList;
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
}
