// Diagnosing an exchange: from the facts its lines gave (exchanges.h) to a structured Cause
// (cause.h) and the outcome fields a report and the JSON read. Decides on numbers and on which
// lines were written, never on words.
#pragma once

#include "log/cause.h"
#include "log/exchanges.h"

namespace rsu::log {

// The cause of an exchange's outcome. Pure.
Cause Diagnose(const Exchange& exchange);

// Fills exchange->cause and the outcome fields (result, reply_kind, result_name, failed_step,
// needed_length, denial, complete) from Diagnose, and its words (meaning, diagnosis) from
// describe.h. The assembler calls it once per exchange before handing the exchange out.
void Conclude(Exchange* exchange);

// The result's name as the catalogue has it: "OK" for 0 or more (ERROR:3001 apart),
// "UNKNOWN" for a code the library does not return, "INCOMPLETE" without a result.
const char* ResultName(const Cause& cause);

}  // namespace rsu::log
