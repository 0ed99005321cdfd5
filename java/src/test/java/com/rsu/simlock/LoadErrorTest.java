package com.rsu.simlock;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import org.junit.Test;

/**
 * Run in a JVM whose java.library.path lacks librsu_simlock_jni.so: the same clear error every
 * time, and a way to ask before.
 */
public class LoadErrorTest {
    @Test
    public void theLoadErrorIsTheSameEveryTime() {
        assertFalse(SimLockModem.isNativeLibraryAvailable());
        String reason = SimLockModem.nativeLoadError().get();
        assertTrue(reason, reason.contains("librsu_simlock_jni"));
        for (int i = 0; i < 3; ++i) {
            UnsatisfiedLinkError e = assertThrows(UnsatisfiedLinkError.class, SimLockModem::new);
            assertEquals("attempt " + i, reason, e.getMessage());
        }
        // Arguments are still checked first, and the rest of the API works without the natives.
        assertThrows(IllegalArgumentException.class, () -> new SimLockModem(256));
        assertEquals(CauseKind.LOCK_BUSY,
                new SimLockException(null, CauseKind.LOCK_BUSY).getKind());
    }
}
