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

/**
 * The Java table of results against the library's public header (system property rsu.header) for
 * the names and codes, and against the catalogue of results that the tools print (rsu.results)
 * for the meanings.
 */
public class ResultCodeTest {
    // An enumerator with its comment: a block comment right before it, or one after it on its line.
    // An enumerator of the header's result codes.
    private static final Pattern ENUMERATOR =
            Pattern.compile("(MODEM_STATUS_\\w+)\\s*=\\s*(-?\\d+)\\s*,");

    // A row of the catalogue: RSU_RESULT_ROW(NAME, "meaning" "continued", exit code).
    private static final Pattern CATALOGUE_ROW = Pattern.compile(
            "RSU_RESULT_ROW\\(\\s*(MODEM_STATUS_\\w+)\\s*,\\s*((?:\"[^\"]*\"\\s*)+),");

    private static Map<String, String> catalogueMeanings() throws IOException {
        String text = new String(Files.readAllBytes(Paths.get(System.getProperty("rsu.results"))),
                StandardCharsets.UTF_8);
        Map<String, String> meanings = new LinkedHashMap<>();
        Matcher m = CATALOGUE_ROW.matcher(text);
        while (m.find()) {
            meanings.put(m.group(1), m.group(2).replaceAll("\"\\s*\"", "").replaceAll("^\"|\"\\s*$", ""));
        }
        return meanings;
    }

    private static Map<String, Integer> headerTable() throws IOException {
        String header = new String(Files.readAllBytes(Paths.get(System.getProperty("rsu.header"))),
                StandardCharsets.UTF_8);
        Map<String, Integer> codes = new LinkedHashMap<>();
        Matcher m = ENUMERATOR.matcher(header);
        while (m.find()) {
            codes.put(m.group(1), Integer.parseInt(m.group(2)));
        }
        return codes;
    }

    @Test
    public void javaTableIsTheHeaderTable() throws IOException {
        Map<String, Integer> header = headerTable();
        assertFalse("no MODEM_STATUS_ enumerator found in the header", header.isEmpty());
        assertEquals("names", header.keySet().toString(), namesOf(ResultCode.values()));
        Map<String, String> meanings = catalogueMeanings();
        assertEquals("the catalogue's names", header.keySet(), meanings.keySet());
        for (ResultCode result : ResultCode.values()) {
            int code = header.get(result.name());
            assertEquals(result.name() + " code", code, result.code());
            assertEquals(result.name() + " meaning", meanings.get(result.name()), result.meaning());
            assertEquals(result, ResultCode.of(code).get());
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
