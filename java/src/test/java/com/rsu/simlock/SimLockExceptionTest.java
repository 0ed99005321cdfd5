package com.rsu.simlock;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.rsu.simlock.SimLockException.Advice;
import com.rsu.simlock.SimLockException.Sent;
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

    // Kind, how much was sent, errno; then the advice for a read and for an update.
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
        {CauseKind.NO_MEMORY, Sent.NOTHING, 0, Advice.RETRY, Advice.RETRY},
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
        {CauseKind.DEADLINE, Sent.NOTHING, 0, Advice.RETRY, Advice.RETRY},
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
                SimLockException e = new SimLockException.Builder(kind).setOperation(operations[i])
                        .setSent((Sent) row[1]).setErrno((Integer) row[2]).build();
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
}
