package com.rsu.simlock;

import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.Optional;

/**
 * What stands between this app and the RIL daemon's socket {@code rild-oem}, as the app itself
 * can see it: the checks of {@code rsu doctor} that need no shell, as data.
 *
 * <p>{@link #run()} returns, in order: {@code socket} (the socket's presence, type and mode),
 * {@code dac_write} (whether this app's uid may write it), {@code context} (this process's SELinux
 * context, {@code /proc/self/attr/current}), {@code connect} (this app's own connect, its errno
 * named: {@code ENOENT} no socket, {@code ECONNREFUSED} no daemon, {@code EACCES} the socket's
 * rights or SELinux), and the read-only operations {@code api_version}, {@code modem_status} and
 * {@code sim_slots}, each with the library's cause, run only when the connect succeeded. A failed
 * access names its kind in the words {@code rsu doctor} and {@code rsu log} use: "DAC",
 * "SELinux rule", "MLS constraint", "no socket", "no daemon".
 *
 * <p>An app may not ask the SELinux policy why it refuses (the platform forbids it to every app
 * domain but the shell's), so the checks reason from the app's own errno and context alone, and
 * give no verdict they have no data for. Where the app cannot see something (a {@code stat()} of
 * the socket refused, its context unreadable) the check is {@link State#NOT_RUN} and its detail
 * begins "cannot see from here"; where two gates give the same errno ({@code EACCES} from DAC, an
 * SELinux rule or the MLS constraint when the socket's mode cannot be seen), the connect check
 * fails with no {@link Check#failure()} and its detail names the gates it cannot tell apart.
 * {@code rsu doctor --app PACKAGE} from a shell asks the policy and tells them apart. Like every
 * call of this API, {@link #run()} blocks for the exchanges it makes: never call it on the main
 * thread.
 */
public final class SimLockDoctor {
    static {
        System.loadLibrary("rsu_simlock_jni");
    }

    /** The daemon's socket, which init creates from the daemon's {@code .rc}. */
    public static final String SOCKET_PATH = "/dev/socket/rild-oem";

    /** How a check came out. */
    public enum State {
        /** Passed. */
        OK,
        /** Passed, with something to know (the daemon answered, the modem reported an error). */
        WARNING,
        /** Failed: {@link Check#mend()} says what to change. */
        FAILED,
        /**
         * Could not run here (SELinux disabled, an earlier check failed) or could not see from
         * here (the app may not look): never a pass, never a failure.
         */
        NOT_RUN,
    }

    /** One check: its stable name, its state, what it found and, for a failure, the mend. */
    public static final class Check {
        private final String mName;
        private final State mState;
        private final String mDetail;
        private final String mMend;
        private final String mFailure;
        private final int mErrno;
        private final CauseKind mCause;

        Check(String name, State state, String detail, String mend, String failure, int errno,
                CauseKind cause) {
            mName = Objects.requireNonNull(name);
            mState = Objects.requireNonNull(state);
            mDetail = Objects.requireNonNull(detail);
            mMend = mend;
            mFailure = failure;
            mErrno = errno;
            mCause = cause;
        }

        /** Made by the natives: the state by its name, the cause by its number (-1 for none). */
        Check(String name, String state, String detail, String mend, String failure, int errno,
                int cause) {
            this(name, State.valueOf(state), detail, mend, failure, errno,
                    CauseKind.of(cause).orElse(null));
        }

        /**
         * The check's stable name.
         *
         * @return {@code socket}, {@code dac_write}, {@code context}, {@code connect},
         *     {@code api_version}, {@code modem_status} or {@code sim_slots}
         */
        public String name() {
            return mName;
        }

        /**
         * How it came out.
         *
         * @return the state
         */
        public State state() {
            return mState;
        }

        /**
         * What it found, for people.
         *
         * @return one sentence, never {@code null}
         */
        public String detail() {
            return mDetail;
        }

        /**
         * What to change.
         *
         * @return the mend of a failure (or of a warning that has one), else empty
         */
        public Optional<String> mend() {
            return Optional.ofNullable(mMend);
        }

        /**
         * The kind of a refused access.
         *
         * @return "DAC", "SELinux rule", "MLS constraint", "no socket" or "no daemon", else empty
         *     (also for a refusal whose kind the app cannot tell: the detail names the candidates)
         */
        public Optional<String> failure() {
            return Optional.ofNullable(mFailure);
        }

        /**
         * The errno of the system call that failed, as {@link SimLockException#getErrno()} gives
         * one.
         *
         * @return the errno, or 0 when no system call failed
         */
        public int errno() {
            return mErrno;
        }

        /**
         * The errno's symbolic name, in the words of {@code rsu doctor} and {@code rsu log}.
         *
         * @return its name ({@code ECONNREFUSED}), else empty (no errno, or one without a name)
         */
        public Optional<String> errnoName() {
            return Optional.ofNullable(ErrnoNames.symbol(mErrno));
        }

        /**
         * The library's cause, for a read-only operation that ran.
         *
         * @return the cause, else empty
         */
        public Optional<CauseKind> cause() {
            return Optional.ofNullable(mCause);
        }

        /**
         * The check as {@code rsu doctor} prints it: {@code [✓]}, {@code [!]}, {@code [✗]} or
         * {@code [-]}, its name, the failure's kind and the detail, and the mend on a line of
         * its own.
         *
         * @return the line (two with a mend)
         */
        @Override
        public String toString() {
            String mark;
            switch (mState) {
                case OK:
                    mark = "[✓]";
                    break;
                case WARNING:
                    mark = "[!]";
                    break;
                case FAILED:
                    mark = "[✗]";
                    break;
                default:
                    mark = "[-]";
                    break;
            }
            String line = mark + " " + mName + ": " + (mFailure != null ? mFailure + ": " : "")
                    + mDetail;
            return mMend != null ? line + "\n    mend: " + mMend : line;
        }
    }

    private SimLockDoctor() {}

    /**
     * Runs the checks against {@link #SOCKET_PATH}.
     *
     * @return the checks in order, in an unmodifiable list
     */
    public static List<Check> run() {
        return run(SOCKET_PATH);
    }

    // The tests' socket may be elsewhere.
    static List<Check> run(String socketPath) {
        return Collections.unmodifiableList(Arrays.asList(nativeRun(socketPath)));
    }

    /**
     * The checks as {@code rsu doctor} prints them, a line each, closed by "No issues found" or
     * "N checks found a problem". "No issues found" needs the app's own connect to have
     * succeeded, which no check that could not see can stand in for: a report without it and
     * without a failure closes with "N checks could not run: the way to the daemon is not shown".
     *
     * @param checks what {@link #run()} returned
     * @return the text, each line ended by a newline
     */
    public static String format(List<Check> checks) {
        StringBuilder text = new StringBuilder();
        int problems = 0;
        int notRun = 0;
        boolean connected = false;
        for (Check check : checks) {
            text.append(check).append('\n');
            if (check.state() == State.FAILED) {
                ++problems;
            } else if (check.state() == State.NOT_RUN) {
                ++notRun;
            }
            connected |= check.name().equals("connect") && check.state() == State.OK;
        }
        if (problems > 0) {
            text.append(problems).append(problems == 1 ? " check" : " checks")
                    .append(" found a problem\n");
        } else if (connected) {
            text.append("No issues found\n");
        } else {
            text.append(notRun).append(notRun == 1 ? " check" : " checks")
                    .append(" could not run: the way to the daemon is not shown\n");
        }
        return text.toString();
    }

    private static native Check[] nativeRun(String socketPath);
}
