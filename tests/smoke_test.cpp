/*
 * Sends one request through the library to the fake daemon and checks the reply, the frame
 * received and the close.
 */
#include <gtest/gtest.h>

#include "fake_rild.h"
#include "log_capture.h"
#include "rsu_simlock/rsu_simlock.h"

namespace rsu::test {

TEST(Smoke, ApiVersionRoundTrip) {
  FakeRild rild;
  // Four hex digits decode to two bytes, 01 and 02, checked below.
  rild.Push(PeerScript::ReplyInPieces("0102", 3));
  unsigned char buf[64] = {};
  EXPECT_EQ(2, rsu_get_api_version(100, buf, 64));
  auto records = rild.WaitForConnections(1);
  EXPECT_EQ(RequestFrame(Command(0, 100, 7)), records[0].received);
  EXPECT_TRUE(records[0].client_closed);
  EXPECT_EQ(1, buf[0]);
  EXPECT_EQ(2, buf[1]);
  for (auto& l : LogCapture::Lines()) printf("%s\n", Describe(l).c_str());
}

}  // namespace rsu::test
