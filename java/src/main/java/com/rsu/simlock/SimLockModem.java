package com.rsu.simlock;

import java.util.Objects;
import java.util.OptionalInt;

/**
 * The modem's SIM lock, through {@code librsu_simlock.so}: one method per operation of the
 * library and one for its dispatcher, each one exchange with the RIL daemon's OEM socket
 * {@code rild-oem} (two for a read whose reply outgrew the first buffer, below).
 *
 * <h2>Blocking</h2>
 * Every method runs on the calling thread and blocks it. Exchanges of the whole process are
 * serialised by one lock inside the library, which a call tries for about 5 s before it fails with
 * {@link ResultCode#MODEM_STATUS_FAILED}; a daemon that accepts the request and never answers
 * holds the call, and the lock, for as long as it keeps the connection open: the library sets no
 * time-out on the socket. Never call these methods on an app's main thread: use
 * {@link AsyncSimLockModem}, which runs them one at a time on the binding's own worker.
 *
 * <h2>Replies</h2>
 * A method returns the reply's bytes in a new array that belongs to the caller, never
 * {@code null}: an empty reply, and the reply {@code (null)}, give an empty array. Two things the
 * library's interface cannot tell apart, and what this class returns for them:
 * <ul>
 *   <li>For a text reply that is not hexadecimal the library returns the text's length and writes
 *       nothing. The binding's buffer starts zeroed, so such a reply of n characters comes back as
 *       n zero bytes (at most the buffer's length), the same as a reply of n zero bytes.
 *   <li>The modem's ERROR:3001 yields 1, as does a reply of one byte: it comes back as one zero
 *       byte, the same as the one-byte reply {@code 00}. It is never thrown.
 * </ul>
 *
 * <h2>Buffers</h2>
 * Sizing the library's buffer is the binding's job. A read (every method but the update) starts
 * with {@link #READ_BUFFER_LENGTH} bytes, which hold every reply of the simulator, and when the
 * library reports the buffer too small with the length needed, runs the read once more with
 * exactly that length: a read is safe to repeat. An update is never repeated, as the modem may
 * already have applied it: its buffer is {@link #UPDATE_BUFFER_LENGTH} bytes (more for a longer
 * payload), and a reply that does not fit is thrown as {@link ResultCode#MODEM_STATUS_BUFFER_ERROR}
 * with {@link SimLockException#getNeededLength}.
 *
 * <p>Instances are immutable and may be shared by any number of threads.
 */
public final class SimLockModem {
    /** The request code the library's dispatcher sends, and this class by default. */
    public static final int DEFAULT_REQUEST_CODE = 100;
    /** The longest payload an update can send, in bytes; longer fails in the library. */
    public static final int MAX_PAYLOAD_LENGTH = 372;
    /** The buffer a read starts with, in bytes. */
    public static final int READ_BUFFER_LENGTH = 4096;
    /** The buffer of an update, in bytes, when its payload is not longer. */
    public static final int UPDATE_BUFFER_LENGTH = 4096;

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

    // The library's request types of the read operations.
    private static final int TYPE_SHARED_KEY = 1;
    private static final int TYPE_SIMLOCK_VERSION = 3;
    private static final int TYPE_MODEM_STATUS = 5;
    private static final int TYPE_MODEM_CONFIG = 6;
    private static final int TYPE_API_VERSION = 7;
    private static final int TYPE_SIM_SLOTS = 8;

    private static final byte[] NO_BYTES = new byte[0];

    static {
        System.loadLibrary("rsu_simlock_jni");
    }

    private final int mRequestCode;

    /**
     * A modem whose calls send {@link #DEFAULT_REQUEST_CODE}. Loads {@code librsu_simlock_jni.so}
     * on first use of the class (an {@link UnsatisfiedLinkError} when it cannot be found).
     */
    public SimLockModem() {
        this(DEFAULT_REQUEST_CODE);
    }

    /**
     * A modem whose direct operations send {@code requestCode} as the command's first header
     * byte. A value above 255 makes every call fail with {@link ResultCode#MODEM_STATUS_FAILED};
     * a negative one is sent as its low 8 bits. The dispatcher always sends 100.
     *
     * @param requestCode the first header byte of every direct operation's command
     */
    public SimLockModem(int requestCode) {
        mRequestCode = requestCode;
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
     * been used, and keep it out of anything logged or persisted.
     *
     * @return the key, a new array that belongs to the caller
     * @throws SimLockException for a negative result of the library
     */
    public byte[] getSharedKey() throws SimLockException {
        return read(TYPE_SHARED_KEY);
    }

    /**
     * Sends new SIM lock settings (request type 2) and returns the modem's reply. Never repeated:
     * a reply longer than the buffer is thrown with its needed length (see the class). Blocks as
     * the class describes. {@code settings} is read during the call only and left unchanged.
     *
     * @param settings the new settings, sent as the payload (at most {@link #MAX_PAYLOAD_LENGTH})
     * @return the modem's reply, a new array that belongs to the caller
     * @throws SimLockException for a negative result of the library
     * @throws NullPointerException when {@code settings} is null
     */
    public byte[] updateSimLockSettings(byte[] settings) throws SimLockException {
        Objects.requireNonNull(settings, "settings");
        return nativeUpdate(mRequestCode, settings, updateBufferLength(settings));
    }

    /**
     * Reads the SIM lock version (request type 3). Blocks as the class describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException for a negative result of the library
     */
    public byte[] getSimLockVersion() throws SimLockException {
        return read(TYPE_SIMLOCK_VERSION);
    }

    /**
     * Resets the SIM lock settings (request type 4). The library decodes the reply into a
     * 15-byte area of its own and drops it: this returns the reply's length, 0 to 15 (1 also for
     * the modem's ERROR:3001). Blocks as the class describes; never repeated.
     *
     * @return the reply's length
     * @throws SimLockException for a negative result of the library
     */
    public int resetSimLockSettings() throws SimLockException {
        return nativeReset(mRequestCode);
    }

    /**
     * Reads the modem's status (request type 5). Blocks as the class describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException for a negative result of the library
     */
    public byte[] getModemStatus() throws SimLockException {
        return read(TYPE_MODEM_STATUS);
    }

    /**
     * Reads the modem's configuration (request type 6). Blocks as the class describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException for a negative result of the library
     */
    public byte[] getModemConfig() throws SimLockException {
        return read(TYPE_MODEM_CONFIG);
    }

    /**
     * Reads the modem's API version (request type 7). Blocks as the class describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException for a negative result of the library
     */
    public byte[] getApiVersion() throws SimLockException {
        return read(TYPE_API_VERSION);
    }

    /**
     * Reads the SIM slots (request type 8, which has no dispatcher ID). Blocks as the class
     * describes.
     *
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException for a negative result of the library
     */
    public byte[] getSimSlots() throws SimLockException {
        return read(TYPE_SIM_SLOTS);
    }

    /**
     * Runs the library's dispatcher {@code ModemAPI_Send_request} for {@code requestId} (one of
     * the {@code REQUEST_} constants), always with request code 100, whatever this modem's code.
     * {@code payload} is sent by {@link #REQUEST_UPDATE_SIMLOCK_SETTINGS} only, which is never
     * repeated; every other ID is a read, retried as the class describes. For
     * {@link #REQUEST_RESET_SIMLOCK_SETTINGS} the array is empty (the library drops that reply).
     * Blocks as the class describes.
     *
     * @param requestId the dispatcher's request ID
     * @param payload the update's settings; ignored by every other ID
     * @return the reply, a new array that belongs to the caller
     * @throws SimLockException {@link ResultCode#MODEM_STATUS_UNSUPPORTED_COMMAND} for any other
     *     ID, without an exchange; any failure of the operation it runs
     * @throws NullPointerException when {@code payload} is null
     */
    public byte[] sendRequest(int requestId, byte[] payload) throws SimLockException {
        Objects.requireNonNull(payload, "payload");
        if (requestId == REQUEST_UPDATE_SIMLOCK_SETTINGS) {
            return nativeSend(requestId, payload, updateBufferLength(payload));
        }
        byte[] reply;
        try {
            reply = nativeSend(requestId, NO_BYTES, READ_BUFFER_LENGTH);
        } catch (SimLockException e) {
            reply = nativeSend(requestId, NO_BYTES, retryLength(e));
        }
        return requestId == REQUEST_RESET_SIMLOCK_SETTINGS ? NO_BYTES : reply;
    }

    private byte[] read(int type) throws SimLockException {
        try {
            return nativeRead(type, mRequestCode, READ_BUFFER_LENGTH);
        } catch (SimLockException e) {
            return nativeRead(type, mRequestCode, retryLength(e));
        }
    }

    /** The length to read again with, or {@code e} itself when the failure is not a short buffer. */
    private static int retryLength(SimLockException e) throws SimLockException {
        OptionalInt needed = e.getNeededLength();
        if (!needed.isPresent()) {
            throw e;
        }
        return needed.getAsInt();
    }

    private static int updateBufferLength(byte[] payload) {
        return Math.max(UPDATE_BUFFER_LENGTH, payload.length);
    }

    // Each runs one library call on a native buffer of bufferLength bytes, zeroed, and returns
    // the reply bytes, or throws SimLockException for a negative result.
    private static native byte[] nativeRead(int type, int requestCode, int bufferLength)
            throws SimLockException;

    private static native byte[] nativeUpdate(int requestCode, byte[] payload, int bufferLength)
            throws SimLockException;

    private static native int nativeReset(int requestCode) throws SimLockException;

    private static native byte[] nativeSend(int requestId, byte[] payload, int bufferLength)
            throws SimLockException;
}
