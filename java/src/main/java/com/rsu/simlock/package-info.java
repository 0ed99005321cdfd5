/**
 * The modem's SIM lock from Java: {@link com.rsu.simlock.SimLockModem} calls
 * {@code librsu_simlock.so} through {@code librsu_simlock_jni.so} on the caller's thread,
 * {@link com.rsu.simlock.AsyncSimLockModem} queues the same calls on the binding's worker, and a
 * failure is a {@link com.rsu.simlock.SimLockException} carrying one of the library's
 * {@link com.rsu.simlock.ResultCode}s.
 */
package com.rsu.simlock;
