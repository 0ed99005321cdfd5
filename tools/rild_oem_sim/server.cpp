#include "server.h"

#include <android-base/unique_fd.h>
#include <algorithm>
#include <cutils/sockets.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/socket_io.h"
#include "peer/command_parser.h"
#include "protocol/limits.h"
#include "protocol/operations.h"
#include "protocol/results.h"
#include "ril_client_adaptor/command.h"
#include "simlock_ipc/reply.h"

namespace rsu::sim {
namespace {

int64_t NowMs() {
  timespec now;
  // The monotonic clock keeps deadlines in place when the wall clock is set.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int RemainingMs(int64_t deadline_ms) {
  const int64_t left = deadline_ms - NowMs();
  // Fits the result to poll's timeout: a passed deadline gives 0, never a negative number, which
  // poll would take as "wait forever".
  return left <= 0 ? 0 : static_cast<int>(left > INT32_MAX ? INT32_MAX : left);
}

bool Readable(int fd) {
  // A zero timeout only looks. Hang-up and error conditions count as readable too.
  pollfd pfd = {fd, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0;
}

std::string Int32Bytes(int32_t value) {
  // Host byte order, matching ReadRequest, which receives its header straight into int32_t
  // variables.
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// How a reply shows in the log: the shared key only by its length, unless verbose.
std::string ShownReply(int type, const std::string& body, bool verbose) {
  if (body.empty()) return "(empty)";
  if (type == protocol::kTypeGetSharedKey && !verbose) {
    // The body is hex, two digits per byte, so the default key's 64 digits show as 32 key bytes.
    // Only modem replies come through here; a scripted text is logged as it stands.
    return std::to_string(body.size() / 2) + " key bytes, not shown";
  }
  return body;
}

// These are the words the scenario parser accepts, so the tag in the log reads like the line in
// the file.
const char* ReplyWord(Rule::Reply reply) {
  switch (reply) {
    case Rule::Reply::kModem:
      return "modem";
    case Rule::Reply::kError:
      return "error";
    case Rule::Reply::kText:
      return "text";
    case Rule::Reply::kClose:
      return "close";
    case Rule::Reply::kSilence:
      return "silence";
    case Rule::Reply::kReset:
      return "reset";
    case Rule::Reply::kRaw:
      return "raw";
  }
  return "?";
}

}  // namespace

SimServer::SimServer(const Scenario& scenario, LogSink log, ServerOptions options)
    : scenario_(scenario), log_(std::move(log)), options_(options), modem_(scenario.values) {}

SimServer::~SimServer() { Close(); }

bool SimServer::Listen(std::string* error) {
  if (listen_fd_ >= 0) return true;
  // socket_local_server removes whatever has the name: never take it from a daemon that answers.
  const int probe =
      socket_local_client(kSocketName, ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
  // A successful connect proves that someone is listening. The probe is closed without sending
  // anything, which the other side sees as a client that left before its request.
  if (probe >= 0) {
    close(probe);
    *error = std::string("a daemon already answers on ") + kSocketPath;
    return false;
  }
  const int fd = socket_local_server(kSocketName, ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
  if (fd < 0) {
    *error = std::string("cannot listen on ") + kSocketPath + ": " + strerror(errno);
    return false;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  struct stat st;
  // Device and inode identify this very socket file, so Close can tell it from a later one under
  // the same name.
  if (stat(kSocketPath, &st) == 0) {
    socket_dev_ = st.st_dev;
    socket_ino_ = st.st_ino;
  }
  listen_fd_ = fd;
  return true;
}

void SimServer::Close() {
  // Makes a repeated Close harmless, including the destructor's after an explicit one.
  if (listen_fd_ < 0) return;
  // Another simulator may have taken the name since; its socket is not ours to remove.
  struct stat st;
  if (stat(kSocketPath, &st) == 0 && st.st_dev == socket_dev_ && st.st_ino == socket_ino_) {
    unlink(kSocketPath);
  }
  // Closed after the unlink: while this socket still listens, the probe in another simulator's
  // Listen finds it and leaves the name alone.
  close(listen_fd_);
  listen_fd_ = -1;
}

ModemValues SimServer::ModemState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock, so the caller gets one consistent set of values even while
  // Run is answering.
  return modem_.state();
}

size_t SimServer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts accepted connections, also those whose request is later refused.
  return connections_;
}

void SimServer::Run(int stop_fd) {
  if (listen_fd_ < 0) return;
  // Kept for the helpers that wait on a client. poll skips a negative descriptor, so with one of
  // those no stop would ever be noticed.
  stop_fd_ = stop_fd;
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_(std::string("poll failed: ") + strerror(errno));
      return;
    }
    // Tested before the listener, so a stop wins over a client already waiting. Any event counts,
    // a hang-up of the other end included.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // The owner lives for one round of the loop, so leaving Serve by any path closes the
    // connection.
    android::base::unique_fd client(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (client < 0) {
      // These three mean a signal, a client that gave up before the accept, or nothing left to
      // accept; none is worth a log line.
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
        log_(std::string("accept failed: ") + strerror(errno));
      }
      continue;
    }
    size_t number;
    {
      // Released before Serve, so a slow client does not block connections() or ModemState().
      std::lock_guard<std::mutex> lock(mutex_);
      number = ++connections_;
    }
    Serve(client.get(), number);
  }
}

void SimServer::Log(size_t number, const std::string& text) {
  log_("#" + std::to_string(number) + " " + text);
}

SimServer::Io SimServer::ReadExactly(int fd, void* data, size_t size, int64_t deadline_ms,
                                     size_t* got) {
  char* out = static_cast<char*>(data);
  *got = 0;
  // The deadline covers the whole read, not each piece. *got is kept current on failure as well,
  // because ReadRequest reports it and uses it to recognise a close before the first byte.
  while (*got < size) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int ready = poll(fds, 2, RemainingMs(deadline_ms));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Io::kError;
    }
    if (fds[1].revents != 0) return Io::kStopped;
    if (ready == 0) return Io::kTimeout;
    // A read may bring only part: if 3 of 8 bytes arrive, the next round asks for 5 at offset 3.
    // MSG_DONTWAIT keeps a false wake-up from blocking past the deadline; it shows as EAGAIN and
    // leads back to poll.
    const ssize_t n = recv(fd, out + *got, size - *got, MSG_DONTWAIT);
    // At least one byte is still wanted here, so 0 can only mean the end of the stream.
    if (n == 0) return Io::kClosed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Io::kError;
    }
    *got += static_cast<size_t>(n);
  }
  return Io::kOk;
}

bool SimServer::Pause(int delay_ms) {
  // Returns false when the stop descriptor cut the wait short. The client is not watched, so one
  // that leaves meanwhile is noticed only when the reply is sent. An interrupted poll goes round
  // again with the time that is left.
  const int64_t deadline = NowMs() + delay_ms;
  for (;;) {
    const int left = RemainingMs(deadline);
    // One last look, so a stop that arrives just at the deadline, or with a zero delay, still
    // counts.
    if (left == 0) return !Readable(stop_fd_);
    pollfd pfd = {stop_fd_, POLLIN, 0};
    if (poll(&pfd, 1, left) > 0) return false;
  }
}

void SimServer::WaitForClose(int fd) {
  char scratch[256];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    // Extra bytes are read and dropped, because the end of the stream shows only after everything
    // before it has been taken. There is no time limit: until the client closes or a stop comes,
    // no other client is served.
    const ssize_t n = recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

bool SimServer::ReadRequest(int fd, size_t number, ParsedCommand* parsed) {
  // One deadline spans header and command together, so a slow header leaves less time for the
  // rest.
  const int64_t deadline = NowMs() + options_.request_timeout_ms;
  // Returns false so that a check can log and leave in one statement.
  auto refuse = [&](const std::string& why) {
    Log(number, "refused: " + why + "; connection closed");
    return false;
  };
  auto incomplete = [&](const char* what, Io io, size_t got, size_t size) {
    switch (io) {
      case Io::kStopped:
        Log(number, "stopping: connection closed");
        return false;
      case Io::kTimeout:
        return refuse(std::string("no whole ") + what + " within " +
                      std::to_string(options_.request_timeout_ms) + " ms (" +
                      std::to_string(got) + " of " + std::to_string(size) + " bytes)");
      case Io::kError:
        return refuse(std::string("receive failed: ") + strerror(errno));
      default:
        return refuse(std::string("client closed after ") + std::to_string(got) + " of " +
                      std::to_string(size) + " bytes of the " + what);
    }
  };

  // The request opens with two 32-bit integers, the argument count and the length of the command
  // that follows.
  int32_t header[2] = {0, 0};
  size_t got = 0;
  Io io = ReadExactly(fd, header, sizeof(header), deadline, &got);
  // Not treated as a refusal: the probe in another simulator's Listen connects and closes in just
  // this way.
  if (io == Io::kClosed && got == 0) {
    Log(number, "closed by the client before a request");
    return false;
  }
  if (io != Io::kOk) return incomplete("request header", io, got, sizeof(header));
  if (header[0] != protocol::kArgCount) {
    return refuse("arg count " + std::to_string(header[0]) + ", not " +
                  std::to_string(protocol::kArgCount));
  }
  const int32_t length = header[1];
  if (length < 0) return refuse("negative command length " + std::to_string(length));
  // Checked before the buffer is allocated, so a client's number cannot demand an arbitrary size.
  // The upper limit itself is already too long, hence the "- 1" in the message.
  if (length < CommandLength(0) || length >= protocol::kCommandLengthLimit) {
    return refuse("command length " + std::to_string(length) + " outside " +
                  std::to_string(CommandLength(0)) + " to " +
                  std::to_string(protocol::kCommandLengthLimit - 1));
  }
  std::string command(static_cast<size_t>(length), '\0');
  io = ReadExactly(fd, command.data(), command.size(), deadline, &got);
  if (io != Io::kOk) return incomplete("command", io, got, command.size());
  if (options_.verbose) {
    Log(number, "request bytes: " + ToHex(Int32Bytes(header[0]) + Int32Bytes(header[1])) + " " +
                    ToHex(command));
  }

  std::string why;
  if (!ParseCommand(command.data(), command.size(), parsed, &why)) return refuse(why);
  const int type = parsed->requestType;
  const char* name = RequestTypeName(type);
  // Serve builds a std::string from this name without testing it, so a null must not get past
  // here.
  if (name == nullptr) return refuse("unknown request type " + std::to_string(type));
  if (type != protocol::kTypeUpdateSimlockSettings && !parsed->payload.empty()) {
    return refuse(std::string(name) + " carries no payload, got " +
                  std::to_string(parsed->payload.size()) + " bytes");
  }
  return true;
}

// True means the request was handled and the caller should just close. False covers everything
// else, from a timeout to a different rule, and leaves the bytes for ReadRequest to read and
// report.
bool SimServer::ResetIfScripted(int fd, size_t number) {
  // Looked at in place (MSG_PEEK), so that a reset leaves it unread and any other rule reads it
  // as usual.
  const int64_t deadline = NowMs() + options_.request_timeout_ms;
  // Room for the 8-byte header and the longest accepted command, so one peek can hold a whole
  // request.
  std::string peeked(static_cast<size_t>(8 + protocol::kCommandLengthLimit), '\0');
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int ready = poll(fds, 2, std::min(RemainingMs(deadline), 5));
    if (ready < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0 || RemainingMs(deadline) == 0) return false;
    const ssize_t n = recv(fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n < 8) continue;
    int32_t length = 0;
    memcpy(&length, peeked.data() + 4, sizeof(length));
    if (length < 0 || length >= protocol::kCommandLengthLimit) return false;  // refused as usual
    // Each peek starts again at the first byte, so n is the total received so far: a length of 20
    // needs 28. Until then the loop looks again.
    if (n < 8 + length) continue;
    ParsedCommand parsed;
    std::string why;
    if (!ParseCommand(peeked.data() + 8, static_cast<size_t>(length), &parsed, &why)) return false;
    const Rule* rule = scenario_.RuleFor(parsed.requestType);
    if (rule == nullptr || rule->reply != Rule::Reply::kReset) return false;
    const char* name = RequestTypeName(parsed.requestType);
    Log(number, std::string(name != nullptr ? name : "?") + " (type " +
                    std::to_string(parsed.requestType) +
                    "): connection reset with the request unread [scenario: reset]");
    // The result does not matter, since the connection is closed whether the delay ran out or a
    // stop ended it.
    if (rule->delay_ms > 0) (void)Pause(rule->delay_ms);
    return true;
  }
}

namespace {

// "GET_API_VERSION (type 7, code 100, slot 0)", an update's with its payload's length. The type is
// known: ReadRequest refuses any other.
std::string RequestHead(const ParsedCommand& parsed) {
  const int type = parsed.requestType;
  std::string head = std::string(RequestTypeName(type)) + " (type " + std::to_string(type) +
                     ", code " + std::to_string(parsed.requestCode) + ", slot " +
                     std::to_string(parsed.slot);
  if (type == protocol::kTypeUpdateSimlockSettings) {
    head += ", payload " + std::to_string(parsed.payload.size()) + " bytes";
  }
  return head + ")";
}

// What the log line adds for a scripted rule: " [scenario: delay 50 error]".
std::string ScriptNote(const Rule& rule) {
  std::string script = "scenario:";
  if (rule.delay_ms > 0) script += " delay " + std::to_string(rule.delay_ms);
  if (rule.reply != Rule::Reply::kModem || rule.delay_ms == 0) {
    script += std::string(" ") + ReplyWord(rule.reply);
  }
  return " [" + script + "]";
}

}  // namespace

std::string SimServer::Answer(const Rule& rule, const ParsedCommand& parsed, std::string* body) {
  const int type = parsed.requestType;
  switch (rule.reply) {
    case Rule::Reply::kModem: {
      std::lock_guard<std::mutex> lock(mutex_);
      *body = modem_.Answer(type, parsed.payload);
      return "reply " + ShownReply(type, *body, options_.verbose);
    }
    case Rule::Reply::kError:
      *body = std::string(protocol::kErrorWord) + ":" + rule.text;
      return "reply " + *body;
    case Rule::Reply::kText:
      *body = rule.text;
      return "reply \"" + *body + "\"";
    case Rule::Reply::kClose:
      return "close without a reply";
    case Rule::Reply::kSilence:
      return "no reply until the client closes";
    case Rule::Reply::kReset:  // a request that ResetIfScripted could not read in place
      return "close without a reply";
    case Rule::Reply::kRaw:
      return "raw reply " + std::to_string(rule.text.size()) + " bytes " + ToHex(rule.text) +
             ", then close";
  }
  return "";
}

void SimServer::Deliver(int fd, size_t number, const Rule& rule, const std::string& body) {
  if (rule.delay_ms > 0 && !Pause(rule.delay_ms)) {
    Log(number, "stopping: connection closed");
    return;
  }
  if (rule.reply == Rule::Reply::kClose || rule.reply == Rule::Reply::kReset) return;
  if (rule.reply == Rule::Reply::kRaw) {
    if (SendOnce(fd, rule.text.data(), rule.text.size()) !=
        static_cast<ssize_t>(rule.text.size())) {
      Log(number, std::string("reply not sent: ") + strerror(errno));
    }
    return;
  }
  if (rule.reply == Rule::Reply::kSilence) {
    WaitForClose(fd);
    return;
  }
  // One send for the whole frame: the client takes the length and the body in two receives.
  const std::string frame = Int32Bytes(static_cast<int32_t>(body.size())) + body;
  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = SendOnce(fd, frame.data() + sent, frame.size() - sent);
    if (n <= 0) {
      Log(number, std::string("reply not sent: ") + strerror(errno));
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

void SimServer::Serve(int fd, size_t number) {
  if (scenario_.HasReset() && ResetIfScripted(fd, number)) return;
  ParsedCommand parsed;
  if (!ReadRequest(fd, number, &parsed)) return;
  const Rule* scripted = scenario_.RuleFor(parsed.requestType);
  const Rule rule = scripted != nullptr ? *scripted : Rule{};
  std::string body;
  const std::string outcome =
      Answer(rule, parsed, &body) + (scripted != nullptr ? ScriptNote(rule) : "");
  // Logged before the answer goes out, so a client that has its reply finds the line written.
  Log(number, RequestHead(parsed) + ": " + outcome);
  if (options_.verbose && parsed.requestType == protocol::kTypeUpdateSimlockSettings &&
      rule.reply == Rule::Reply::kModem) {
    Log(number, "simlock settings now " + ToHex(parsed.payload));
  }
  Deliver(fd, number, rule, body);
}

}  // namespace rsu::sim
