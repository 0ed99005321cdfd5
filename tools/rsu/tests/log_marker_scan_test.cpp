// The marker scan's vector paths (SSE2, AVX2, AVX-512BW: whichever the processor has) against
// the byte-by-byte reading of the same bytes: every line end, every NUL and every marker, at
// every place a block of 64 bytes can put it, and the near misses that only look like one.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "log/marker_scan.h"

namespace rsu::log::test {
namespace {

struct Found {
  std::vector<size_t> newlines;
  std::vector<size_t> markers;
  size_t nuls = 0;
};

Found ByteByByte(const std::string& text) {
  Found found;
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* at = begin; at < end; ++at) {
    if (*at == '\n') found.newlines.push_back(static_cast<size_t>(at - begin));
    if (*at == '\0') ++found.nuls;
    if (MarkerAt(at, end)) found.markers.push_back(static_cast<size_t>(at - begin));
  }
  return found;
}

Found Indexed(const std::string& text) {
  BlockIndex index;
  IndexBlock(text.data(), text.data() + text.size(), &index);
  Found found;
  for (const char* at : index.newlines) found.newlines.push_back(static_cast<size_t>(at - text.data()));
  for (const char* at : index.markers) found.markers.push_back(static_cast<size_t>(at - text.data()));
  found.nuls = index.nul_bytes;
  return found;
}

TEST(RsuLogMarkerScan, VectorPathsFindWhatTheBytesHold) {
  const std::string things[] = {
      "[RSU]",        "avc: denied", ") has died",  "Kill",       "Start proc ", "Service '",
      "Fatal signal ", std::string(1, '\0'), "\n",  "[RS",        "avc:",        ") ha",
      "Kil",          "Start pro",   "Service",     "Fatal sig",  "[R",          "a c:",
  };
  for (const std::string& thing : things) {
    for (size_t offset = 0; offset < 200; ++offset) {
      std::string text(offset, 'x');
      text += thing;
      text += std::string(150, 'y') + thing + "z";
      SCOPED_TRACE(std::to_string(offset) + " " + thing);
      const Found expected = ByteByByte(text);
      const Found got = Indexed(text);
      ASSERT_EQ(expected.newlines, got.newlines);
      ASSERT_EQ(expected.markers, got.markers);
      ASSERT_EQ(expected.nuls, got.nuls);
      const char* first = FindMarker(text.data(), text.data() + text.size());
      ASSERT_EQ(expected.markers.empty() ? text.size() : expected.markers[0],
                static_cast<size_t>(first - text.data()));
    }
  }
  // Everything at once, densely, as in a capture.
  std::string dense;
  for (int i = 0; i < 300; ++i) dense += things[static_cast<size_t>(i * 7) % std::size(things)];
  const Found expected = ByteByByte(dense);
  const Found got = Indexed(dense);
  EXPECT_EQ(expected.newlines, got.newlines);
  EXPECT_EQ(expected.markers, got.markers);
  EXPECT_EQ(expected.nuls, got.nuls);
  EXPECT_FALSE(expected.markers.empty());
}

}  // namespace
}  // namespace rsu::log::test
