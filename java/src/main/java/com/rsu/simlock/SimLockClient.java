package com.rsu.simlock;

/**
 * The SIM lock operations, one method each, as {@link SimLockModem} makes them: the interface an
 * app codes against, so that its own tests can put a fake in the modem's place (throwing a
 * {@link SimLockException} built with {@link SimLockException.Builder} for a failure).
 * {@link AsyncSimLockModem} queues the calls of any implementation.
 *
 * <p>Every method blocks its caller for one exchange with the daemon (see {@link SimLockModem}
 * for how long at most) and returns a new array that belongs to the caller.
 */
public interface SimLockClient {
    /**
     * Fetches the modem's shared key. The array is the caller's only copy: wipe it with
     * {@code Arrays.fill(key, (byte) 0)} once used.
     *
     * @return the key
     * @throws SimLockException when the call did not end in reply data
     */
    byte[] getSharedKey() throws SimLockException;

    /**
     * Sends new SIM lock settings and returns the modem's reply; never repeated.
     *
     * @param settings the payload, at most {@link SimLockModem#MAX_PAYLOAD_LENGTH} bytes
     * @return the modem's reply
     * @throws SimLockException when the call did not end in reply data
     * @throws IllegalArgumentException when {@code settings} is longer than
     *     {@link SimLockModem#MAX_PAYLOAD_LENGTH}, before anything is sent
     * @throws NullPointerException when {@code settings} is null
     */
    byte[] updateSimLockSettings(byte[] settings) throws SimLockException;

    /**
     * Reads the SIM lock version.
     *
     * @return the reply
     * @throws SimLockException when the call did not end in reply data
     */
    byte[] getSimLockVersion() throws SimLockException;

    /**
     * Resets the SIM lock settings; never repeated.
     *
     * @return the reply's length, 0 to 15
     * @throws SimLockException when the call did not end in reply data
     */
    int resetSimLockSettings() throws SimLockException;

    /**
     * Reads the modem's status.
     *
     * @return the reply
     * @throws SimLockException when the call did not end in reply data
     */
    byte[] getModemStatus() throws SimLockException;

    /**
     * Reads the modem's configuration.
     *
     * @return the reply
     * @throws SimLockException when the call did not end in reply data
     */
    byte[] getModemConfig() throws SimLockException;

    /**
     * Reads the modem's API version.
     *
     * @return the reply
     * @throws SimLockException when the call did not end in reply data
     */
    byte[] getApiVersion() throws SimLockException;

    /**
     * Reads the SIM slots.
     *
     * @return the reply
     * @throws SimLockException when the call did not end in reply data
     */
    byte[] getSimSlots() throws SimLockException;

    /**
     * Runs the library's dispatcher for {@code requestId}.
     *
     * @param requestId one of the {@code REQUEST_} constants of {@link SimLockModem}
     * @param payload the update's settings; ignored by every other ID
     * @return the reply
     * @throws SimLockException when the call did not end in reply data, or
     *     {@link CauseKind#UNSUPPORTED_REQUEST} for another ID
     * @throws IllegalArgumentException when the update's {@code payload} is longer than
     *     {@link SimLockModem#MAX_PAYLOAD_LENGTH}, before anything is sent
     * @throws NullPointerException when {@code payload} is null
     */
    byte[] sendRequest(int requestId, byte[] payload) throws SimLockException;
}
