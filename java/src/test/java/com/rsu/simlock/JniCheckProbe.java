package com.rsu.simlock;

/**
 * Run alone under -Xcheck:jni: makes one JNI call with an exception pending, which the JVM must
 * report with the warning that fails the Java tests.
 */
public final class JniCheckProbe {
    private JniCheckProbe() {}

    public static void main(String[] args) {
        TestDaemon.callWithExceptionPending();
        System.out.println("probe: the native call returned");
    }
}
