// The command path: arbitrary slot, request code, request type and payload go to sendRequest (the
// exported function or the RilAdaptor member), which connects to a listener on a private
// /dev/socket/rild-oem. The peer's bytes are checked against the framing rules, worked out here
// independently: a request that passes the range and length checks arrives as one whole frame
// whose announced length is the command's true length; a refused one sends nothing and leaves the
// connection open. The pure BuildCommand/CommandLength are checked the same way.
//
// Input: a 17-byte header, then the payload bytes.
//   [0]      flags: 1 member (else exported), 2 null data, 4 slot as int8, 8 code as int16,
//            16 type as int16, 32 dataSize as given (else the payload's size)
//   [1..4]   slot, [5..8] request code, [9..12] request type, [13..16] dataSize: int32 LE
#include <android-base/properties.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "fuzz_log.h"
#include "peer/command_parser.h"
#include "private_socket_dir.h"
#include "protocol/limits.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock.h"

namespace {

using rsu::fuzz::Lines;
using rsu::fuzz::StartsWith;

constexpr size_t kHeaderSize = 17;
constexpr size_t kMaxPayload = 1024;
using rsu::protocol::kSocketPath;

enum Flags : uint8_t {
  kMember = 1,
  kNullData = 2,
  kNarrowSlot = 4,
  kNarrowCode = 8,
  kNarrowType = 16,
  kGivenDataSize = 32,
};

struct Case {
  uint8_t flags = 0;
  int slot = 0;
  int code = 0;
  int type = 0;
  int data_size = 0;
  std::string payload;
};

int listen_fd = -1;

[[noreturn]] void Fail(const Case& c, const char* what) {
  fprintf(stderr,
          "command_fuzzer: %s (flags %u, slot %d, code %d, type %d, dataSize %d, payload %zu)\n",
          what, c.flags, c.slot, c.code, c.type, c.data_size, c.payload.size());
  for (const auto& line : Lines()) fprintf(stderr, "  %d %s\n", line.priority, line.text.c_str());
  abort();
}

void Check(const Case& c, bool ok, const char* what) {
  if (!ok) Fail(c, what);
}

int32_t Int32At(const uint8_t* header, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | header[at + i];
  return static_cast<int32_t>(value);
}

Case Decode(const uint8_t* data, size_t size) {
  uint8_t header[kHeaderSize] = {};
  memcpy(header, data, std::min(size, kHeaderSize));
  Case c;
  c.flags = header[0];
  c.slot = Int32At(header, 1);
  c.code = Int32At(header, 5);
  c.type = Int32At(header, 9);
  if (c.flags & kNarrowSlot) c.slot = static_cast<int8_t>(c.slot);
  if (c.flags & kNarrowCode) c.code = static_cast<int16_t>(c.code);
  if (c.flags & kNarrowType) c.type = static_cast<int16_t>(c.type);
  if (size > kHeaderSize) {
    c.payload.assign(reinterpret_cast<const char*>(data) + kHeaderSize,
                     std::min(size - kHeaderSize, kMaxPayload));
  }
  c.data_size = static_cast<int>(c.payload.size());
  if (c.flags & kGivenDataSize) {
    c.data_size = Int32At(header, 13);
    // A caller's dataSize never exceeds the bytes behind data, except where the length limit
    // refuses the call before any byte is read: the library must not read them then.
    if (!(c.flags & kNullData) && c.data_size > static_cast<int>(c.payload.size()) &&
        c.data_size <= rsu::protocol::kMaxPayloadBytes) {
      c.data_size = static_cast<int>(c.payload.size());
    }
  }
  return c;
}

std::string Hex2(unsigned value) {
  char digits[3];
  snprintf(digits, sizeof(digits), "%02X", value & 0xFF);
  return digits;
}

// The command string as the rules write it, terminator included.
std::string ExpectedCommand(const Case& c, int64_t payload_bytes) {
  std::string command = "SIMMELOCK_COMMON," + std::to_string(c.slot) + ",";
  command += Hex2(static_cast<unsigned>(c.code)) + Hex2(static_cast<unsigned>(c.type));
  for (int64_t i = 0; i < payload_bytes; ++i) command += Hex2(static_cast<uint8_t>(c.payload[i]));
  command.push_back('\0');
  return command;
}

// The refusal line the rules give for this request, or "" when it is to be sent.
std::string ExpectedRefusal(const Case& c, int64_t length) {
  char line[128];
  if (c.code > 255 || c.type > 255) {
    snprintf(line, sizeof(line), "[sendRequest] invalid request: %d, %d!", c.code, c.type);
    return line;
  }
  if (c.slot < 0 || c.slot > 9) return "[sendRequest] sprint tempbuff error!";
  if (length >= 769) {
    snprintf(line, sizeof(line), "[sendRequest] data is too long: %d!",
             static_cast<int>(std::min<int64_t>(length, INT_MAX)));
    return line;
  }
  return "";
}

std::string Int32Bytes(int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

std::string DrainPeer(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

void CheckPureBuild(const Case& c, const char* data, int64_t payload_bytes,
                    const std::string& expected) {
  const int64_t length = rsu::CommandLength(payload_bytes);
  Check(c, length == 24 + 2 * payload_bytes, "CommandLength");
  if (c.slot < 0 || c.slot > 9 || length >= rsu::protocol::kCommandLengthLimit) return;
  // Exactly the announced length: ASan reports a write past it.
  std::unique_ptr<char[]> out(new char[static_cast<size_t>(length)]);
  rsu::BuildCommand(c.slot, c.code, c.type, reinterpret_cast<const uint8_t*>(data), payload_bytes,
                    out.get());
  Check(c, std::string(out.get(), static_cast<size_t>(length)) == expected, "BuildCommand");
  rsu::ParsedCommand parsed;
  Check(c, rsu::ParseCommand(out.get(), static_cast<size_t>(length), &parsed, nullptr),
        "ParseCommand refused a built command");
  Check(c,
        parsed.slot == c.slot && parsed.requestCode == (c.code & 0xFF) &&
            parsed.requestType == (c.type & 0xFF) &&
            parsed.payload == c.payload.substr(0, static_cast<size_t>(payload_bytes)),
        "ParseCommand round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  if (!rsu::EnterPrivateSocketDir(&error)) {
    fprintf(stderr, "command_fuzzer: no private /dev/socket: %s\n", error.c_str());
    exit(1);
  }
  rsu::fuzz::InstallLogSink();
  // A debuggable build logs the command text, which the checks below compare.
  android::base::SetProperty("ro.debuggable", "1");
  listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, kSocketPath, sizeof(addr.sun_path) - 1);
  unlink(kSocketPath);
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd, 4) != 0) {
    perror("command_fuzzer: listen on /dev/socket/rild-oem");
    exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  const Case c = Decode(input, size);
  // Exactly the payload's bytes behind data, so a read past them is reported.
  std::unique_ptr<char[]> bytes(new char[c.payload.size()]);
  memcpy(bytes.get(), c.payload.data(), c.payload.size());
  const char* data = (c.flags & kNullData) ? nullptr : bytes.get();
  const int64_t payload_bytes = (data != nullptr && c.data_size > 0) ? c.data_size : 0;
  const int64_t length = 24 + 2 * payload_bytes;
  const std::string expected =
      ExpectedCommand(c, std::min<int64_t>(payload_bytes, static_cast<int64_t>(c.payload.size())));
  const std::string refusal = ExpectedRefusal(c, length);

  Lines().clear();
  RilAdaptor* adaptor = RilAdaptor::getInstance();
  Check(c, adaptor != nullptr && adaptor->getClientFd() == -1, "adaptor connected before the call");
  const bool sent = (c.flags & kMember)
                        ? adaptor->sendRequest(c.slot, c.code, c.type, data, c.data_size)
                        : sendRequest(c.slot, c.code, c.type, data, c.data_size) == 0;
  const int peer = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  Check(c, peer >= 0, "sendRequest did not connect");
  const std::string received = DrainPeer(peer);

  if (refusal.empty()) {
    Check(c, sent, "a valid request was not sent");
    Check(c,
          received == Int32Bytes(1) + Int32Bytes(static_cast<int32_t>(expected.size())) + expected,
          "the frame differs from the command and its announced length");
    Check(c, adaptor->getClientFd() != -1, "connection closed after a successful send");
    bool logged = false;
    for (const auto& line : Lines()) {
      logged = logged || line.text == "[sendRequest]-3 send command: " +
                                          expected.substr(0, expected.size() - 1);
    }
    Check(c, logged, "the command line shows other text");
  } else {
    Check(c, !sent, "an invalid request was sent");
    Check(c, received.empty(), "a refused request sent bytes");
    Check(c, adaptor->getClientFd() != -1, "a refusal closed the connection");
    Check(c, !Lines().empty() && Lines().back().text == refusal, "refusal line");
  }
  CheckPureBuild(c, data, payload_bytes, expected);

  disconnectTarget();
  Check(c, adaptor->getClientFd() == -1, "still connected after disconnectTarget");
  close(peer);
  return 0;
}
