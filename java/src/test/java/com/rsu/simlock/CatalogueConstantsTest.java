package com.rsu.simlock;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.io.IOException;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeMap;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.Test;

/**
 * The Java constants against the C catalogue, as ResultCodeTest does for the result codes: the
 * request types and dispatcher IDs (src/protocol/operations.h, rsu_simlock.h), the payload limit,
 * the default request code and the header byte's range (limits.h), and the cause kinds, steps and
 * sent states (rsu_simlock_cause.h). The files are found beside the ones rsu.header and
 * rsu.results name.
 */
public class CatalogueConstantsTest {
    private static final Path HEADER = Paths.get(System.getProperty("rsu.header"));
    private static final Path PROTOCOL = Paths.get(System.getProperty("rsu.results")).getParent();

    private static String read(Path path) throws IOException {
        return new String(Files.readAllBytes(path), StandardCharsets.UTF_8);
    }

    /** Every "NAME = number" of `text` whose name starts with `prefix`, in order. */
    private static Map<String, Integer> enumerators(String text, String prefix) {
        Map<String, Integer> values = new LinkedHashMap<>();
        Matcher m = Pattern.compile("\\b(" + prefix + "\\w+)\\s*=\\s*(-?\\d+)\\s*,").matcher(text);
        while (m.find()) {
            values.put(m.group(1).substring(prefix.length()), Integer.parseInt(m.group(2)));
        }
        assertFalse("no " + prefix + " enumerator found", values.isEmpty());
        return values;
    }

    /** "inline constexpr <type> NAME = number;" of limits.h. */
    private static long constant(String text, String name) {
        Matcher m = Pattern.compile("constexpr\\s+\\w+\\s+" + name + "\\s*=\\s*(\\d+)\\s*;")
                .matcher(text);
        assertTrue(name + " not found", m.find());
        return Long.parseLong(m.group(1));
    }

    private static long define(String text, String name) {
        Matcher m = Pattern.compile("#define\\s+" + name + "\\s+(\\d+)").matcher(text);
        assertTrue(name + " not found", m.find());
        return Long.parseLong(m.group(1));
    }

    /** kTypeGetSimlockVersion -> GET_SIMLOCK_VERSION. */
    private static String upperSnake(String camel) {
        return camel.replaceAll("([a-z])([A-Z])", "$1_$2").toUpperCase(Locale.ROOT);
    }

    @Test
    public void operationsAreTheCatalogues() throws IOException {
        String operations = read(PROTOCOL.resolve("operations.h"));
        String header = read(HEADER);
        Map<String, Integer> types = enumerators(operations, "kType");
        Map<String, Integer> requestIds = enumerators(header, "MODEM_REQUEST_");

        // The rows of kOperations: the type and the dispatcher's ID (a header name, or 0).
        Map<Integer, Integer> idOfType = new TreeMap<>();
        Matcher row = Pattern.compile("\\{\\s*kType(\\w+)\\s*,\\s*(MODEM_REQUEST_(\\w+)|0)\\s*,")
                .matcher(operations);
        while (row.find()) {
            int id = row.group(3) == null ? 0 : requestIds.get(row.group(3));
            idOfType.put(types.get(row.group(1)), id);
        }
        assertEquals("rows of kOperations", types.size(), idOfType.size());

        List<String> catalogueNames = new ArrayList<>();
        for (Map.Entry<String, Integer> type : types.entrySet()) {
            catalogueNames.add(upperSnake(type.getKey()));
        }
        List<String> javaNames = new ArrayList<>();
        for (Operation operation : Operation.values()) {
            javaNames.add(operation.name());
        }
        assertEquals("operations", catalogueNames, javaNames);
        for (Operation operation : Operation.values()) {
            String camel = null;
            for (String name : types.keySet()) {
                if (upperSnake(name).equals(operation.name())) {
                    camel = name;
                }
            }
            int type = types.get(camel);
            assertEquals(operation + " request type", type, operation.requestType());
            assertEquals(operation + " request ID", (int) idOfType.get(type), operation.requestId());
        }
    }

    @Test
    public void requestIdConstantsAreTheHeaders() throws IOException, IllegalAccessException {
        Map<String, Integer> requestIds = enumerators(read(HEADER), "MODEM_REQUEST_");
        Map<String, Integer> java = new LinkedHashMap<>();
        for (Field field : SimLockModem.class.getFields()) {
            if (field.getName().startsWith("REQUEST_") && Modifier.isStatic(field.getModifiers())) {
                java.put(field.getName().substring("REQUEST_".length()), field.getInt(null));
            }
        }
        assertEquals(requestIds, java);
    }

    @Test
    public void limitsAreTheCatalogues() throws IOException {
        String limits = read(PROTOCOL.resolve("limits.h"));
        String header = read(HEADER);
        assertEquals(constant(limits, "kMaxPayloadBytes"), SimLockModem.MAX_PAYLOAD_LENGTH);
        assertEquals(define(header, "RSU_MAX_PAYLOAD_LEN"), SimLockModem.MAX_PAYLOAD_LENGTH);
        assertEquals(constant(limits, "kDefaultRequestCode"), SimLockModem.DEFAULT_REQUEST_CODE);
        assertEquals(define(header, "MODEM_REQUEST_CODE_DEFAULT"),
                SimLockModem.DEFAULT_REQUEST_CODE);
        assertEquals(constant(limits, "kMaxHeaderValue"), SimLockModem.MAX_REQUEST_CODE);
    }

    private static <E extends Enum<E>> Map<String, Integer> ordinals(E[] values) {
        Map<String, Integer> map = new LinkedHashMap<>();
        for (E value : values) {
            map.put(value.name(), value.ordinal());
        }
        return map;
    }

    @Test
    public void causeNumbersAreTheHeaders() throws IOException {
        String cause = read(HEADER.resolveSibling("rsu_simlock_cause.h"));
        Map<String, Integer> kinds = new LinkedHashMap<>();
        for (CauseKind kind : CauseKind.values()) {
            kinds.put(kind.name(), kind.number());
            assertEquals(kind, CauseKind.of(kind.number()).get());
        }
        assertEquals("cause kinds", enumerators(cause, "RSU_CAUSE_"), kinds);
        assertFalse(CauseKind.of(kinds.size()).isPresent());
        assertEquals("steps", enumerators(cause, "RSU_STEP_"),
                ordinals(SimLockException.Step.values()));
        assertEquals("sent", enumerators(cause, "RSU_SENT_"),
                ordinals(SimLockException.Sent.values()));
    }

    /**
     * The library's rows: RSU_CAUSE_ROW(RSU_CAUSE_NAME, kOutcome, result, RSU_STEP_X, acted,
     * kAdvice, "description" "continued"), each column as Java spells it, by kind.
     */
    private static Map<String, List<String>> causeRows() throws IOException {
        String text = read(PROTOCOL.resolve("causes.h"));
        Matcher row = Pattern.compile("RSU_CAUSE_ROW\\(RSU_CAUSE_(\\w+),\\s*k(\\w+),\\s*(\\w+),"
                + "\\s*RSU_STEP_(\\w+),\\s*(true|false),\\s*k(\\w+),"
                + "\\s*((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)").matcher(text);
        Map<String, List<String>> rows = new LinkedHashMap<>();
        while (row.find()) {
            StringBuilder description = new StringBuilder();
            Matcher literal = Pattern.compile("\"((?:[^\"\\\\]|\\\\.)*)\"").matcher(row.group(7));
            while (literal.find()) {
                description.append(literal.group(1).replace("\\\"", "\""));
            }
            String result = row.group(3).equals("0") ? "0"
                    : Integer.toString(ResultCode.valueOf(row.group(3)).code());
            rows.put(row.group(1), List.of(upperSnake(row.group(2)), result, row.group(4),
                    row.group(5), upperSnake(row.group(6)), description.toString()));
        }
        // A row the pattern misses would drop out of both sides' comparison.
        assertEquals("rows of kCauseKinds", CauseKind.values().length, rows.size());
        return rows;
    }

    @Test
    public void causeColumnsAreTheLibrarys() throws IOException {
        Map<String, List<String>> java = new LinkedHashMap<>();
        for (CauseKind kind : CauseKind.values()) {
            java.put(kind.name(), List.of(kind.outcome().name(), Integer.toString(kind.result()),
                    kind.usualStep().name(), Boolean.toString(kind.mayHaveActed()),
                    kind.advice().name(), kind.description()));
        }
        assertEquals(causeRows(), java);
    }

    @Test
    public void changesModemIsTheCatalogues() throws IOException {
        // The rows of kOperations, each ending in its changes_modem.
        String operations = read(PROTOCOL.resolve("operations.h"));
        Map<String, Integer> types = enumerators(operations, "kType");
        Matcher row = Pattern.compile("\\{\\s*kType(\\w+)\\s*,[^{}]*,\\s*(true|false)\\s*\\}")
                .matcher(operations);
        Map<String, Boolean> library = new LinkedHashMap<>();
        while (row.find()) {
            library.put(upperSnake(row.group(1)), Boolean.parseBoolean(row.group(2)));
        }
        assertEquals("rows of kOperations", types.size(), library.size());
        Map<String, Boolean> java = new LinkedHashMap<>();
        for (Operation operation : Operation.values()) {
            java.put(operation.name(), operation.changesModem());
        }
        assertEquals(library, java);
    }

    @Test
    public void errnoNamesAreTheTools() {
        // Every number a name could have on Linux (errno ends below 134), and the names' own.
        for (int errno = 0; errno < 200; ++errno) {
            assertEquals("errno " + errno, TestDaemon.errnoSymbol(errno), ErrnoNames.symbol(errno));
            String symbol = ErrnoNames.symbol(errno);
            if (symbol != null) {
                assertEquals(symbol, errno, ErrnoNames.number(symbol));
            }
        }
        assertEquals(-1, ErrnoNames.number("EWHATEVER"));
        assertEquals("ECONNREFUSED (111)", ErrnoNames.describe(111));
        assertEquals("150", ErrnoNames.describe(150));
    }
}
