// Finding the few lines of a capture that can matter, by a look at the bytes before any parsing
// (vector compares where the processor has them). The capture reader (capture_reader.cpp) is its
// only user.
#pragma once

#include <stddef.h>

#include <string_view>
#include <vector>

namespace rsu::log {

// A line that the reader can want holds one of these: a library tag begins with "[RSU]", a denial
// says "avc: denied", and each of ProcessEventPid's forms holds one of the others. Kept in step
// with ProcessEventPid (capture.h): a form it learns needs its marker here.
inline constexpr std::string_view kDenied = "avc: denied";

// Whether a marker begins at `at` (before `end`).
bool MarkerAt(const char* at, const char* end);

// The first marker in [begin, end), or end.
const char* FindMarker(const char* begin, const char* end);

// What IndexBlock finds in [begin, end).
struct BlockIndex {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::vector<const char*> newlines;
  std::vector<const char*> markers;
  size_t nul_bytes = 0;
};

// One pass over a block for what the reader's Feed needs: where its lines end (each '\n') and
// where markers begin, both in order, and the count of NUL bytes added to *nul_bytes. Cheaper than
// a memchr per line, whose start-up costs as much as a short line's bytes.
void IndexBlock(const char* begin, const char* end, std::vector<const char*>* newlines,
                std::vector<const char*>* markers, size_t* nul_bytes);
// The same into *index, from nothing.
void IndexBlock(const char* begin, const char* end, BlockIndex* index);

}  // namespace rsu::log
