package com.rsu.simlock;

import com.rsu.simlock.SimLockException.Sent;
import com.rsu.simlock.SimLockException.Step;

/**
 * The states of a call the library reports, as {@link SimLockException.Builder} holds a fake to
 * them: how much of the request has gone out by each step, and the states it never reports.
 */
final class ReportedStates {
    private ReportedStates() {}

    /** How much the library has sent by a step: the whole request from the receive on. */
    static Sent sentBy(Step step) {
        return step == Step.RECEIVE || step == Step.DECODE ? Sent.WHOLE : Sent.NOTHING;
    }

    /** Why the library never reports a state, or null when it may. */
    static String refusal(CauseKind kind, Step step, Sent sent) {
        boolean whole = sent == Sent.WHOLE;
        switch (kind.outcome()) {
            case DATA:
            case TEXT:
            case MODEM_ERROR:
            case NO_ROOM:
                if (step != Step.DECODE || !whole) {
                    return "a reply came, so the whole request went out and it was decoded";
                }
                return null;
            default:
                break;
        }
        if ((step == Step.RECEIVE || step == Step.DECODE) && !whole) {
            return "the library receives only once the whole request went out";
        }
        if (step.compareTo(Step.SEND) < 0 && sent != Sent.NOTHING) {
            return "nothing goes out before the send";
        }
        return null;
    }
}
