package com.rsu.simlock;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertThrows;
import static org.junit.Assert.assertTrue;

import com.rsu.simlock.SimLockException.Advice;
import com.rsu.simlock.SimLockException.Sent;
import com.rsu.simlock.SimLockException.Step;
import java.util.EnumSet;
import java.util.Set;
import org.junit.Test;

/**
 * The advice of every cause kind, for a read and for an update, as docs/java.md's table gives it;
 * and the exception an app's tests build.
 */
public class SimLockExceptionTest {
    private static final int EACCES = 13;
    private static final int ECONNREFUSED = 111;

    // Kind, how much was sent, errno; then the advice for a read and for an update; and the step,
    // where the kind's usual one never has that much sent.
    private static final Object[][] TABLE = {
        {CauseKind.TEXT_REPLY, Sent.WHOLE, 0, Advice.GIVE_UP, Advice.OUTCOME_UNKNOWN},
        {CauseKind.MODEM_ERROR_3001, Sent.WHOLE, 0, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.MODEM_ERROR_3000, Sent.WHOLE, 0, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.MODEM_ERROR_CODE, Sent.WHOLE, 0, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.MODEM_ERROR_NO_CODE, Sent.WHOLE, 0, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.BUFFER_TOO_SMALL, Sent.WHOLE, 0, Advice.GIVE_UP, Advice.OUTCOME_UNKNOWN},
        {CauseKind.UNSUPPORTED_REQUEST, Sent.NOTHING, 0, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.NULL_BUFFER, Sent.NOTHING, 0, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.BAD_LENGTH, Sent.NOTHING, 0, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.HEADER_OUT_OF_RANGE, Sent.NOTHING, 0, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.PAYLOAD_TOO_LONG, Sent.NOTHING, 0, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.NO_MEMORY, Sent.NOTHING, 0, Advice.RETRY, Advice.RETRY, Step.CHECK},
        {CauseKind.NO_MEMORY, Sent.WHOLE, 0, Advice.RETRY, Advice.OUTCOME_UNKNOWN},
        {CauseKind.SETUP_FAILED, Sent.NOTHING, 0, Advice.RETRY, Advice.RETRY},
        {CauseKind.LOCK_BUSY, Sent.NOTHING, 0, Advice.RETRY, Advice.RETRY},
        {CauseKind.CONNECT_FAILED, Sent.NOTHING, ECONNREFUSED, Advice.RETRY, Advice.RETRY},
        {CauseKind.CONNECT_FAILED, Sent.NOTHING, EACCES, Advice.GIVE_UP, Advice.GIVE_UP},
        {CauseKind.SEND_FAILED, Sent.NOTHING, 32, Advice.RETRY, Advice.RETRY},
        {CauseKind.SEND_FAILED, Sent.PART, 32, Advice.RETRY, Advice.OUTCOME_UNKNOWN},
        {CauseKind.NO_REPLY, Sent.WHOLE, 0, Advice.RETRY, Advice.OUTCOME_UNKNOWN},
        {CauseKind.LENGTH_CUT_SHORT, Sent.WHOLE, 0, Advice.RETRY, Advice.OUTCOME_UNKNOWN},
        {CauseKind.BAD_REPLY_LENGTH, Sent.WHOLE, 0, Advice.GIVE_UP, Advice.OUTCOME_UNKNOWN},
        {CauseKind.REPLY_CUT_SHORT, Sent.WHOLE, 0, Advice.RETRY, Advice.OUTCOME_UNKNOWN},
        {CauseKind.DEADLINE, Sent.NOTHING, 0, Advice.RETRY, Advice.RETRY, Step.LOCK},
        {CauseKind.DEADLINE, Sent.WHOLE, 0, Advice.RETRY, Advice.OUTCOME_UNKNOWN},
    };

    @Test
    public void everyFailureKindHasItsAdvice() {
        Set<CauseKind> covered = EnumSet.noneOf(CauseKind.class);
        for (Object[] row : TABLE) {
            CauseKind kind = (CauseKind) row[0];
            covered.add(kind);
            Operation[] operations = {Operation.GET_SIMLOCK_VERSION, Operation.UPDATE_SIMLOCK_SETTINGS};
            for (int i = 0; i < 2; ++i) {
                SimLockException.Builder builder = new SimLockException.Builder(kind)
                        .setOperation(operations[i]).setSent((Sent) row[1])
                        .setErrno((Integer) row[2]);
                if (row.length > 5) {
                    builder.setStep((Step) row[5]);
                }
                SimLockException e = builder.build();
                Advice advice = (Advice) row[3 + i];
                String name = kind + " " + row[1] + " " + operations[i];
                assertEquals(name, advice, e.getAdvice());
                assertEquals(name, advice == Advice.RETRY, e.isRetryable());
                assertEquals(name, advice == Advice.OUTCOME_UNKNOWN, e.isOutcomeUnknown());
                assertTrue(name + ": " + e.getMessage(), e.getMessage().contains(advice.name()));
            }
        }
        // Every kind but the successes and NONE is in the table.
        Set<CauseKind> failures = EnumSet.complementOf(EnumSet.of(CauseKind.NONE, CauseKind.DATA,
                CauseKind.EMPTY_REPLY, CauseKind.NULL_REPLY));
        assertEquals(failures, covered);
    }

    @Test
    public void anAppsTestsBuildTheFailureTheyFake() {
        SimLockException busy = new SimLockException(Operation.GET_API_VERSION, CauseKind.LOCK_BUSY);
        assertEquals(CauseKind.LOCK_BUSY, busy.getKind());
        assertEquals(ResultCode.MODEM_STATUS_FAILED.code(), busy.getResultCode());
        assertEquals(SimLockException.Step.LOCK, busy.getStep());
        assertEquals(Sent.NOTHING, busy.getSent());
        assertTrue(busy.isRetryable());

        SimLockException modem = new SimLockException.Builder(CauseKind.MODEM_ERROR_CODE)
                .setOperation(Operation.GET_MODEM_STATUS).setModemCode(42).setSent(Sent.WHOLE)
                .build();
        assertEquals(ResultCode.MODEM_STATUS_MODEM_ERROR.code(), modem.getResultCode());
        assertEquals(42, modem.getModemCode().getAsInt());
        assertTrue(modem.getMessage(), modem.getMessage().contains("modem code 42"));
        assertFalse(modem.isRetryable());

        SimLockException error3001 = new SimLockException(null, CauseKind.MODEM_ERROR_3001);
        assertEquals(1, error3001.getResultCode());
        assertEquals("MODEM_STATUS_MODEM_ERROR_3001", error3001.getResultName());
        assertEquals(3001, error3001.getModemCode().getAsInt());
        assertFalse(error3001.getOperation().isPresent());
    }

    @Test
    public void theBuilderRefusesWhatTheLibraryNeverReports() {
        // Kind, step (null: the kind's usual one), sent (null: the step's), and whether it is built.
        Object[][] states = {
            {CauseKind.DEADLINE, Step.RECEIVE, Sent.NOTHING, false},
            {CauseKind.DEADLINE, Step.RECEIVE, Sent.PART, false},
            {CauseKind.DEADLINE, Step.RECEIVE, Sent.WHOLE, true},
            {CauseKind.DEADLINE, Step.SEND, Sent.PART, true},
            {CauseKind.DEADLINE, Step.LOCK, Sent.NOTHING, true},
            {CauseKind.DEADLINE, Step.CONNECT, Sent.WHOLE, false},
            {CauseKind.DEADLINE, Step.NONE, null, true},
            {CauseKind.DEADLINE, null, null, true},
            {CauseKind.TEXT_REPLY, null, Sent.NOTHING, false},
            {CauseKind.TEXT_REPLY, null, Sent.PART, false},
            {CauseKind.TEXT_REPLY, Step.SEND, Sent.WHOLE, false},
            {CauseKind.TEXT_REPLY, null, null, true},
            {CauseKind.MODEM_ERROR_3001, null, Sent.NOTHING, false},
            {CauseKind.BUFFER_TOO_SMALL, null, Sent.WHOLE, true},
            {CauseKind.LOCK_BUSY, null, Sent.PART, false},
            {CauseKind.LOCK_BUSY, null, null, true},
            {CauseKind.SEND_FAILED, null, Sent.PART, true},
            {CauseKind.NO_MEMORY, Step.CHECK, Sent.NOTHING, true},
            {CauseKind.NO_MEMORY, null, Sent.NOTHING, false},
        };
        for (Object[] state : states) {
            CauseKind kind = (CauseKind) state[0];
            SimLockException.Builder builder = new SimLockException.Builder(kind);
            if (state[1] != null) {
                builder.setStep((Step) state[1]);
            }
            if (state[2] != null) {
                builder.setSent((Sent) state[2]);
            }
            String name = kind + " " + state[1] + " " + state[2];
            if ((Boolean) state[3]) {
                SimLockException e = builder.build();
                if (state[2] == null) {
                    boolean whole = e.getStep() == Step.RECEIVE || e.getStep() == Step.DECODE;
                    assertEquals(name, whole ? Sent.WHOLE : Sent.NOTHING, e.getSent());
                }
            } else {
                IllegalStateException refused = assertThrows(name, IllegalStateException.class,
                        builder::build);
                assertTrue(refused.getMessage(), refused.getMessage().startsWith(kind.name()));
            }
        }
        // The fakes' constructor has the usual step and what the library sent by it.
        SimLockException text = new SimLockException(Operation.GET_API_VERSION,
                CauseKind.TEXT_REPLY);
        assertEquals(Step.DECODE, text.getStep());
        assertEquals(Sent.WHOLE, text.getSent());
    }
}
