package com.rsu.simlock;

import java.util.Optional;

/**
 * The library's SIM lock operations: each with the request type its command carries and the
 * request ID of the library's dispatcher ({@code ModemAPI_Send_request}), as
 * {@code rsu_simlock.h} numbers them (a test compares the two).
 */
public enum Operation {
    /** {@link SimLockModem#getSharedKey}. */
    GET_SHARED_KEY(1, SimLockModem.REQUEST_GET_SHARED_KEY, false),
    /** {@link SimLockModem#updateSimLockSettings}: changes the modem's state. */
    UPDATE_SIMLOCK_SETTINGS(2, SimLockModem.REQUEST_UPDATE_SIMLOCK_SETTINGS, true),
    /** {@link SimLockModem#getSimLockVersion}. */
    GET_SIMLOCK_VERSION(3, SimLockModem.REQUEST_GET_SIMLOCK_VERSION, false),
    /** {@link SimLockModem#resetSimLockSettings}: changes the modem's state. */
    RESET_SIMLOCK_SETTINGS(4, SimLockModem.REQUEST_RESET_SIMLOCK_SETTINGS, true),
    /** {@link SimLockModem#getModemStatus}. */
    GET_MODEM_STATUS(5, SimLockModem.REQUEST_GET_MODEM_STATUS, false),
    /** {@link SimLockModem#getModemConfig}. */
    GET_MODEM_CONFIG(6, SimLockModem.REQUEST_GET_MODEM_CONFIG, false),
    /** {@link SimLockModem#getApiVersion}. */
    GET_API_VERSION(7, SimLockModem.REQUEST_GET_API_VERSION, false),
    /** {@link SimLockModem#getSimSlots}, which the dispatcher does not offer. */
    GET_SIM_SLOTS(8, 0, false);

    private final int mRequestType;
    private final int mRequestId;
    private final boolean mChangesModem;

    Operation(int requestType, int requestId, boolean changesModem) {
        mRequestType = requestType;
        mRequestId = requestId;
        mChangesModem = changesModem;
    }

    /**
     * The request type byte of the operation's command.
     *
     * @return 1 to 8
     */
    public int requestType() {
        return mRequestType;
    }

    /**
     * The dispatcher's request ID of the operation, one of the {@code REQUEST_} constants of
     * {@link SimLockModem}.
     *
     * @return the request ID, or 0 when the dispatcher does not offer the operation
     */
    public int requestId() {
        return mRequestId;
    }

    /**
     * Whether the operation changes the modem's state (the update and the reset): such a call is
     * never repeated by the binding, and one that failed after its request went out has an
     * unknown outcome ({@link SimLockException.Advice#OUTCOME_UNKNOWN}).
     *
     * @return true for the update and the reset
     */
    public boolean changesModem() {
        return mChangesModem;
    }

    /**
     * The operation of a request type.
     *
     * @param requestType a command's request type
     * @return the operation, or empty for a type that no operation has
     */
    public static Optional<Operation> ofRequestType(int requestType) {
        for (Operation operation : values()) {
            if (operation.mRequestType == requestType) {
                return Optional.of(operation);
            }
        }
        return Optional.empty();
    }

    /**
     * The operation the dispatcher runs for a request ID.
     *
     * @param requestId a dispatcher request ID
     * @return the operation, or empty for an ID the dispatcher does not support
     */
    public static Optional<Operation> ofRequestId(int requestId) {
        for (Operation operation : values()) {
            if (requestId != 0 && operation.mRequestId == requestId) {
                return Optional.of(operation);
            }
        }
        return Optional.empty();
    }
}
