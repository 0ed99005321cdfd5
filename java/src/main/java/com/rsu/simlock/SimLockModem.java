package com.rsu.simlock;

import java.util.Objects;
import java.util.Optional;
import java.util.OptionalInt;
import java.util.concurrent.Callable;
import java.util.concurrent.TimeUnit;

/**
 * The modem's SIM lock, through {@code librsu_simlock.so}: one method per operation of the
 * library and one for its dispatcher, each one exchange with the RIL daemon's OEM socket
 * {@code rild-oem} (two for a read whose reply outgrew the first buffer, below).
 *
 * <h2>Blocking and time limits</h2>
 * Every method runs on the calling thread and blocks it, for at most its time limit: a read
 * {@link #DEFAULT_READ_TIMEOUT_MILLIS} (10 s), an update or a reset
 * {@link #DEFAULT_UPDATE_TIMEOUT_MILLIS} (30 s) unless {@link #withTimeouts} set others. The
 * limit covers the whole call: the wait for the library's process-wide exchange lock (which the
 * library itself gives up after about 5 s, {@link CauseKind#LOCK_BUSY}), the connect, the send and
 * the receive; when it passes, the call ends with {@link CauseKind#DEADLINE}, and the library
 * releases its lock and the connection. A limit of 0 is none: the library's own behaviour, where a
 * daemon that takes the request and never answers holds the call for as long as it keeps the
 * connection open. The limit is this thread's only; other callers in the process keep theirs.
 * Never call these methods on an app's main thread: use {@link AsyncSimLockModem}.
 *
 * <h2>Replies and failures</h2>
 * A method returns the reply's bytes in a new array that belongs to the caller, never
 * {@code null}: an empty reply, and the reply {@code (null)}, give an empty array. Anything but
 * reply data is a {@link SimLockException} carrying the library's cause, including the two replies
 * the library's C interface returns as counts: the modem's {@code ERROR:3001}
 * ({@link CauseKind#MODEM_ERROR_3001}) and a text reply that is not hexadecimal
 * ({@link CauseKind#TEXT_REPLY}). Arguments are checked before anything is sent.
 *
 * <h2>Buffers</h2>
 * Sizing the library's buffer is the binding's job. A read (every method but the update) starts
 * with {@link #READ_BUFFER_LENGTH} bytes, which hold every reply of the simulator, and when the
 * library reports the buffer too small with the length needed, runs the read once more with
 * exactly that length, within the same time limit: a read is safe to repeat. An update is never
 * repeated, as the modem may already have applied it: its buffer is {@link #UPDATE_BUFFER_LENGTH}
 * bytes, and a reply that does not fit is thrown as {@link CauseKind#BUFFER_TOO_SMALL} with
 * {@link SimLockException#getNeededLength}.
 *
 * <h2>Loading</h2>
 * The class loads {@code librsu_simlock_jni.so} once, when it is first used. When that fails,
 * every constructor throws an {@link UnsatisfiedLinkError} with the same message, each time;
 * {@link #isNativeLibraryAvailable()} and {@link #nativeLoadError()} ask first.
 *
 * <p>Instances are immutable and may be shared by any number of threads.
 */
public final class SimLockModem implements SimLockClient {
    /** The request code the library's dispatcher sends, and this class by default. */
    public static final int DEFAULT_REQUEST_CODE = 100;
    /** The longest payload an update can send, in bytes. */
    public static final int MAX_PAYLOAD_LENGTH = 372;
    /** The highest request code: it travels as one byte. */
    public static final int MAX_REQUEST_CODE = 255;
    /** The buffer a read starts with, in bytes. */
    public static final int READ_BUFFER_LENGTH = 4096;
    /** The buffer of an update, in bytes. */
    public static final int UPDATE_BUFFER_LENGTH = 4096;
    /** The time limit of a read unless {@link #withTimeouts} sets another, in milliseconds. */
    public static final int DEFAULT_READ_TIMEOUT_MILLIS = 10_000;
    /**
     * The time limit of an update and of a reset unless {@link #withTimeouts} sets another, in
     * milliseconds: longer than a read's, as the modem may take its time to apply one.
     */
    public static final int DEFAULT_UPDATE_TIMEOUT_MILLIS = 30_000;

    /** Dispatcher request ID of {@link #getSharedKey}. */
    public static final int REQUEST_GET_SHARED_KEY = 1;
    /** Dispatcher request ID of {@link #updateSimLockSettings}. */
    public static final int REQUEST_UPDATE_SIMLOCK_SETTINGS = 2;
    /** Dispatcher request ID of {@link #getSimLockVersion}. */
    public static final int REQUEST_GET_SIMLOCK_VERSION = 3;
    /** Dispatcher request ID of {@link #resetSimLockSettings}. */
    public static final int REQUEST_RESET_SIMLOCK_SETTINGS = 4;
    /** Dispatcher request ID of {@link #getModemStatus}. */
    public static final int REQUEST_GET_MODEM_STATUS = 5;
    /** Dispatcher request ID of {@link #getModemConfig}. */
    public static final int REQUEST_GET_MODEM_CONFIG = 6;
    /** Dispatcher request ID of {@link #getApiVersion}. */
    public static final int REQUEST_GET_API_VERSION = 7;

    private static final byte[] NO_BYTES = new byte[0];
    private static final long NO_DEADLINE = Long.MAX_VALUE;

    // Null when the JNI library loaded; else the message every constructor throws.
    private static final String LOAD_ERROR = load();

    // The deadline (System.nanoTime) AsyncSimLockModem's worker gives the call it runs.
    private static final ThreadLocal<long[]> CALLER_DEADLINE = new ThreadLocal<>();

    private static String load() {
        try {
            System.loadLibrary("rsu_simlock_jni");
            return null;
        } catch (UnsatisfiedLinkError | SecurityException e) {
            return "librsu_simlock_jni could not be loaded (java.library.path="
                    + System.getProperty("java.library.path") + "): " + e.getMessage();
        }
    }

    private final int mRequestCode;
    private final int mReadTimeoutMillis;
    private final int mUpdateTimeoutMillis;

    /**
     * A modem whose calls send {@link #DEFAULT_REQUEST_CODE}, with the default time limits.
     *
     * @throws UnsatisfiedLinkError when {@code librsu_simlock_jni.so} could not be loaded: the
     *     same message every time ({@link #nativeLoadError()})
     */
    public SimLockModem() {
        this(DEFAULT_REQUEST_CODE);
    }

    /**
     * A modem whose direct operations send {@code requestCode} as the command's first header
     * byte, with the default time limits. The dispatcher always sends 100.
     *
     * @param requestCode the first header byte of every direct operation's command, 0 to
     *     {@link #MAX_REQUEST_CODE}
     * @throws IllegalArgumentException when {@code requestCode} is outside 0 to 255
     * @throws UnsatisfiedLinkError when {@code librsu_simlock_jni.so} could not be loaded: the
     *     same message every time ({@link #nativeLoadError()})
     */
    public SimLockModem(int requestCode) {
        this(requestCode, DEFAULT_READ_TIMEOUT_MILLIS, DEFAULT_UPDATE_TIMEOUT_MILLIS);
    }

    private SimLockModem(int requestCode, int readTimeoutMillis, int updateTimeoutMillis) {
        if (requestCode < 0 || requestCode > MAX_REQUEST_CODE) {
            throw new IllegalArgumentException(
                    "request code " + requestCode + " is outside 0.." + MAX_REQUEST_CODE);
        }
        checkTimeout("readTimeoutMillis", readTimeoutMillis);
        checkTimeout("updateTimeoutMillis", updateTimeoutMillis);
        if (LOAD_ERROR != null) {
            throw new UnsatisfiedLinkError(LOAD_ERROR);
        }
        mRequestCode = requestCode;
        mReadTimeoutMillis = readTimeoutMillis;
        mUpdateTimeoutMillis = updateTimeoutMillis;
    }

    private static void checkTimeout(String name, int millis) {
        if (millis < 0) {
            throw new IllegalArgumentException(name + " is negative: " + millis);
        }
    }

    /**
     * Whether {@code librsu_simlock_jni.so} loaded, so that a {@code SimLockModem} can be made.
     * Never throws.
     *
     * @return true when the natives are there
     */
    public static boolean isNativeLibraryAvailable() {
        return LOAD_ERROR == null;
    }

    /**
     * Why {@code librsu_simlock_jni.so} could not be loaded: the message every constructor
     * throws. Never throws.
     *
     * @return the message, or empty when the library loaded
     */
    public static Optional<String> nativeLoadError() {
        return Optional.ofNullable(LOAD_ERROR);
    }

    /**
     * This modem with other time limits; 0 for none (the library's own behaviour, with no limit).
     *
     * @param readTimeoutMillis the limit of each read (every operation but the update and the
     *     reset), in milliseconds
     * @param updateTimeoutMillis the limit of each update and reset, in milliseconds
     * @return a new modem with the same request code
     * @throws IllegalArgumentException when a limit is negative
     */
    public SimLockModem withTimeouts(int readTimeoutMillis, int updateTimeoutMillis) {
        return new SimLockModem(mRequestCode, readTimeoutMillis, updateTimeoutMillis);
    }

    /**
     * The time limit of each call of {@code operation}.
     *
     * @param operation an operation
     * @return the limit in milliseconds, 0 for none
     * @throws NullPointerException when {@code operation} is null
     */
    public int getTimeoutMillis(Operation operation) {
        return Objects.requireNonNull(operation, "operation").changesModem()
                ? mUpdateTimeoutMillis : mReadTimeoutMillis;
    }

    /**
     * The request code of this modem's direct operations.
     *
     * @return the code given to the constructor
     */
    public int getRequestCode() {
        return mRequestCode;
    }

    /**
     * Fetches the modem's shared key (request type 1). Blocks as the class describes. The library
     * never logs the key and wipes its own copies; the native buffers of the binding are wiped
     * before they are released, and no copy stays in the binding. The returned array is the
     * caller's only copy: wipe it with {@code Arrays.fill(key, (byte) 0)} as soon as the key has
     * been used, and keep it out of anything logged or persisted. A text reply is thrown
     * ({@link CauseKind#TEXT_REPLY}), never returned as a key.
     *
     * @return the key, a new array that belongs to the caller
     * @throws SimLockException when the call did not end in reply data
     */
    @Override
    public byte[] getSharedKey() throws SimLockException {
        return read(Operation.GET_SHARED_KEY);
    }

    /**
     * Sends new SIM lock settings (request type 2) and returns the modem's reply. Never repeated:
     * a reply longer than the buffer is thrown with its needed length (see the class). Blocks as
     * the class describes. {@code settings} is read during the call only and left unchanged.
     *
     * @param settings the new settings, sent as the payload (at most {@link #MAX_PAYLOAD_LENGTH})
     * @return the modem's reply, a new array that belongs to the caller
     * @throws SimLockException when the call did not end in reply data; see
     *     {@link SimLockException#isOutcomeUnknown()}
     * @throws IllegalArgumentException when {@code settings} is longer than
     *     {@link #MAX_PAYLOAD_LENGTH}, before anything is sent
     * @throws NullPointerException when {@code settings} is null
     */
    @Override
    public byte[] updateSimLockSettings(byte[] settings) throws SimLockException {
        checkPayload(settings, "settings");
        long deadline = deadline(Operation.UPDATE_SIMLOCK_SETTINGS);
        return nativeUpdate(mRequestCode, settings, UPDATE_BUFFER_LENGTH,
                timeoutMillis(deadline, Operation.UPDATE_SIMLOCK_SETTINGS));
    }

    /**
     * Reads the SIM lock version (request type 3). Blocks as the class describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException when the call did not end in reply data
     */
    @Override
    public byte[] getSimLockVersion() throws SimLockException {
        return read(Operation.GET_SIMLOCK_VERSION);
    }

    /**
     * Resets the SIM lock settings (request type 4). The library decodes the reply into a
     * 15-byte area of its own and drops it: this returns the reply's length, 0 to 15. Blocks as
     * the class describes; never repeated.
     *
     * @return the reply's length
     * @throws SimLockException when the call did not end in reply data; see
     *     {@link SimLockException#isOutcomeUnknown()}
     */
    @Override
    public int resetSimLockSettings() throws SimLockException {
        long deadline = deadline(Operation.RESET_SIMLOCK_SETTINGS);
        return nativeReset(mRequestCode, timeoutMillis(deadline, Operation.RESET_SIMLOCK_SETTINGS));
    }

    /**
     * Reads the modem's status (request type 5). Blocks as the class describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException when the call did not end in reply data
     */
    @Override
    public byte[] getModemStatus() throws SimLockException {
        return read(Operation.GET_MODEM_STATUS);
    }

    /**
     * Reads the modem's configuration (request type 6). Blocks as the class describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException when the call did not end in reply data
     */
    @Override
    public byte[] getModemConfig() throws SimLockException {
        return read(Operation.GET_MODEM_CONFIG);
    }

    /**
     * Reads the modem's API version (request type 7). Blocks as the class describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException when the call did not end in reply data
     */
    @Override
    public byte[] getApiVersion() throws SimLockException {
        return read(Operation.GET_API_VERSION);
    }

    /**
     * Reads the SIM slots (request type 8, which has no dispatcher ID). Blocks as the class
     * describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException when the call did not end in reply data
     */
    @Override
    public byte[] getSimSlots() throws SimLockException {
        return read(Operation.GET_SIM_SLOTS);
    }

    /**
     * Runs the library's dispatcher {@code ModemAPI_Send_request} for {@code requestId} (one of
     * the {@code REQUEST_} constants), always with request code 100, whatever this modem's code,
     * within the time limit of the operation it runs. {@code payload} is sent by
     * {@link #REQUEST_UPDATE_SIMLOCK_SETTINGS} only, which is never repeated; every other ID is a
     * read, retried as the class describes. For {@link #REQUEST_RESET_SIMLOCK_SETTINGS} the array
     * is empty (the library drops that reply). Blocks as the class describes.
     *
     * @param requestId the dispatcher's request ID
     * @param payload the update's settings; ignored by every other ID
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException {@link CauseKind#UNSUPPORTED_REQUEST} for any other ID, without an
     *     exchange; any failure of the operation it runs
     * @throws IllegalArgumentException when the update's {@code payload} is longer than
     *     {@link #MAX_PAYLOAD_LENGTH}, before anything is sent
     * @throws NullPointerException when {@code payload} is null
     */
    @Override
    public byte[] sendRequest(int requestId, byte[] payload) throws SimLockException {
        Objects.requireNonNull(payload, "payload");
        Operation operation = Operation.ofRequestId(requestId).orElse(Operation.GET_API_VERSION);
        if (requestId == REQUEST_UPDATE_SIMLOCK_SETTINGS) {
            checkPayload(payload, "payload");
            long deadline = deadline(operation);
            return nativeSend(requestId, payload, UPDATE_BUFFER_LENGTH,
                    timeoutMillis(deadline, operation));
        }
        long deadline = deadline(operation);
        byte[] reply;
        try {
            reply = nativeSend(requestId, NO_BYTES, READ_BUFFER_LENGTH,
                    timeoutMillis(deadline, operation));
        } catch (SimLockException e) {
            int length = retryLength(e);
            reply = nativeSend(requestId, NO_BYTES, length, timeoutMillis(deadline, operation));
        }
        return requestId == REQUEST_RESET_SIMLOCK_SETTINGS ? NO_BYTES : reply;
    }

    private byte[] read(Operation operation) throws SimLockException {
        long deadline = deadline(operation);
        int type = operation.requestType();
        try {
            return nativeRead(type, mRequestCode, READ_BUFFER_LENGTH,
                    timeoutMillis(deadline, operation));
        } catch (SimLockException e) {
            int length = retryLength(e);
            return nativeRead(type, mRequestCode, length, timeoutMillis(deadline, operation));
        }
    }

    private static void checkPayload(byte[] payload, String name) {
        Objects.requireNonNull(payload, name);
        if (payload.length > MAX_PAYLOAD_LENGTH) {
            throw new IllegalArgumentException(name + " of " + payload.length
                    + " bytes is longer than " + MAX_PAYLOAD_LENGTH);
        }
    }

    /** The length to read again with, or {@code e} itself when the failure is not a short buffer. */
    private static int retryLength(SimLockException e) throws SimLockException {
        OptionalInt needed = e.getNeededLength();
        if (e.getKind() != CauseKind.BUFFER_TOO_SMALL || !needed.isPresent()) {
            throw e;
        }
        return needed.getAsInt();
    }

    // The call's deadline: its own limit from now, or the queued call's deadline when earlier.
    private long deadline(Operation operation) {
        long now = System.nanoTime();
        long limit = getTimeoutMillis(operation);
        long own = limit == 0 ? NO_DEADLINE : now + TimeUnit.MILLISECONDS.toNanos(limit);
        long[] caller = CALLER_DEADLINE.get();
        return caller != null && caller[0] - own < 0 ? caller[0] : own;
    }

    // The library's limit for the next exchange of a call: what is left of its deadline,
    // rounded up; 0 for none. A deadline already passed ends the call before anything is sent.
    private static int timeoutMillis(long deadline, Operation operation) throws SimLockException {
        if (deadline == NO_DEADLINE) {
            return 0;
        }
        long left = deadline - System.nanoTime();
        if (left <= 0) {
            throw deadlinePassed(operation);
        }
        return (int) Math.min(Integer.MAX_VALUE, (left + 999_999) / 1_000_000);
    }

    static SimLockException deadlinePassed(Operation operation) {
        return new SimLockException.Builder(CauseKind.DEADLINE).setOperation(operation)
                .setStep(SimLockException.Step.NONE).build();
    }

    /** Runs {@code call} on this thread with a deadline (System.nanoTime) for every call in it. */
    static <T> T withCallerDeadline(long deadline, Callable<T> call) throws Exception {
        CALLER_DEADLINE.set(new long[] {deadline});
        try {
            return call.call();
        } finally {
            CALLER_DEADLINE.remove();
        }
    }

    // Each runs one library call on a native buffer of bufferLength bytes, zeroed, with this
    // thread's library time limit set to timeoutMillis (0: none) for the call and restored after,
    // and returns the reply bytes, or throws SimLockException from the library's cause.
    private static native byte[] nativeRead(int type, int requestCode, int bufferLength,
            int timeoutMillis) throws SimLockException;

    private static native byte[] nativeUpdate(int requestCode, byte[] payload, int bufferLength,
            int timeoutMillis) throws SimLockException;

    private static native int nativeReset(int requestCode, int timeoutMillis)
            throws SimLockException;

    private static native byte[] nativeSend(int requestId, byte[] payload, int bufferLength,
            int timeoutMillis) throws SimLockException;
}
