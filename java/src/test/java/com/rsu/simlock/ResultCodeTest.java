package com.rsu.simlock;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.Test;

/** The Java table of results against the library's public header (system property rsu.header). */
public class ResultCodeTest {
    // An enumerator with its comment: a block comment right before it, or one after it on its line.
    private static final Pattern ENUMERATOR = Pattern.compile(
            "(?:/\\*((?:(?!\\*/).)*)\\*/\\s*)?(MODEM_STATUS_\\w+)\\s*=\\s*(-?\\d+)\\s*,"
                    + "[ \\t]*(?:/\\*((?:(?!\\*/).)*)\\*/)?",
            Pattern.DOTALL);

    private static final class Row {
        final int mCode;
        final String mMeaning;

        Row(int code, String meaning) {
            mCode = code;
            mMeaning = meaning;
        }
    }

    private static Map<String, Row> headerTable() throws IOException {
        String header = new String(Files.readAllBytes(Paths.get(System.getProperty("rsu.header"))),
                StandardCharsets.UTF_8);
        Map<String, Row> rows = new LinkedHashMap<>();
        Matcher m = ENUMERATOR.matcher(header);
        while (m.find()) {
            String comment = m.group(4) != null ? m.group(4) : m.group(1);
            String meaning = comment == null ? ""
                    : comment.replaceAll("\\n\\s*\\*", " ").replaceAll("\\s+", " ").trim();
            rows.put(m.group(2), new Row(Integer.parseInt(m.group(3)), meaning));
        }
        return rows;
    }

    @Test
    public void javaTableIsTheHeaderTable() throws IOException {
        Map<String, Row> header = headerTable();
        assertFalse("no MODEM_STATUS_ enumerator found in the header", header.isEmpty());
        assertEquals("names", header.keySet().toString(), namesOf(ResultCode.values()));
        for (ResultCode result : ResultCode.values()) {
            Row row = header.get(result.name());
            assertEquals(result.name() + " code", row.mCode, result.code());
            assertEquals(result.name() + " meaning", row.mMeaning, result.meaning());
            assertEquals(result, ResultCode.of(row.mCode).get());
        }
        assertFalse(ResultCode.of(0).isPresent());
        assertFalse(ResultCode.of(-6).isPresent());
    }

    @Test
    public void exceptionNamesItsResult() {
        SimLockException known = new SimLockException(-4, 5000);
        assertEquals("MODEM_STATUS_BUFFER_ERROR", known.getResultName());
        assertEquals(ResultCode.MODEM_STATUS_BUFFER_ERROR.meaning(), known.getMeaning());
        assertEquals(5000, known.getNeededLength().getAsInt());
        assertTrue(known.getMessage(), known.getMessage().startsWith("MODEM_STATUS_BUFFER_ERROR (-4): "));
        assertTrue(known.getMessage(), known.getMessage().endsWith("[the reply needs 5000 bytes]"));

        SimLockException unknown = new SimLockException(-9, -1);
        assertEquals(SimLockException.UNKNOWN_RESULT_NAME, unknown.getResultName());
        assertEquals(SimLockException.UNKNOWN_RESULT_MEANING, unknown.getMeaning());
        assertFalse(unknown.getNeededLength().isPresent());
    }

    private static String namesOf(ResultCode[] results) {
        StringBuilder names = new StringBuilder("[");
        for (ResultCode result : results) {
            names.append(names.length() > 1 ? ", " : "").append(result.name());
        }
        return names.append(']').toString();
    }
}
