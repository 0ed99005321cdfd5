package com.rsu.simlock;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Optional;
import org.junit.After;
import org.junit.Test;

/**
 * SimLockDoctor in the tests' private /dev/socket: no socket, a regular file in its place, a
 * socket nobody listens on, a daemon that answers, one that closes, a socket of mode 600.
 */
public class SimLockDoctorTest {
    private static final Path SOCKET = Paths.get(SimLockDoctor.SOCKET_PATH);
    private static final String[] NAMES = {
        "socket", "dac_write", "context", "connect", "api_version", "modem_status", "sim_slots",
    };

    private boolean mDaemon;
    private ServerSocketChannel mServer;
    private Thread mCloser;

    @After
    public void cleanUp() throws Exception {
        if (mDaemon) {
            TestDaemon.stop();
        }
        if (mServer != null) {
            mServer.close();
        }
        if (mCloser != null) {
            mCloser.join();
        }
        Files.deleteIfExists(SOCKET);
    }

    private static SimLockDoctor.Check check(List<SimLockDoctor.Check> checks, String name) {
        for (SimLockDoctor.Check c : checks) {
            if (c.name().equals(name)) {
                return c;
            }
        }
        throw new AssertionError("no check " + name + " in " + checks);
    }

    private static void assertCheck(List<SimLockDoctor.Check> checks, String name,
            SimLockDoctor.State state, String failure, String errno) {
        SimLockDoctor.Check c = check(checks, name);
        assertEquals(c.toString(), state, c.state());
        assertEquals(c.toString(), Optional.ofNullable(failure), c.failure());
        assertEquals(c.toString(), Optional.ofNullable(errno), c.errnoName());
        assertEquals(c.toString(), errno == null ? 0 : ErrnoNames.number(errno), c.errno());
        if (state == SimLockDoctor.State.FAILED) {
            assertTrue(c + " has no mend", c.mend().isPresent());
        }
    }

    private static void assertOperations(List<SimLockDoctor.Check> checks, SimLockDoctor.State state) {
        for (String name : new String[] {"api_version", "modem_status", "sim_slots"}) {
            assertEquals(check(checks, name).toString(), state, check(checks, name).state());
        }
    }

    // Bound and closed: the socket file stays, nobody listens.
    private static void leaveDeadSocket() throws IOException {
        try (ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX)) {
            server.bind(UnixDomainSocketAddress.of(SOCKET));
        }
    }

    // Reads until `buffer` is full; false when the peer closed first.
    private static boolean readFully(SocketChannel client, ByteBuffer buffer) throws IOException {
        while (buffer.hasRemaining()) {
            if (client.read(buffer) < 0) {
                return false;
            }
        }
        buffer.flip();
        return true;
    }

    // A daemon that reads each request frame whole (count, length, command) and closes the
    // connection without a reply byte.
    private void startClosingDaemon() throws IOException {
        mServer = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        mServer.bind(UnixDomainSocketAddress.of(SOCKET));
        mCloser = new Thread(() -> {
            try {
                while (true) {
                    try (SocketChannel client = mServer.accept()) {
                        ByteBuffer head = ByteBuffer.allocate(8).order(ByteOrder.LITTLE_ENDIAN);
                        if (readFully(client, head)) {
                            readFully(client, ByteBuffer.allocate(head.getInt(4)));
                        }
                    }
                }
            } catch (IOException closed) {
                // the test closed the server
            }
        });
        mCloser.start();
    }

    @Test
    public void checksComeInTheirOrder() {
        List<String> names = new ArrayList<>();
        for (SimLockDoctor.Check c : SimLockDoctor.run()) {
            names.add(c.name());
        }
        assertEquals(List.of(NAMES), names);
    }

    @Test
    public void noSocket() {
        List<SimLockDoctor.Check> checks = SimLockDoctor.run();
        assertCheck(checks, "socket", SimLockDoctor.State.FAILED, "no socket", "ENOENT");
        assertCheck(checks, "dac_write", SimLockDoctor.State.NOT_RUN, null, null);
        assertCheck(checks, "connect", SimLockDoctor.State.FAILED, "no socket", "ENOENT");
        assertOperations(checks, SimLockDoctor.State.NOT_RUN);
        assertTrue(SimLockDoctor.format(checks).endsWith("\n2 checks found a problem\n"));
    }

    @Test
    public void aRegularFileInItsPlace() throws IOException {
        Files.writeString(SOCKET, "x");
        List<SimLockDoctor.Check> checks = SimLockDoctor.run();
        assertCheck(checks, "socket", SimLockDoctor.State.FAILED, "no socket", null);
        assertTrue(check(checks, "socket").detail().contains("is not a socket"));
        assertCheck(checks, "connect", SimLockDoctor.State.FAILED, "no socket", "ECONNREFUSED");
    }

    @Test
    public void nobodyListening() throws IOException {
        leaveDeadSocket();
        List<SimLockDoctor.Check> checks = SimLockDoctor.run();
        assertCheck(checks, "socket", SimLockDoctor.State.OK, null, null);
        assertCheck(checks, "connect", SimLockDoctor.State.FAILED, "no daemon", "ECONNREFUSED");
        assertOperations(checks, SimLockDoctor.State.NOT_RUN);
    }

    @Test
    public void aDaemonThatAnswers() {
        TestDaemon.start();
        mDaemon = true;
        TestDaemon.setDefaultReply("0102");
        List<SimLockDoctor.Check> checks = SimLockDoctor.run();
        assertCheck(checks, "socket", SimLockDoctor.State.OK, null, null);
        assertCheck(checks, "dac_write", SimLockDoctor.State.OK, null, null);
        assertCheck(checks, "connect", SimLockDoctor.State.OK, null, null);
        assertOperations(checks, SimLockDoctor.State.OK);
        assertEquals(Optional.of(CauseKind.DATA), check(checks, "api_version").cause());
        assertTrue(check(checks, "api_version").detail().startsWith("result 2: RSU_CAUSE_DATA"));
        // SELinux is disabled on the host: the context check says so, never passes.
        assertCheck(checks, "context", SimLockDoctor.State.NOT_RUN, null, null);
        assertEquals("not run: SELinux disabled here", check(checks, "context").detail());
        String text = SimLockDoctor.format(checks);
        assertTrue(text, text.startsWith("[✓] socket: /dev/socket/rild-oem is a socket, mode "));
        assertTrue(text, text.endsWith("\nNo issues found\n"));
    }

    @Test
    public void aModemThatAnswersWithAnErrorIsAWarning() {
        // The modem answered: the way to it works, whatever its answer. Every ERROR kind, and a
        // text reply, which is no error of the modem's.
        TestDaemon.start();
        mDaemon = true;
        String[][] replies = {
            {"ERROR:3000", "MODEM_ERROR_3000", "WARNING"},
            {"ERROR:3001", "MODEM_ERROR_3001", "WARNING"},
            {"ERROR:42", "MODEM_ERROR_CODE", "WARNING"},
            {"ERROR", "MODEM_ERROR_NO_CODE", "WARNING"},
            {"OK", "TEXT_REPLY", "OK"},
        };
        for (String[] reply : replies) {
            TestDaemon.setDefaultReply(reply[0]);
            List<SimLockDoctor.Check> checks = SimLockDoctor.run();
            assertEquals(reply[0], Optional.of(CauseKind.valueOf(reply[1])),
                    check(checks, "api_version").cause());
            assertOperations(checks, SimLockDoctor.State.valueOf(reply[2]));
        }
    }

    @Test
    public void aDaemonThatCloses() throws IOException {
        startClosingDaemon();
        List<SimLockDoctor.Check> checks = SimLockDoctor.run();
        assertCheck(checks, "connect", SimLockDoctor.State.OK, null, null);
        assertOperations(checks, SimLockDoctor.State.FAILED);
        assertEquals(Optional.of(CauseKind.NO_REPLY), check(checks, "modem_status").cause());
        assertTrue(check(checks, "sim_slots").mend().get().contains("closed the connection"));
    }

    private static SimLockDoctor.Check made(String name, SimLockDoctor.State state) {
        return new SimLockDoctor.Check(name, state,
                state == SimLockDoctor.State.NOT_RUN ? "cannot see from here: stat: EACCES" : "x",
                state == SimLockDoctor.State.FAILED ? "mend" : null, null, 0, null);
    }

    // The closing line, from the states of socket, dac_write, connect: "No issues found" needs the
    // app's own connect, which a check that could not see never stands in for.
    @Test
    public void theClosingLineNeedsTheConnect() {
        SimLockDoctor.State ok = SimLockDoctor.State.OK;
        SimLockDoctor.State notRun = SimLockDoctor.State.NOT_RUN;
        SimLockDoctor.State failed = SimLockDoctor.State.FAILED;
        SimLockDoctor.State warning = SimLockDoctor.State.WARNING;
        Object[][] rows = {
            {notRun, notRun, ok, "No issues found"},
            {warning, ok, ok, "No issues found"},
            {notRun, notRun, notRun, "3 checks could not run: the way to the daemon is not shown"},
            {ok, ok, notRun, "1 check could not run: the way to the daemon is not shown"},
            {notRun, notRun, failed, "1 check found a problem"},
            {failed, failed, failed, "3 checks found a problem"},
        };
        for (Object[] row : rows) {
            List<SimLockDoctor.Check> checks = List.of(
                    made("socket", (SimLockDoctor.State) row[0]),
                    made("dac_write", (SimLockDoctor.State) row[1]),
                    made("connect", (SimLockDoctor.State) row[2]));
            String text = SimLockDoctor.format(checks);
            assertTrue(text, text.endsWith("\n" + row[3] + "\n"));
        }
    }

    @Test
    public void aSocketOfMode600() throws IOException {
        TestDaemon.start();
        mDaemon = true;
        Files.setPosixFilePermissions(SOCKET, PosixFilePermissions.fromString("rw-------"));
        List<SimLockDoctor.Check> checks = SimLockDoctor.run();
        assertTrue(check(checks, "socket").toString(),
                check(checks, "socket").detail().contains("mode 0600"));
        // The tests run as root, whom DAC does not stop.
        assertCheck(checks, "dac_write", SimLockDoctor.State.OK, null, null);
        assertFalse(check(checks, "dac_write").mend().isPresent());
    }
}
