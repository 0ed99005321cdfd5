// A fake RIL daemon: a thread of the test process listening on /dev/socket/rild-oem (which the test
// main has made private). It serves connections one after another, records the exact bytes each
// one brought, and answers as the test scripted it. Tests wait for it by condition variable.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rsu::test {

// The reply frame for `body`: its int32 length (little-endian) and the body.
std::string ReplyFrame(const std::string& body);
// A request frame as the library sends it: count 1, the length, the command bytes.
std::string RequestFrame(const std::string& command);
// The command string the library sends, terminator included.
std::string Command(int slot, int code, int type, const std::string& payload = "");

// What the fake does with one connection.
struct PeerScript {
  enum class Start {
    kAfterRequest,  // read one whole request frame first (the usual case)
    kAtOnce,        // act as soon as the connection is accepted, reading nothing
  };
  enum class End {
    kWaitForClientClose,  // then wait until the client closes (records anything it sent after)
    kClose,               // close right after the reply bytes
  };
  Start start = Start::kAfterRequest;
  // Send nothing until the test calls Release() (or the client closes).
  bool hold = false;
  // Sent in order, one send each; the next piece goes only once the client has read the last one
  // whole, so the client really sees them as separate deliveries.
  std::vector<std::string> pieces;
  End end = End::kWaitForClientClose;
  // Wait until the whole request frame has arrived, read none of it and close: a close with bytes
  // unread resets the connection, so the client's receive fails with ECONNRESET.
  bool reset = false;

  // One reply frame for `body`, sent at once.
  static PeerScript Reply(const std::string& body);
  // The reply frame for `body` cut into pieces of `piece_size` bytes.
  static PeerScript ReplyInPieces(const std::string& body, size_t piece_size);
  // Raw bytes after the request, then close: for truncated or malformed replies.
  static PeerScript RawThenClose(const std::string& bytes);
  // Close as soon as the connection is accepted, before reading anything.
  static PeerScript CloseAtOnce();
  // Read the request and answer nothing; close once released (or when the client closes).
  static PeerScript Silent();
  // Read the request, wait for Release(), then answer `body`.
  static PeerScript HeldReply(const std::string& body);
  // The whole request arrives and the connection is reset (see `reset`).
  static PeerScript ResetAfterRequest();
};

struct ConnectionRecord {
  std::string received;        // every byte the client sent on this connection
  bool client_closed = false;  // the client closed its end before the fake did
};

class FakeRild {
 public:
  // Listens before returning, so a client may connect at once.
  FakeRild();
  ~FakeRild();
  FakeRild(const FakeRild&) = delete;
  FakeRild& operator=(const FakeRild&) = delete;

  // Scripts the next unscripted connection; connections beyond the script get the default.
  void Push(PeerScript script);
  // What unscripted connections get; Reply("") unless set.
  void SetDefault(PeerScript script);
  // Lets every held connection (Silent, HeldReply), now and later, go on.
  void Release();

  // Blocks until `count` connections have ended (fails the test after a generous bound) and
  // returns the records of all ended connections so far.
  std::vector<ConnectionRecord> WaitForConnections(size_t count);
  // Blocks until `count` connections have been accepted.
  void WaitForAccepted(size_t count);
  size_t accepted() const { return accepted_.load(); }

  // True when a client connected while another connection was still open.
  bool overlapped() const { return overlapped_.load(); }

  // For benchmarks and soak runs: from now on every connection, scripted or not, is answered with
  // `frame` (sent whole) once its request frame has arrived, with plain blocking calls and no
  // record kept, so a long run neither slows the peer down nor grows its memory. Clients must
  // finish their exchanges (and close) for the fake to stop. Calling it again changes the frame
  // for the connections accepted after the call.
  void ServeFast(std::string frame);
  // Connections answered by ServeFast so far.
  size_t served_fast() const { return served_fast_.load(); }

 private:
  void Run();
  void Serve(int fd, const PeerScript& script);
  PeerScript NextScript();
  // Waits until fd is readable; watches for a second client meanwhile. False when stopping.
  bool WaitReadable(int fd);
  bool ReadExactly(int fd, size_t size, std::string* record);
  // Waits until a whole request frame is queued on fd, reading none of it.
  void WaitForQueuedRequest(int fd, std::string* record);
  void DrainUntilClosed(int fd, ConnectionRecord* record, bool stop_on_release);
  bool SendWhole(int fd, const std::string& bytes);
  bool WaitUntilRead(int fd);
  void ServeFastOne(int fd, const std::string& frame);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> released_{false};
  std::atomic<size_t> accepted_{0};
  std::atomic<bool> overlapped_{false};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PeerScript> scripts_;
  PeerScript default_script_;
  std::vector<ConnectionRecord> records_;
  std::shared_ptr<const std::string> fast_frame_;  // set by ServeFast, guarded by mutex_
  bool running_ = false;  // the serving thread has started; guarded by mutex_
  std::atomic<size_t> served_fast_{0};
};

// Descriptors open in this process now.
size_t OpenDescriptorCount();

}  // namespace rsu::test
