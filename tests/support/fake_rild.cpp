/*
 * Plays the daemon's side of the socket exchange on its own thread. Run accepts a client, takes a
 * script and hands both to Serve, which reads, holds, sends and closes as told before Run accepts
 * again. Tests reach that thread through mutex_, which guards scripts and records, through
 * changed_, and through a wake pipe that interrupts its polls. A flag such as stopping_ or
 * released_ is set before its byte is written, so whoever reads the byte sees the flag. ServeFast
 * switches to blocking calls that use neither scripts nor records.
 */
#include "fake_rild.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "protocol/limits.h"
#include "ril_client_adaptor/command.h"

namespace rsu::test {
namespace {

using rsu::protocol::kSocketPath;
constexpr auto kWaitBound = std::chrono::seconds(60);
// Requests longer than this are not what the library sends: the fake stops reading them.
constexpr int32_t kLongestRequest = 1 << 16;

std::string Int32Bytes(int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// True once the client has closed (or shut down) its end of fd.
bool HungUp(int fd) {
  pollfd p = {fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::string ReplyFrame(const std::string& body) {
  return Int32Bytes(static_cast<int32_t>(body.size())) + body;
}

std::string RequestFrame(const std::string& command) {
  // Integers are copied in host byte order: on a little-endian host the command "ab" becomes 01 00
  // 00 00 02 00 00 00 61 62.
  return Int32Bytes(1) + Int32Bytes(static_cast<int32_t>(command.size())) + command;
}

std::string Command(int slot, int code, int type, const std::string& payload) {
  const int64_t length = CommandLength(static_cast<int64_t>(payload.size()));
  std::string out(static_cast<size_t>(length), '\0');
  BuildCommand(slot, code, type, reinterpret_cast<const uint8_t*>(payload.data()),
               static_cast<int64_t>(payload.size()), out.data());
  return out;
}

PeerScript PeerScript::Reply(const std::string& body) {
  PeerScript script;
  script.pieces = {ReplyFrame(body)};
  return script;
}

PeerScript PeerScript::ReplyInPieces(const std::string& body, size_t piece_size) {
  PeerScript script;
  const std::string frame = ReplyFrame(body);
  // The cut runs over the length field too: a 5-byte body makes a 9-byte frame, and piece_size 4
  // gives pieces of 4, 4 and 1 bytes. piece_size must be above zero, or the loop never advances.
  for (size_t at = 0; at < frame.size(); at += piece_size) {
    script.pieces.push_back(frame.substr(at, piece_size));
  }
  return script;
}

PeerScript PeerScript::RawThenClose(const std::string& bytes) {
  PeerScript script;
  if (!bytes.empty()) script.pieces = {bytes};
  script.end = End::kClose;
  return script;
}

PeerScript PeerScript::CloseAtOnce() {
  PeerScript script;
  script.start = Start::kAtOnce;
  script.end = End::kClose;
  return script;
}

PeerScript PeerScript::Silent() {
  PeerScript script;
  script.hold = true;
  script.end = End::kClose;
  return script;
}

PeerScript PeerScript::HeldReply(const std::string& body) {
  PeerScript script = Reply(body);
  script.hold = true;
  return script;
}

PeerScript PeerScript::ResetAfterRequest() {
  PeerScript script;
  script.start = Start::kAtOnce;
  script.reset = true;
  script.end = End::kClose;
  return script;
}

FakeRild::FakeRild() : default_script_(PeerScript::Reply("")) {
  // A socket file left on this path would make bind fail with EADDRINUSE.
  unlink(kSocketPath);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, kSocketPath, sizeof(addr.sun_path) - 1);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 64) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "fake rild-oem cannot listen on " << kSocketPath << ": " << strerror(errno);
    return;
  }
  thread_ = std::thread(&FakeRild::Run, this);
  // The thread's start-up is over before a test takes its count of open descriptors: under UBSan
  // the thread's first call checks a dynamic type, and that check opens and closes a pipe.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return running_; });
}

FakeRild::~FakeRild() {
  stopping_ = true;
  if (wake_[1] >= 0) {
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
  }
  // The join comes before the closes, so the thread never polls a descriptor that is already
  // closed or reused. The checks cover a constructor that returned early.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
  unlink(kSocketPath);
}

void FakeRild::Push(PeerScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back(std::move(script));
}

void FakeRild::SetDefault(PeerScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_script_ = std::move(script);
}

void FakeRild::ServeFast(std::string frame) {
  // Run holds its own reference while it sends, so a later call can replace the frame without
  // freeing the one in use.
  auto shared = std::make_shared<const std::string>(std::move(frame));
  std::lock_guard<std::mutex> lock(mutex_);
  fast_frame_ = std::move(shared);
}

void FakeRild::Release() {
  released_ = true;
  char byte = 0;
  (void)!write(wake_[1], &byte, 1);
}

std::vector<ConnectionRecord> FakeRild::WaitForConnections(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, kWaitBound, [&] { return records_.size() >= count; })) {
    ADD_FAILURE() << "fake rild-oem saw " << records_.size() << " connections end, expected "
                  << count;
  }
  // A timeout only marks the test as failed, so the result can hold fewer than count entries.
  return records_;
}

void FakeRild::WaitForAccepted(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, kWaitBound, [&] { return accepted_.load() >= count; })) {
    ADD_FAILURE() << "fake rild-oem accepted " << accepted_.load() << ", expected " << count;
  }
}

PeerScript FakeRild::NextScript() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (scripts_.empty()) return default_script_;
  PeerScript script = std::move(scripts_.front());
  scripts_.pop_front();
  return script;
}

void FakeRild::Run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
  }
  changed_.notify_all();
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_) return;
    if (fds[1].revents & POLLIN) {
      char byte;
      (void)!read(wake_[0], &byte, 1);
    }
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::shared_ptr<const std::string> fast_frame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fast_frame = fast_frame_;
    }
    if (fast_frame) {
      ServeFastOne(fd, *fast_frame);
      continue;
    }
    const PeerScript script = NextScript();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Raised under the mutex, although atomic, so that WaitForAccepted cannot miss the change
      // between testing its condition and going to sleep. It precedes Serve, so a test can act on
      // a held connection.
      ++accepted_;
    }
    changed_.notify_all();
    Serve(fd, script);
  }
}

bool FakeRild::WaitReadable(int fd) {
  for (;;) {
    pollfd fds[3] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    // Once a second client is seen, stop watching the listener (it stays readable).
    const nfds_t count = overlapped_ ? 2 : 3;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A waiting client counts only while this one has not hung up, asked after the listener was
    // seen readable: a client that closes and at once connects again (exchange after exchange)
    // is no overlap, although both events may show in the same poll.
    if (count == 3 && (fds[2].revents & POLLIN) && !HungUp(fd)) overlapped_ = true;
    if (fds[1].revents & POLLIN) {
      char byte;
      (void)!read(wake_[0], &byte, 1);
      if (stopping_) return false;
      // A release: let the caller look at released_.
      if (released_) return true;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return true;
  }
}

bool FakeRild::ReadExactly(int fd, size_t size, std::string* record) {
  size_t got = 0;
  char buffer[4096];
  while (got < size) {
    if (!WaitReadable(fd)) return false;
    // WaitReadable also returns true for a release, when fd may hold no data, so this read must
    // not block. The min leaves bytes beyond the requested size in the socket for the next read.
    const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), size - got), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    record->append(buffer, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  return true;
}

void FakeRild::WaitForQueuedRequest(int fd, std::string* record) {
  std::string peeked(kLongestRequest, '\0');
  for (;;) {
    if (!WaitReadable(fd)) return;
    // Peeked bytes stay queued, so each pass sees the request from its start and poll keeps
    // reporting fd readable; the sleep below keeps the loop from spinning.
    const ssize_t n = recv(fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    int32_t length = -1;
    if (n >= 8) memcpy(&length, peeked.data() + 4, sizeof(length));
    // The length sits in bytes 4 to 7. For a 20-byte command the wait ends at n = 28; a negative
    // length ends it once the header is there, since it gives no frame end to wait for.
    if (n >= 8 && (length < 0 || n >= 8 + static_cast<ssize_t>(length))) {
      record->assign(peeked.data(), static_cast<size_t>(n));
      return;
    }
    // Part of the frame: the rest follows at once.
    usleep(1000);
  }
}

void FakeRild::DrainUntilClosed(int fd, ConnectionRecord* record, bool stop_on_release) {
  char buffer[4096];
  for (;;) {
    // Checked before waiting because the wake byte of an earlier Release may already have been
    // read, and no second one would come. The check after the wait catches a release that arrives
    // meanwhile.
    if (stop_on_release && released_) return;
    if (!WaitReadable(fd)) return;
    if (stop_on_release && released_) return;
    const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // Zero is an orderly close; ECONNRESET is what remains when the client closes with bytes
      // unread. Other errors do not count as the client closing.
      record->client_closed = (n == 0 || errno == ECONNRESET);
      return;
    }
    record->received.append(buffer, static_cast<size_t>(n));
  }
}

bool FakeRild::SendWhole(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part of the bytes. MSG_NOSIGNAL turns a departed client into an error
    // here instead of a SIGPIPE that could end the test process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The client has read everything sent so far when nothing waits in its receive queue.
bool FakeRild::WaitUntilRead(int fd) {
  for (;;) {
    int unread = 0;
    if (ioctl(fd, SIOCOUTQ, &unread) != 0) return false;
    if (unread == 0) return true;
    if (stopping_) return false;
    pollfd hangup = {fd, POLLRDHUP, 0};
    if (poll(&hangup, 1, 1) > 0 && (hangup.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      return false;  // the client went away without reading
    }
  }
}

void FakeRild::ServeFastOne(int fd, const std::string& frame) {
  char buffer[4096];
  int32_t header[2];
  // With MSG_WAITALL a short result means the client left or the receive failed. The count in
  // header[0] is not checked. Once alive is false, the reply and the final drain are skipped.
  bool alive = recv(fd, header, sizeof(header), MSG_WAITALL) == sizeof(header) && header[1] >= 0 &&
               header[1] <= kLongestRequest;
  for (size_t left = alive ? static_cast<size_t>(header[1]) : 0; alive && left > 0;) {
    const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), left), MSG_WAITALL);
    alive = n > 0;
    if (alive) left -= static_cast<size_t>(n);
  }
  if (alive) alive = SendWhole(fd, frame);
  // The client closes once it has the reply; anything it sends before that is dropped.
  while (alive && recv(fd, buffer, sizeof(buffer), 0) > 0) {
  }
  close(fd);
  ++served_fast_;
}

void FakeRild::Serve(int fd, const PeerScript& script) {
  ConnectionRecord record;
  // True while the rest of the script may still run. A failed step clears it, which skips the
  // remaining steps but not the close and the record.
  bool alive = true;
  if (script.start == PeerScript::Start::kAfterRequest) {
    // A request frame: count, length, then that many command bytes.
    alive = ReadExactly(fd, 8, &record.received);
    if (alive) {
      int32_t length;
      // Offset 4 skips the count. A length out of range ends the script with only the 8 header
      // bytes recorded.
      memcpy(&length, record.received.data() + 4, sizeof(length));
      alive = length >= 0 && length <= kLongestRequest &&
              ReadExactly(fd, static_cast<size_t>(length), &record.received);
    }
  }
  if (script.reset) {
    WaitForQueuedRequest(fd, &record.received);
    // Skips the hold, the pieces and the final drain, so nothing reads the queued bytes before the
    // close that must find them unread.
    alive = false;
  }
  if (alive && script.hold) {
    DrainUntilClosed(fd, &record, /*stop_on_release=*/true);
    alive = !record.client_closed;
  }
  for (size_t i = 0; alive && i < script.pieces.size(); ++i) {
    alive = SendWhole(fd, script.pieces[i]);
    // The last piece needs no wait, since no further send could run together with it.
    if (alive && i + 1 < script.pieces.size()) alive = WaitUntilRead(fd);
  }
  switch (script.end) {
    case PeerScript::End::kClose:
      break;
    case PeerScript::End::kWaitForClientClose:
      if (alive) DrainUntilClosed(fd, &record, false);
      break;
  }
  // Closed before the record is published, so once WaitForConnections counts a connection, its
  // descriptor on this side no longer shows in OpenDescriptorCount.
  close(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
  }
  changed_.notify_all();
}

size_t OpenDescriptorCount() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and "..", which are not descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

}  // namespace rsu::test
