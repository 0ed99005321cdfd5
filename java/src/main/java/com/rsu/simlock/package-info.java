/**
 * The modem's SIM lock from Java. {@link com.rsu.simlock.SimLockClient} is the interface an app
 * codes against (and fakes in its tests); {@link com.rsu.simlock.SimLockModem} implements it over
 * {@code librsu_simlock.so} through {@code librsu_simlock_jni.so}, on the caller's thread and
 * within a time limit per operation; {@link com.rsu.simlock.AsyncSimLockModem} queues the same
 * calls on the binding's worker, with futures or the caller's executor and a
 * {@link com.rsu.simlock.SimLockCallback}. A call that does not end in reply data throws a
 * {@link com.rsu.simlock.SimLockException} carrying the library's cause: a
 * {@link com.rsu.simlock.CauseKind}, the errno, the modem's code, and whether to retry, give up,
 * or treat the outcome as unknown.
 */
package com.rsu.simlock;
