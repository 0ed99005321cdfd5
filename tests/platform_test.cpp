// The platform layer (src/platform/platform.h) as the flavour of this build supplies it: the
// vendor one over libcutils, the NDK one over connect() and __system_property_get. Both must
// yield the same, so the same cases run in both builds (presets default and ndk): the property's
// text or the default when it is unset or empty, cut to the value size; the connect's descriptor,
// or -1 with the caller's socket left open for the caller to close.
#include <android-base/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/platform.h"

namespace rsu::test {
namespace {

using rsu::platform::kPropertyValueMax;

struct PropertyCase {
  const char* name;
  std::optional<std::string> stored;  // nullopt: never set
  const char* default_value;
  std::string expected;
};

void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

class PropertyTest : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyTest, GivesTheTextOrTheDefault) {
  const PropertyCase& c = GetParam();
  // A key of each case's own: the in-process store cannot forget a key once set.
  const std::string key = std::string("rsu.platform_test.") + c.name;
  if (c.stored) {
    ASSERT_TRUE(android::base::SetProperty(key, *c.stored));
  }
  char value[kPropertyValueMax];
  memset(value, 'x', sizeof(value));
  const int length = rsu::platform::GetProperty(key.c_str(), value, c.default_value);
  EXPECT_EQ(std::string(value), c.expected);
  EXPECT_EQ(length, static_cast<int>(c.expected.size()));
}

const std::string kLongest(kPropertyValueMax - 1, '7');

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyTest,
    ::testing::Values(PropertyCase{"unset", std::nullopt, "0", "0"},
                      PropertyCase{"empty", std::string(), "0", "0"},
                      PropertyCase{"one", std::string("1"), "0", "1"},
                      PropertyCase{"text_kept_whole", std::string("1 "), "0", "1 "},
                      PropertyCase{"longest_value", kLongest, "0", kLongest},
                      PropertyCase{"unset_no_default", std::nullopt, nullptr, ""},
                      PropertyCase{"empty_no_default", std::string(), nullptr, ""}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return info.param.name; });

// A listener at /dev/socket/NAME in the test's private /dev/socket.
int Listen(const char* name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  (void)snprintf(addr.sun_path, sizeof(addr.sun_path), "/dev/socket/%s", name);
  (void)unlink(addr.sun_path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(ConnectReservedTest, ConnectsToTheReservedPathAndReturnsTheDescriptor) {
  const int listener = Listen("rsu-platform-test");
  ASSERT_GE(listener, 0) << strerror(errno);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(rsu::platform::ConnectReserved(fd, "rsu-platform-test"), fd);
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(accepted, 0) << "the listener saw no connection";
  // The descriptor keeps the caller's flags.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  if (accepted >= 0) close(accepted);
  close(fd);
  close(listener);
  (void)unlink("/dev/socket/rsu-platform-test");
}

TEST(ConnectReservedTest, NoSocketIsMinusOneWithErrnoAndTheSocketLeftOpen) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(rsu::platform::ConnectReserved(fd, "rsu-platform-none"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's socket was closed";
  close(fd);
}

TEST(ConnectReservedTest, ANameTooLongForTheAddressIsMinusOne) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const std::string name(sizeof(sockaddr_un::sun_path), 'n');
  EXPECT_EQ(rsu::platform::ConnectReserved(fd, name.c_str()), -1);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
}

}  // namespace
}  // namespace rsu::test
