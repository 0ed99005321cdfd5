package com.rsu.simlock;

import com.rsu.simlock.SimLockException.Advice;
import com.rsu.simlock.SimLockException.Sent;
import com.rsu.simlock.SimLockException.Step;
import java.util.Optional;

/**
 * What a {@link SimLockException} says: its advice, from the columns of its {@link CauseKind}, the
 * operation and how much was sent, and its one-line message with the result's name and meaning.
 */
final class FailureText {
    private FailureText() {}

    // errno values of a connect that a gate refused: the socket's rights, or SELinux. Asking
    // again gets the same answer.
    private static final int EPERM = ErrnoNames.number("EPERM");
    private static final int EACCES = ErrnoNames.number("EACCES");

    /** The advice from the kind's columns, the operation and how much was sent. */
    static Advice adviceOf(Operation operation, CauseKind kind, Sent sent, int errno) {
        boolean changesModem = operation != null && operation.changesModem();
        if (changesModem && sent != Sent.NOTHING && kind.mayHaveActed()) {
            return Advice.OUTCOME_UNKNOWN;
        }
        if (kind.outcome() == CauseKind.Outcome.CONNECT && (errno == EACCES || errno == EPERM)) {
            return Advice.GIVE_UP;
        }
        return kind.advice();
    }

    static String describe(Operation operation, CauseKind kind, Step step, Sent sent,
            int resultCode, int errno, int modemCode, int neededLength) {
        StringBuilder text = new StringBuilder();
        if (kind == CauseKind.TEXT_REPLY) {
            text.append("TEXT_REPLY (").append(resultCode)
                    .append(" characters): the modem replied with text that is not data");
        } else {
            text.append(nameOf(kind, resultCode)).append(" (").append(resultCode).append("): ")
                    .append(meaningOf(kind, resultCode));
        }
        if (kind != CauseKind.NONE) {
            text.append("; ").append(kind.name()).append(" (").append(kind.description())
                    .append(')');
            if (operation != null) {
                text.append(" in ").append(operation.name());
            }
            text.append(" at ").append(step.name());
            if (errno != 0) {
                text.append(", errno ").append(ErrnoNames.describe(errno));
            }
            if (modemCode >= 0) {
                text.append(", modem code ").append(modemCode);
            }
            text.append(", request sent: ").append(sent.name().toLowerCase(java.util.Locale.ROOT));
            text.append("; ").append(adviceOf(operation, kind, sent, errno).name());
        }
        if (neededLength >= 0) {
            text.append(" [the reply needs ").append(neededLength).append(" bytes]");
        }
        return text.toString();
    }

    // A result names a ResultCode when it is negative, or 1 for the modem's ERROR:3001; any
    // other count (a text reply's length) is no code.
    private static Optional<ResultCode> resultOf(CauseKind kind, int resultCode) {
        if (resultCode >= 0 && kind != CauseKind.MODEM_ERROR_3001) {
            return Optional.empty();
        }
        return ResultCode.of(resultCode);
    }

    static String nameOf(CauseKind kind, int resultCode) {
        return resultOf(kind, resultCode).map(ResultCode::name).orElse(SimLockException.UNKNOWN_RESULT_NAME);
    }

    static String meaningOf(CauseKind kind, int resultCode) {
        return resultOf(kind, resultCode).map(ResultCode::meaning).orElse(SimLockException.UNKNOWN_RESULT_MEANING);
    }
}
