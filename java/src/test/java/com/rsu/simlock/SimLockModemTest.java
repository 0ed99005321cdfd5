package com.rsu.simlock;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.HexFormat;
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

        Failure(String name, String reply, Call call, ResultCode result) {
            mName = name;
            mReply = reply;
            mCall = call;
            mResult = result;
        }
    }

    private static final Failure[] FAILURES = {
        new Failure("ERROR:3000", "ERROR:3000", SimLockModem::getModemStatus,
                ResultCode.MODEM_STATUS_MODEM_ERROR_3000),
        new Failure("another error code", "ERROR:42", SimLockModem::getModemConfig,
                ResultCode.MODEM_STATUS_MODEM_ERROR),
        new Failure("ERROR without a code", "ERROR", SimLockModem::getSimSlots,
                ResultCode.MODEM_STATUS_MODEM_ERROR),
        new Failure("an update's error", "ERROR:3000", m -> m.updateSimLockSettings(SETTINGS),
                ResultCode.MODEM_STATUS_MODEM_ERROR_3000),
        new Failure("unsupported request ID", null, m -> m.sendRequest(8, NONE),
                ResultCode.MODEM_STATUS_UNSUPPORTED_COMMAND),
        new Failure("request code above 255", null, m -> new SimLockModem(256).getApiVersion(),
                ResultCode.MODEM_STATUS_FAILED),
        new Failure("payload over the limit", null,
                m -> m.updateSimLockSettings(new byte[SimLockModem.MAX_PAYLOAD_LENGTH + 1]),
                ResultCode.MODEM_STATUS_FAILED),
    };

    @Test
    public void everyNegativeResultIsItsException() {
        for (Failure f : FAILURES) {
            if (f.mReply != null) {
                TestDaemon.pushReply(f.mReply);
            }
            SimLockException e = assertThrows(f.mName, SimLockException.class,
                    () -> f.mCall.run(mModem));
            assertEquals(f.mName, f.mResult.code(), e.getResultCode());
            assertEquals(f.mName, f.mResult.name(), e.getResultName());
            assertEquals(f.mName, f.mResult.meaning(), e.getMeaning());
            assertFalse(f.mName, e.getNeededLength().isPresent());
        }
    }

    @Test
    public void resetFailureIsItsException() {
        TestDaemon.pushReply("ERROR:3000");
        SimLockException e = assertThrows(SimLockException.class, mModem::resetSimLockSettings);
        assertEquals(ResultCode.MODEM_STATUS_MODEM_ERROR_3000.code(), e.getResultCode());
    }

    @Test
    public void missingDaemonFails() {
        TestDaemon.stop();
        SimLockException e = assertThrows(SimLockException.class, mModem::getApiVersion);
        assertEquals(ResultCode.MODEM_STATUS_FAILED, ResultCode.of(e.getResultCode()).get());
        TestDaemon.start();
    }

    @Test
    public void repliesTheInterfaceCannotTellApart() throws SimLockException {
        // Text that is not hex: its length, nothing written; ERROR:3001: 1, nothing written.
        String[][] cases = {{"OK", "0000"}, {"ERROR:3001", "00"}, {"", ""}, {"(null)", ""}};
        for (String[] c : cases) {
            TestDaemon.pushReply(c[0]);
            assertArrayEquals("reply '" + c[0] + "'", HEX.parseHex(c[1]), mModem.getSimSlots());
        }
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
