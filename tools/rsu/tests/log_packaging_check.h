// Every packaging a capture comes back from the field in, over one of the tests' own captures:
// each must give the records, and so the exchanges, that the plain text gives.
#pragma once

#include <string>

namespace rsu::log::test {

// `plain`: a capture in threadtime, LF line ends, holding the library's lines.
void CheckEveryPackaging(const std::string& plain);

}  // namespace rsu::log::test
