package com.rsu.simlock.demo;

import com.rsu.simlock.AsyncSimLockModem;
import com.rsu.simlock.SimLockException;
import com.rsu.simlock.SimLockModem;
import java.util.HexFormat;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * The Java API at work: the modem's API version by a direct call, the SIM lock version through
 * the queue, as an app off its main thread would ask for it. Exit 0, or 1 with the library's
 * result when a call fails.
 */
public final class SimLockDemo {
    private SimLockDemo() {}

    /**
     * Runs the two calls and prints their replies.
     *
     * @param args none
     * @throws InterruptedException when interrupted while waiting for the queued call
     */
    public static void main(String[] args) throws InterruptedException {
        SimLockModem modem = new SimLockModem();
        try {
            System.out.println("API version: " + HexFormat.of().withUpperCase()
                    .formatHex(modem.getApiVersion()));
            byte[] version = new AsyncSimLockModem(modem).getSimLockVersion()
                    .get(30, TimeUnit.SECONDS);
            System.out.println("SIM lock version: " + HexFormat.of().withUpperCase()
                    .formatHex(version));
        } catch (SimLockException e) {
            fail(e);
        } catch (ExecutionException e) {
            fail(e.getCause());
        } catch (TimeoutException e) {
            System.out.println("no answer within 30 s");
            System.exit(1);
        }
    }

    private static void fail(Throwable e) {
        System.out.println("failed: " + e.getMessage());
        System.exit(1);
    }
}
