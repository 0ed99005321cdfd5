package com.rsu.simlock.callers;

import com.rsu.simlock.SimLockException;
import com.rsu.simlock.SimLockModem;

/**
 * Every operation of the Java API whose exit line shows the buffer, once each, direct and
 * through the dispatcher; a failure is printed, not thrown. The library's lines go to stderr.
 */
public final class ZeroedBufferCalls {
    private ZeroedBufferCalls() {}

    interface Call {
        byte[] run() throws SimLockException;
    }

    private static void call(String name, Call call) {
        try {
            System.out.println(name + ": " + call.run().length + " bytes");
        } catch (SimLockException e) {
            System.out.println(name + ": " + e.getResultCode());
        }
    }

    public static void main(String[] args) {
        SimLockModem modem = new SimLockModem();
        call("simlock-version", modem::getSimLockVersion);
        call("modem-status", modem::getModemStatus);
        call("modem-config", modem::getModemConfig);
        call("api-version", modem::getApiVersion);
        call("sim-slots", modem::getSimSlots);
        for (int id = 3; id <= 7; id++) {
            if (id == 4) {
                continue; // the reset has no buffer of the caller's
            }
            final int requestId = id;
            call("request " + id, () -> modem.sendRequest(requestId, new byte[0]));
        }
    }
}
