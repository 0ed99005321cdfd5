// The search for markers over a block of bytes: where each line ends and where a line can hold
// something the capture reader wants (a library tag, a denial, a process's start or death), 16
// or 32 positions at a time, and how many NUL bytes the block holds. Only the few lines with a
// marker are parsed; every other line is counted by the reader from its first bytes.
#include "log/marker_scan.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rsu::log {

using std::string_view;

bool MarkerAt(const char* at, const char* end) {
  auto is = [at, end](string_view marker) {
    return static_cast<size_t>(end - at) >= marker.size() &&
           memcmp(at, marker.data(), marker.size()) == 0;
  };
  switch (*at) {
    case '[': return is("[RSU]");
    case 'a': return is(kDenied);
    case ')': return is(") has died");
    case 'K': return is("Kill");  // "Killing 123:x/..." and "Kill 'x' (123), ..."
    case 'S': return is("Start proc ") || is("Service '");
    case 'F': return is("Fatal signal ");
    default: return false;
  }
}

namespace {

// Sixteen positions at a time, each tested for its marker's first byte and one or two later bytes
// that seldom follow it at that distance (an "S" with a "p" six bytes on, not the "St" that begins
// a word on every other line of a log); a position is looked at only when they match. Fewer
// compares than three bytes of each marker.
#if defined(__SSE2__)
using Bytes16 = __m128i;
inline Bytes16 Load16(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
inline Bytes16 Same(Bytes16 v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
inline Bytes16 And(Bytes16 x, Bytes16 y) { return _mm_and_si128(x, y); }
inline Bytes16 Or(Bytes16 x, Bytes16 y) { return _mm_or_si128(x, y); }
inline uint32_t Mask(Bytes16 v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
#else
// GCC's and clang's vector extensions: NEON on arm64.
using Bytes16 = signed char __attribute__((vector_size(16)));
inline Bytes16 Load16(const char* at) {
  Bytes16 v;
  memcpy(&v, at, sizeof v);
  return v;
}
inline Bytes16 Same(Bytes16 v, char c) { return v == static_cast<signed char>(c); }
inline Bytes16 And(Bytes16 x, Bytes16 y) { return x & y; }
inline Bytes16 Or(Bytes16 x, Bytes16 y) { return x | y; }
inline uint32_t Mask(Bytes16 v) {
  uint64_t halves[2];
  memcpy(halves, &v, sizeof halves);
  if ((halves[0] | halves[1]) == 0) return 0;
  uint32_t mask = 0;
  for (unsigned i = 0; i < 16; ++i) mask |= v[i] != 0 ? 1U << i : 0U;
  return mask;
}
#endif

// Where, among sixteen positions from `at`, a marker can begin. Every marker of MarkerAt must
// pass: its first byte and the bytes tested after it are the marker's own.
inline uint32_t MarkerHits(const char* at) {
  const Bytes16 b0 = Load16(at);
  const Bytes16 b2 = Load16(at + 2);
  const Bytes16 b3 = Load16(at + 3);
  const Bytes16 b6 = Load16(at + 6);
  const Bytes16 library = And(Same(b0, '['), Same(Load16(at + 1), 'R'));       // "[RSU]"
  const Bytes16 denied = And(And(Same(b0, 'a'), Same(b2, 'c')), Same(b3, ':'));  // "avc: denied"
  const Bytes16 died = And(Same(b0, ')'), Same(b2, 'h'));                        // ") has died"
  const Bytes16 kill = And(Same(b0, 'K'), Same(b3, 'l'));                        // "Kill"
  // "Start proc ", "Service '"
  const Bytes16 start = And(Same(b0, 'S'), Or(Same(b6, 'p'), Same(Load16(at + 8), '\'')));
  const Bytes16 fatal = And(Same(b0, 'F'), Same(b6, 's'));  // "Fatal signal "
  return Mask(Or(Or(Or(library, denied), Or(died, kill)), Or(start, fatal)));
}

constexpr ptrdiff_t kScanWidth = 16 + 8;  // the bytes MarkerHits reads

}  // namespace

const char* FindMarker(const char* begin, const char* end) {
  const char* at = begin;
  for (; end - at > kScanWidth; at += 16) {
    for (uint32_t bits = MarkerHits(at); bits != 0; bits &= bits - 1) {
      const char* p = at + __builtin_ctz(bits);
      if (MarkerAt(p, end)) return p;
    }
  }
  for (; at < end; ++at) {
    if (MarkerAt(at, end)) return at;
  }
  return end;
}

namespace {

// Sixty-four positions from `at`: where lines end and where a marker can begin, a bit each.
struct Bits64 {
  uint64_t newlines;
  uint64_t hits;
  uint64_t nuls;  // NUL bytes: counted, since a text capture may hold a few
};
constexpr ptrdiff_t kBits64Width = 64 + 8;  // the bytes a Bits64 is made of

inline Bits64 Scan64(const char* at) {
  Bits64 bits = {0, 0, 0};
  for (unsigned i = 0; i < 64; i += 16) {
    bits.newlines |= uint64_t{Mask(Same(Load16(at + i), '\n'))} << i;
    bits.nuls |= uint64_t{Mask(Same(Load16(at + i), '\0'))} << i;
    bits.hits |= uint64_t{MarkerHits(at + i)} << i;
  }
  return bits;
}

#if defined(__x86_64__)
// The same with AVX2, 32 positions to a compare, where the processor has it (nearly every x86-64
// of the last ten years); the build itself asks for no more than SSE2. Kept in step with
// MarkerHits.
__attribute__((target("avx2"))) inline __m256i Load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
__attribute__((target("avx2"))) inline __m256i Same32(__m256i v, char c) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
}
__attribute__((target("avx2"))) inline Bits64 Scan64Avx2(const char* at) {
  Bits64 bits = {0, 0, 0};
  for (unsigned i = 0; i < 64; i += 32) {
    const char* from = at + i;
    const __m256i b0 = Load32(from);
    const __m256i b2 = Load32(from + 2);
    const __m256i b3 = Load32(from + 3);
    const __m256i b6 = Load32(from + 6);
    const __m256i library = _mm256_and_si256(Same32(b0, '['), Same32(Load32(from + 1), 'R'));
    const __m256i denied =
        _mm256_and_si256(_mm256_and_si256(Same32(b0, 'a'), Same32(b2, 'c')), Same32(b3, ':'));
    const __m256i died = _mm256_and_si256(Same32(b0, ')'), Same32(b2, 'h'));
    const __m256i kill = _mm256_and_si256(Same32(b0, 'K'), Same32(b3, 'l'));
    const __m256i start = _mm256_and_si256(
        Same32(b0, 'S'), _mm256_or_si256(Same32(b6, 'p'), Same32(Load32(from + 8), '\'')));
    const __m256i fatal = _mm256_and_si256(Same32(b0, 'F'), Same32(b6, 's'));
    const __m256i hits = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(library, denied), _mm256_or_si256(died, kill)),
        _mm256_or_si256(start, fatal));
    bits.newlines |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(Same32(b0, '\n')))} << i;
    bits.hits |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hits))} << i;
    bits.nuls |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(Same32(b0, '\0')))} << i;
  }
  return bits;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

// And with AVX-512BW, 64 positions to a compare, each compare a mask of 64 bits itself: a third of
// AVX2's instructions, and room in the registers for every constant (AVX2's sixteen registers
// spill them). Kept in step with MarkerHits.
#define RSU_AVX512 __attribute__((target("avx512f,avx512bw")))
RSU_AVX512 inline __m512i Load64(const char* at) { return _mm512_loadu_si512(at); }
RSU_AVX512 inline uint64_t Same64(__m512i v, char c) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}
RSU_AVX512 inline Bits64 Scan64Avx512(const char* at) {
  const __m512i b0 = Load64(at);
  const __m512i b2 = Load64(at + 2);
  const __m512i b3 = Load64(at + 3);
  const __m512i b6 = Load64(at + 6);
  const uint64_t library = Same64(b0, '[') & Same64(Load64(at + 1), 'R');
  const uint64_t denied = Same64(b0, 'a') & Same64(b2, 'c') & Same64(b3, ':');
  const uint64_t died = Same64(b0, ')') & Same64(b2, 'h');
  const uint64_t kill = Same64(b0, 'K') & Same64(b3, 'l');
  const uint64_t start = Same64(b0, 'S') & (Same64(b6, 'p') | Same64(Load64(at + 8), '\''));
  const uint64_t fatal = Same64(b0, 'F') & Same64(b6, 's');
  return Bits64{Same64(b0, '\n'), library | denied | died | kill | start | fatal,
                Same64(b0, '\0')};
}

bool HasAvx512() {
  static const bool has =
      __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  return has;
}
#endif

// One pass over a block for both what Feed needs: where its lines end and where markers are.
// Cheaper than a memchr per line, whose start-up costs as much as a short line's bytes.
// Inlined into each caller, so that the AVX2 one compiles it, and its Scan, with AVX2.
template <Bits64 (*Scan)(const char*)>
__attribute__((always_inline)) inline void IndexBlockWith(const char* begin, const char* end,
                                                          std::vector<const char*>* newlines,
                                                          std::vector<const char*>* markers,
                                                          size_t* nul_bytes) {
  newlines->clear();
  markers->clear();
  const char* at = begin;
  size_t nuls = 0;
  for (; end - at >= kBits64Width; at += 64) {
    const Bits64 bits = Scan(at);
    nuls += static_cast<size_t>(__builtin_popcountll(bits.nuls));
    for (uint64_t b = bits.newlines; b != 0; b &= b - 1) {
      newlines->push_back(at + __builtin_ctzll(b));
    }
    for (uint64_t b = bits.hits; b != 0; b &= b - 1) {
      const char* p = at + __builtin_ctzll(b);
      if (MarkerAt(p, end)) markers->push_back(p);
    }
  }
  for (; at < end; ++at) {
    if (*at == '\n') newlines->push_back(at);
    if (*at == '\0') ++nuls;
    if (MarkerAt(at, end)) markers->push_back(at);
  }
  *nul_bytes += nuls;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void IndexBlockAvx2(const char* begin, const char* end,
                                                    std::vector<const char*>* newlines,
                                                    std::vector<const char*>* markers,
                                                    size_t* nul_bytes) {
  IndexBlockWith<Scan64Avx2>(begin, end, newlines, markers, nul_bytes);
}

RSU_AVX512 void IndexBlockAvx512(const char* begin, const char* end,
                                 std::vector<const char*>* newlines,
                                 std::vector<const char*>* markers, size_t* nul_bytes) {
  IndexBlockWith<Scan64Avx512>(begin, end, newlines, markers, nul_bytes);
}
#undef RSU_AVX512
#endif

}  // namespace

void IndexBlock(const char* begin, const char* end, std::vector<const char*>* newlines,
                std::vector<const char*>* markers, size_t* nul_bytes) {
#if defined(__x86_64__)
  if (HasAvx512()) {
    IndexBlockAvx512(begin, end, newlines, markers, nul_bytes);
    return;
  }
  if (HasAvx2()) {
    IndexBlockAvx2(begin, end, newlines, markers, nul_bytes);
    return;
  }
#endif
  IndexBlockWith<Scan64>(begin, end, newlines, markers, nul_bytes);
}

void IndexBlock(const char* begin, const char* end, BlockIndex* index) {
  index->begin = begin;
  index->end = end;
  index->nul_bytes = 0;
  IndexBlock(begin, end, &index->newlines, &index->markers, &index->nul_bytes);
}

}  // namespace rsu::log
