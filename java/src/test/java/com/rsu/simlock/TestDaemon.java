package com.rsu.simlock;

/**
 * The tests' fake rild-oem and release watch, from the preloaded native test peer (its path in
 * the system property {@code rsu.test.peer}). The JVM runs in a private mount namespace, so the
 * fake's {@code /dev/socket/rild-oem} is the tests' own.
 */
final class TestDaemon {
    static {
        System.load(System.getProperty("rsu.test.peer"));
    }

    private TestDaemon() {}

    /** Listens on rild-oem; every unscripted connection gets the empty reply. */
    static native void start();

    /** Stops listening and removes the socket. */
    static native void stop();

    /** The next connection gets {@code body} as its reply. */
    static native void pushReply(String body);

    /** The next connection gets {@code body} once {@link #release} is called. */
    static native void pushHeldReply(String body);

    /** The next connection reads the request and answers nothing; closed on {@link #release}. */
    static native void pushSilent();

    /** The next connection reads the request and is closed without a reply byte. */
    static native void pushClose();

    /** The library's time limit of the calling thread (rsu_get_thread_timeout_ms). */
    static native int threadTimeoutMs();

    /** Sets the library's time limit of the calling thread, as an app's own code may. */
    static native void setThreadTimeoutMs(int timeoutMs);

    /** What every unscripted connection gets. */
    static native void setDefaultReply(String body);

    /** Lets every held connection, now and later, go on. */
    static native void release();

    static native int accepted();

    static native void waitForAccepted(int count);

    /** Blocks until {@code count} connections have ended; the bytes each one brought. */
    static native byte[][] waitForConnections(int count);

    /** The request frame the library sends for slot 0, the code, the type and the payload. */
    static native byte[] requestFrame(int requestCode, int type, byte[] payload);

    /** Watches this thread's released memory for pieces of {@code secret} (hex digits). */
    static native void watchReleases(String secret);

    static native void stopWatching();

    static native int blocksReleased();

    static native int blocksHoldingSecret();

    /** The library's log lines are formatted and dropped from now on (for benchmarks). */
    static native void dropLogLines();

    /** From now on every connection gets {@code body} at once, unrecorded (for benchmarks). */
    static native void serveFast(String body);

    /**
     * {@code rsu_get_api_version} called {@code count} times in C with a buffer of
     * {@code bufferLength} bytes, under the thread time limit {@code timeoutMs} (0: none): the
     * nanoseconds it took, or -1 when a call failed.
     */
    static native long callApiVersionInC(int count, int bufferLength, int timeoutMs);

    /** Makes a JNI call with an exception pending (for the -Xcheck:jni probe). */
    static native void callWithExceptionPending();

    /** The tools' name of an errno ({@code rsu::protocol::ErrnoSymbol}), or null for none. */
    static native String errnoSymbol(int errno);
}
