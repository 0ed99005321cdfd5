package com.rsu.simlock;

import java.lang.management.ManagementFactory;
import java.util.Arrays;

/**
 * The binding's cost: SimLockModem.getApiVersion against rsu_get_api_version called in C, same
 * process, same fake daemon (answering at once), in alternating rounds so both see the same drift
 * of the machine. Prints the median wall time per call of each, their ratio, and the Java heap the
 * binding allocates per call (the thread's allocated bytes). The binding's call runs under its
 * default time limit; a third series is the C call under the same thread limit, so the cost of the
 * limit itself (the library's socket time-outs) is told apart from the binding's.
 *   java ... com.rsu.simlock.BindingBenchmark [ROUNDS [CALLS_PER_ROUND]]
 */
public final class BindingBenchmark {
    private static final int C_BUFFER = 64;

    private BindingBenchmark() {}

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    private static long javaRound(SimLockModem modem, int calls) throws SimLockException {
        long start = System.nanoTime();
        for (int i = 0; i < calls; ++i) {
            if (modem.getApiVersion().length != 2) {
                throw new IllegalStateException("unexpected reply");
            }
        }
        return System.nanoTime() - start;
    }

    private static long cRound(int calls, int bufferLength) {
        return cRound(calls, bufferLength, 0);
    }

    private static long cRound(int calls, int bufferLength, int timeoutMs) {
        long elapsed = TestDaemon.callApiVersionInC(calls, bufferLength, timeoutMs);
        if (elapsed < 0) {
            throw new IllegalStateException("a C call failed");
        }
        return elapsed;
    }

    public static void main(String[] args) throws SimLockException {
        int rounds = args.length > 0 ? Integer.parseInt(args[0]) : 61;
        int calls = args.length > 1 ? Integer.parseInt(args[1]) : 500;
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        long thread = Thread.currentThread().getId();

        TestDaemon.dropLogLines();
        TestDaemon.start();
        TestDaemon.serveFast("0102");
        SimLockModem modem = new SimLockModem();
        // Warm-up: the JIT compiles the Java side, both sides reach a steady state.
        javaRound(modem, Math.max(calls, 5000));
        cRound(Math.max(calls, 5000), C_BUFFER);

        double[] javaNs = new double[rounds];
        double[] cNs = new double[rounds];
        double[] cSameBufferNs = new double[rounds];
        double[] cLimitNs = new double[rounds];
        double[] ratios = new double[rounds];
        int limit = modem.getTimeoutMillis(Operation.GET_API_VERSION);
        long heapBytes = 0;
        for (int r = 0; r < rounds; ++r) {
            // The order within a round alternates, so neither side always runs first.
            if (r % 2 == 1) {
                cNs[r] = (double) cRound(calls, C_BUFFER) / calls;
            }
            long before = threads.getThreadAllocatedBytes(thread);
            javaNs[r] = (double) javaRound(modem, calls) / calls;
            heapBytes += threads.getThreadAllocatedBytes(thread) - before;
            if (r % 2 == 0) {
                cNs[r] = (double) cRound(calls, C_BUFFER) / calls;
            }
            cSameBufferNs[r] = (double) cRound(calls, SimLockModem.READ_BUFFER_LENGTH) / calls;
            cLimitNs[r] = (double) cRound(calls, SimLockModem.READ_BUFFER_LENGTH, limit) / calls;
            ratios[r] = javaNs[r] / cNs[r];
        }
        TestDaemon.stop();

        double java = median(javaNs);
        double c = median(cNs);
        double cSame = median(cSameBufferNs);
        double cLimit = median(cLimitNs);
        double ratio = median(ratios);
        System.out.printf("binding benchmark: %d rounds of %d calls each, medians per call%n",
                rounds, calls);
        System.out.printf("  C     rsu_get_api_version, %d-byte buffer:   %8.0f ns%n", C_BUFFER, c);
        System.out.printf("  C     rsu_get_api_version, %d-byte buffer: %8.0f ns%n",
                SimLockModem.READ_BUFFER_LENGTH, cSame);
        System.out.printf("  C     rsu_get_api_version, %d-byte buffer, %d ms limit: %8.0f ns%n",
                SimLockModem.READ_BUFFER_LENGTH, limit, cLimit);
        System.out.printf("  Java  SimLockModem.getApiVersion() (%d ms limit): %8.0f ns%n", limit,
                java);
        System.out.printf("  ratio Java / C, median of the rounds' ratios: %.3f (%+.1f %%);"
                + " of the medians: %.3f; against C with the binding's buffer: %.3f%n",
                ratio, (ratio - 1) * 100, java / c, java / cSame);
        System.out.printf("  ratio Java / C under the same limit, of the medians: %.3f%n",
                java / cLimit);
        System.out.printf("  Java heap allocated per call: %.1f bytes%n",
                (double) heapBytes / ((long) rounds * calls));
    }
}
