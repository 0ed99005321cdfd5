package com.rsu.simlock;

import java.util.Objects;

/**
 * The checks and copies {@link AsyncSimLockModem} makes of a call's arguments on the caller's
 * thread, before the call is queued, so that a refused argument throws there and a queued call
 * holds no array the caller may still change.
 */
final class CallArguments {
    private CallArguments() {
    }

    /** The operation a dispatched request ID stands for: the one whose deadline it runs under. */
    static Operation dispatched(int requestId) {
        return Operation.ofRequestId(requestId).orElse(Operation.GET_API_VERSION);
    }

    /** A copy of an update's {@code payload}, refused when null or too long for the library. */
    static byte[] payloadCopy(byte[] payload, String name) {
        Objects.requireNonNull(payload, name);
        if (payload.length > SimLockModem.MAX_PAYLOAD_LENGTH) {
            throw new IllegalArgumentException(name + " of " + payload.length
                    + " bytes is longer than " + SimLockModem.MAX_PAYLOAD_LENGTH);
        }
        return payload.clone();
    }

    /** A copy of a dispatched request's {@code payload}; its length matters to the update only. */
    static byte[] requestPayloadCopy(int requestId, byte[] payload) {
        Objects.requireNonNull(payload, "payload");
        return requestId == SimLockModem.REQUEST_UPDATE_SIMLOCK_SETTINGS
                ? payloadCopy(payload, "payload") : payload.clone();
    }
}
