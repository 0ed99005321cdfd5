package com.rsu.simlock;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.concurrent.TimeUnit;
import org.junit.After;
import org.junit.Before;
import org.junit.Test;

/** Every operation of SimLockModem against the tests' daemon: commands, replies, failures. */
public class SimLockModemTest {
    private static final HexFormat HEX = HexFormat.of().withUpperCase();
    private static final byte[] NONE = new byte[0];

    private interface Call {
        byte[] run(SimLockModem modem) throws SimLockException;
    }

    private static final class Case {
        final String mName;
        final int mType;
        final byte[] mPayload;
        final String mReply;
        final Call mCall;

        Case(String name, int type, byte[] payload, String reply, Call call) {
            mName = name;
            mType = type;
            mPayload = payload;
            mReply = reply;
            mCall = call;
        }
    }

    private static final byte[] SETTINGS = {0x0A, 0x0B, 0x0C, 0x0D};

    // Every direct operation: its request type, the payload it sends and a reply of its own.
    private static final Case[] OPERATIONS = {
        new Case("getSharedKey", 1, NONE, "A0A1A2A3A4A5A6A7", SimLockModem::getSharedKey),
        new Case("updateSimLockSettings", 2, SETTINGS, "00000002",
                m -> m.updateSimLockSettings(SETTINGS)),
        new Case("getSimLockVersion", 3, NONE, "00000001", SimLockModem::getSimLockVersion),
        new Case("getModemStatus", 5, NONE, "01000000", SimLockModem::getModemStatus),
        new Case("getModemConfig", 6, NONE, "00010203", SimLockModem::getModemConfig),
        new Case("getApiVersion", 7, NONE, "0102", SimLockModem::getApiVersion),
        new Case("getSimSlots", 8, NONE, "0201", SimLockModem::getSimSlots),
    };

    private final SimLockModem mModem = new SimLockModem();

    @Before
    public void startDaemon() {
        TestDaemon.start();
    }

    @After
    public void stopDaemon() {
        TestDaemon.stop();
    }

    private static void assertFrames(int count, int[] codes, int[] types, byte[][] payloads) {
        byte[][] received = TestDaemon.waitForConnections(count);
        assertEquals("connections", count, received.length);
        for (int i = 0; i < count; ++i) {
            assertArrayEquals("request " + i + " (type " + types[i] + ")",
                    TestDaemon.requestFrame(codes[i], types[i], payloads[i]), received[i]);
        }
    }

    @Test
    public void everyOperationSendsItsCommandAndReturnsItsReply() throws SimLockException {
        // A request code of its own shows that the operations pass it on.
        SimLockModem modem = new SimLockModem(0x21);
        int n = OPERATIONS.length;
        int[] codes = new int[n + 1];
        int[] types = new int[n + 1];
        byte[][] payloads = new byte[n + 1][];
        for (int i = 0; i < n; ++i) {
            Case c = OPERATIONS[i];
            TestDaemon.pushReply(c.mReply);
            assertArrayEquals(c.mName, HEX.parseHex(c.mReply), c.mCall.run(modem));
            codes[i] = 0x21;
            types[i] = c.mType;
            payloads[i] = c.mPayload;
        }
        TestDaemon.pushReply("0102030405");
        assertEquals("reset: the reply's length", 5, modem.resetSimLockSettings());
        codes[n] = 0x21;
        types[n] = 4;
        payloads[n] = NONE;
        assertFrames(n + 1, codes, types, payloads);
    }

    @Test
    public void dispatcherSendsRequestCode100AndEveryIdsType() throws SimLockException {
        SimLockModem modem = new SimLockModem(0x21);
        // Request IDs 1 to 7 run the operations of types 1 to 7.
        int[] codes = new int[7];
        int[] types = new int[7];
        byte[][] payloads = new byte[7][];
        for (int id = 1; id <= 7; ++id) {
            byte[] payload = id == SimLockModem.REQUEST_UPDATE_SIMLOCK_SETTINGS ? SETTINGS : NONE;
            String reply = "C0" + HEX.toHexDigits((byte) id);
            TestDaemon.pushReply(reply);
            byte[] expected =
                    id == SimLockModem.REQUEST_RESET_SIMLOCK_SETTINGS ? NONE : HEX.parseHex(reply);
            // The payload reaches the modem only for the update.
            assertArrayEquals("request ID " + id, expected, modem.sendRequest(id, SETTINGS));
            codes[id - 1] = SimLockModem.DEFAULT_REQUEST_CODE;
            types[id - 1] = id;
            payloads[id - 1] = payload;
        }
        assertFrames(7, codes, types, payloads);
    }

    private static final class Failure {
        final String mName;
        final String mReply;
        final Call mCall;
        final ResultCode mResult;
        final CauseKind mKind;
        final int mModemCode;

        Failure(String name, String reply, Call call, ResultCode result, CauseKind kind,
                int modemCode) {
            mName = name;
            mReply = reply;
            mCall = call;
            mResult = result;
            mKind = kind;
            mModemCode = modemCode;
        }
    }

    private static final Failure[] FAILURES = {
        new Failure("ERROR:3000", "ERROR:3000", SimLockModem::getModemStatus,
                ResultCode.MODEM_STATUS_MODEM_ERROR_3000, CauseKind.MODEM_ERROR_3000, 3000),
        new Failure("another error code", "ERROR:42", SimLockModem::getModemConfig,
                ResultCode.MODEM_STATUS_MODEM_ERROR, CauseKind.MODEM_ERROR_CODE, 42),
        new Failure("ERROR without a code", "ERROR", SimLockModem::getSimSlots,
                ResultCode.MODEM_STATUS_MODEM_ERROR, CauseKind.MODEM_ERROR_NO_CODE, -1),
        new Failure("an update's error", "ERROR:3000", m -> m.updateSimLockSettings(SETTINGS),
                ResultCode.MODEM_STATUS_MODEM_ERROR_3000, CauseKind.MODEM_ERROR_3000, 3000),
        new Failure("unsupported request ID", null, m -> m.sendRequest(8, NONE),
                ResultCode.MODEM_STATUS_UNSUPPORTED_COMMAND, CauseKind.UNSUPPORTED_REQUEST, -1),
        // The C results of these two are counts (1, the text's length); no reply byte came.
        new Failure("ERROR:3001", "ERROR:3001", SimLockModem::getSimLockVersion,
                ResultCode.MODEM_STATUS_MODEM_ERROR_3001, CauseKind.MODEM_ERROR_3001, 3001),
        new Failure("ERROR:3001 to the dispatcher", "ERROR:3001",
                m -> m.sendRequest(SimLockModem.REQUEST_GET_SIMLOCK_VERSION, NONE),
                ResultCode.MODEM_STATUS_MODEM_ERROR_3001, CauseKind.MODEM_ERROR_3001, 3001),
        new Failure("a text reply", "OK", SimLockModem::getSimSlots, null,
                CauseKind.TEXT_REPLY, -1),
        new Failure("a text reply for the shared key",
                "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ",
                SimLockModem::getSharedKey, null, CauseKind.TEXT_REPLY, -1),
    };

    @Test
    public void everyReplyThatIsNotDataIsItsException() {
        for (Failure f : FAILURES) {
            if (f.mReply != null) {
                TestDaemon.pushReply(f.mReply);
            }
            SimLockException e = assertThrows(f.mName, SimLockException.class,
                    () -> f.mCall.run(mModem));
            assertEquals(f.mName, f.mKind, e.getKind());
            if (f.mResult != null) {
                assertEquals(f.mName, f.mResult.code(), e.getResultCode());
                assertEquals(f.mName, f.mResult.name(), e.getResultName());
                assertEquals(f.mName, f.mResult.meaning(), e.getMeaning());
            } else {
                // A text reply: its length, which names no result.
                assertEquals(f.mName, f.mReply.length(), e.getResultCode());
                assertEquals(f.mName, SimLockException.UNKNOWN_RESULT_NAME, e.getResultName());
            }
            assertEquals(f.mName, f.mModemCode, e.getModemCode().orElse(-1));
            assertTrue(f.mName + ": " + e.getMessage(), e.getMessage().contains(f.mKind.name()));
            assertFalse(f.mName, e.getNeededLength().isPresent());
            assertEquals(f.mName, 0, e.getErrno());
            // The modem answered: nothing to try again.
            assertEquals(f.mName, SimLockException.Advice.GIVE_UP, e.getAdvice());
            if (f.mKind == CauseKind.UNSUPPORTED_REQUEST) {
                assertFalse(f.mName, e.getOperation().isPresent());
                assertEquals(f.mName, SimLockException.Sent.NOTHING, e.getSent());
            } else {
                assertTrue(f.mName, e.getOperation().isPresent());
                assertEquals(f.mName, SimLockException.Step.DECODE, e.getStep());
                assertEquals(f.mName, SimLockException.Sent.WHOLE, e.getSent());
            }
        }
        assertEquals("exchanges: every row but the unsupported ID", FAILURES.length - 1,
                TestDaemon.accepted());
    }

    @Test
    public void resetFailureIsItsException() {
        String[][] cases = {{"ERROR:3000", "MODEM_ERROR_3000"}, {"ERROR:3001", "MODEM_ERROR_3001"},
            {"DONE", "TEXT_REPLY"}};
        for (String[] c : cases) {
            TestDaemon.pushReply(c[0]);
            SimLockException e = assertThrows(c[0], SimLockException.class,
                    mModem::resetSimLockSettings);
            assertEquals(c[0], CauseKind.valueOf(c[1]), e.getKind());
            assertEquals(c[0], Operation.RESET_SIMLOCK_SETTINGS, e.getOperation().get());
        }
    }

    @Test
    public void missingDaemonFails() {
        TestDaemon.stop();
        SimLockException e = assertThrows(SimLockException.class, mModem::getApiVersion);
        assertEquals(ResultCode.MODEM_STATUS_FAILED, ResultCode.of(e.getResultCode()).get());
        TestDaemon.start();
    }

    @Test
    public void emptyRepliesAreEmptyArrays() throws SimLockException {
        for (String reply : new String[] {"", "(null)"}) {
            TestDaemon.pushReply(reply);
            assertArrayEquals("reply '" + reply + "'", NONE, mModem.getSimSlots());
        }
    }

    private interface Check {
        void run() throws Exception;
    }

    @Test
    public void argumentsAreCheckedBeforeAnythingIsSent() throws Exception {
        byte[] tooLong = new byte[SimLockModem.MAX_PAYLOAD_LENGTH + 1];
        AsyncSimLockModem async = new AsyncSimLockModem(mModem);
        Object[][] cases = {
            {"request code 256", IllegalArgumentException.class, (Check) () -> new SimLockModem(256)},
            {"request code -1", IllegalArgumentException.class, (Check) () -> new SimLockModem(-1)},
            {"a negative time limit", IllegalArgumentException.class,
                (Check) () -> mModem.withTimeouts(-1, 0)},
            {"update of 373 bytes", IllegalArgumentException.class,
                (Check) () -> mModem.updateSimLockSettings(tooLong)},
            {"dispatched update of 373 bytes", IllegalArgumentException.class,
                (Check) () -> mModem.sendRequest(SimLockModem.REQUEST_UPDATE_SIMLOCK_SETTINGS,
                        tooLong)},
            {"queued update of 373 bytes", IllegalArgumentException.class,
                (Check) () -> async.updateSimLockSettings(tooLong)},
            {"queued dispatched update of 373 bytes", IllegalArgumentException.class,
                (Check) () -> async.sendRequest(SimLockModem.REQUEST_UPDATE_SIMLOCK_SETTINGS,
                        tooLong)},
            {"null settings", NullPointerException.class,
                (Check) () -> mModem.updateSimLockSettings(null)},
            {"null payload", NullPointerException.class, (Check) () -> mModem.sendRequest(7, null)},
            {"queued null settings", NullPointerException.class,
                (Check) () -> async.updateSimLockSettings(null)},
            {"null operation", NullPointerException.class,
                (Check) () -> mModem.getTimeoutMillis(null)},
            {"null client", NullPointerException.class,
                (Check) () -> new AsyncSimLockModem(null)},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            Class<? extends Throwable> expected = (Class<? extends Throwable>) c[1];
            Check check = (Check) c[2];
            assertThrows((String) c[0], expected, check::run);
        }
        assertEquals("connections", 0, TestDaemon.accepted());
        // The longest payload is sent.
        TestDaemon.pushReply("01");
        mModem.updateSimLockSettings(new byte[SimLockModem.MAX_PAYLOAD_LENGTH]);
        assertEquals(1, TestDaemon.accepted());
    }

    private static final int ENOENT = 2;

    @Test
    public void failuresOfTheExchangeHaveDistinctCauses() throws Exception {
        // The daemon closing: it takes the request and closes without a reply.
        TestDaemon.pushClose();
        SimLockException closing = assertThrows(SimLockException.class, mModem::getApiVersion);
        assertEquals(CauseKind.NO_REPLY, closing.getKind());
        assertEquals(SimLockException.Step.RECEIVE, closing.getStep());
        assertTrue(closing.isRetryable());

        // The same for an update: its whole frame went out, so the outcome is unknown.
        TestDaemon.pushClose();
        SimLockException closingUpdate = assertThrows(SimLockException.class,
                () -> mModem.updateSimLockSettings(SETTINGS));
        assertEquals(CauseKind.NO_REPLY, closingUpdate.getKind());
        assertEquals(SimLockException.Sent.WHOLE, closingUpdate.getSent());
        assertTrue(closingUpdate.mayHaveReachedModem());
        assertTrue(closingUpdate.isOutcomeUnknown());
        assertFalse(closingUpdate.isRetryable());

        // The lock held by another thread throughout the library's wait of about 5 s.
        TestDaemon.pushSilent();
        SimLockModem patient = mModem.withTimeouts(0, 0);
        Thread holder = new Thread(() -> {
            try {
                patient.getModemStatus();
            } catch (SimLockException e) {
                // ends when released
            }
        });
        holder.start();
        TestDaemon.waitForAccepted(3);
        SimLockException busy = assertThrows(SimLockException.class, patient::getApiVersion);
        assertEquals(CauseKind.LOCK_BUSY, busy.getKind());
        assertEquals(SimLockException.Step.LOCK, busy.getStep());
        assertEquals(SimLockException.Sent.NOTHING, busy.getSent());
        assertEquals(100, busy.getLockRetries());
        assertTrue(busy.isRetryable());
        TestDaemon.release();
        holder.join();

        // No daemon: no socket.
        TestDaemon.stop();
        SimLockException absent = assertThrows(SimLockException.class, mModem::getApiVersion);
        assertEquals(CauseKind.CONNECT_FAILED, absent.getKind());
        assertEquals(ENOENT, absent.getErrno());
        assertTrue(absent.getMessage(), absent.getMessage().contains("ENOENT"));
        assertTrue(absent.isRetryable());
        TestDaemon.start();

    }

    @Test
    public void aTimeLimitEndsTheCallAndTellsReadFromUpdate() throws Exception {
        final int limit = 300;
        SimLockModem quick = mModem.withTimeouts(limit, limit);
        Call[] calls = {SimLockModem::getModemStatus, m -> m.updateSimLockSettings(SETTINGS),
            m -> m.sendRequest(SimLockModem.REQUEST_RESET_SIMLOCK_SETTINGS, NONE)};
        boolean[] changesModem = {false, true, true};
        for (int i = 0; i < calls.length; ++i) {
            Call call = calls[i];
            TestDaemon.pushSilent();
            long start = System.nanoTime();
            SimLockException e = assertThrows(SimLockException.class, () -> call.run(quick));
            long elapsedMs = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
            assertEquals(CauseKind.DEADLINE, e.getKind());
            assertEquals(SimLockException.Step.RECEIVE, e.getStep());
            assertEquals(SimLockException.Sent.WHOLE, e.getSent());
            assertTrue("ended after " + elapsedMs + " ms", elapsedMs >= limit - 10);
            assertTrue("ended after " + elapsedMs + " ms", elapsedMs < limit + 1000);
            assertEquals("call " + i, changesModem[i], e.isOutcomeUnknown());
            assertEquals("call " + i, !changesModem[i], e.isRetryable());
        }
        TestDaemon.release();
        // The next call runs, and the thread's own limit is back as it was.
        TestDaemon.setThreadTimeoutMs(7000);
        TestDaemon.pushReply("0102");
        assertArrayEquals(new byte[] {1, 2}, quick.getApiVersion());
        assertEquals(7000, TestDaemon.threadTimeoutMs());
        TestDaemon.setThreadTimeoutMs(0);
        assertEquals(SimLockModem.DEFAULT_READ_TIMEOUT_MILLIS,
                mModem.getTimeoutMillis(Operation.GET_API_VERSION));
        assertEquals(SimLockModem.DEFAULT_UPDATE_TIMEOUT_MILLIS,
                mModem.getTimeoutMillis(Operation.RESET_SIMLOCK_SETTINGS));
    }

    private static String bigReply(int bytes) {
        byte[] reply = new byte[bytes];
        for (int i = 0; i < bytes; ++i) {
            reply[i] = (byte) (i * 7 + 3);
        }
        return HEX.formatHex(reply);
    }

    @Test
    public void readTooLongForItsBufferIsReadAgainWithTheNeededLength() throws SimLockException {
        String reply = bigReply(SimLockModem.READ_BUFFER_LENGTH + 904);
        TestDaemon.setDefaultReply(reply);
        assertArrayEquals(HEX.parseHex(reply), mModem.getModemConfig());
        assertFrames(2, new int[] {100, 100}, new int[] {6, 6}, new byte[][] {NONE, NONE});
        // Through the dispatcher too.
        assertArrayEquals(HEX.parseHex(reply),
                mModem.sendRequest(SimLockModem.REQUEST_GET_MODEM_STATUS, NONE));
        assertEquals(4, TestDaemon.accepted());
    }

    @Test
    public void updateTooLongForItsBufferIsNotRepeated() {
        int needed = SimLockModem.UPDATE_BUFFER_LENGTH + 904;
        TestDaemon.setDefaultReply(bigReply(needed));
        Call[] updates = {
            m -> m.updateSimLockSettings(SETTINGS),
            m -> m.sendRequest(SimLockModem.REQUEST_UPDATE_SIMLOCK_SETTINGS, SETTINGS),
        };
        for (int i = 0; i < updates.length; ++i) {
            Call update = updates[i];
            SimLockException e = assertThrows(SimLockException.class, () -> update.run(mModem));
            assertEquals(ResultCode.MODEM_STATUS_BUFFER_ERROR.code(), e.getResultCode());
            assertEquals(needed, e.getNeededLength().getAsInt());
            assertEquals("one exchange per update", i + 1, TestDaemon.accepted());
        }
        assertFrames(2, new int[] {100, 100}, new int[] {2, 2}, new byte[][] {SETTINGS, SETTINGS});
    }

    @Test
    public void sharedKeyIsWipedFromEveryNativeBlockReleased() throws SimLockException {
        // Key bytes that are themselves hex digits: the watch finds the reply text (the key as
        // hex) and the decoded key alike.
        byte[] key = "00112233445566778899AABBCCDDEEFF".getBytes(StandardCharsets.US_ASCII);
        String reply = HEX.formatHex(key);
        TestDaemon.pushReply(reply);
        TestDaemon.watchReleases(reply + new String(key, StandardCharsets.US_ASCII));
        byte[] got;
        try {
            got = mModem.getSharedKey();
        } finally {
            TestDaemon.stopWatching();
        }
        assertArrayEquals(key, got);
        Arrays.fill(got, (byte) 0);
        assertTrue("blocks released during the call: " + TestDaemon.blocksReleased(),
                TestDaemon.blocksReleased() >= 2);
        assertEquals("released blocks holding the key", 0, TestDaemon.blocksHoldingSecret());
    }
}
