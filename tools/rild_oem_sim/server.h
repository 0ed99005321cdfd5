// The frame-serving loop of rild-oem-sim: listens on the reserved socket rild-oem and answers one
// connection after another with the simulated modem, as the scenario scripts it.
//
// Each connection carries one exchange, exactly as the library drives it: one request frame in,
// one response frame out, then the connection is closed. Anything the library would never send
// (a wrong arg count, a length out of range, a malformed command, an unknown request type) is
// refused: logged, and the connection closed without a reply.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>

#include "modem.h"
#include "peer/command_parser.h"
#include "protocol/limits.h"
#include "scenario.h"

namespace rsu::sim {

using protocol::kSocketName;
using protocol::kSocketPath;

// Receives the log lines of the server, one exchange per line (more with verbose).
using LogSink = std::function<void(const std::string& line)>;

struct ServerOptions {
  bool verbose = false;  // also the bytes of each request and the shared key
  // A client that has not sent its whole request frame by then is refused, so that one stuck
  // client cannot hold the simulator for good.
  int request_timeout_ms = 10000;
};

class SimServer {
 public:
  SimServer(const Scenario& scenario, LogSink log, ServerOptions options = {});
  ~SimServer();  // Close()
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Listens on rild-oem in the reserved namespace (/dev/socket/rild-oem). Refuses to take the
  // name from a daemon that still answers there. False with the reason in `error`.
  bool Listen(std::string* error);

  // Serves connections one after another until `stop_fd` becomes readable (its bytes are left
  // unread). Returns at once if not listening.
  void Run(int stop_fd);

  // Stops listening and removes the socket file, if it is still the one this server made.
  void Close();

  // The modem's values now; safe while Run() goes on in another thread.
  ModemValues ModemState() const;
  // Connections accepted so far.
  size_t connections() const;

 private:
  enum class Io { kOk, kClosed, kTimeout, kStopped, kError };

  // One connection: its request read, answered by the scenario's rule (or the modem), logged.
  void Serve(int fd, size_t number);
  // The reply's body for a rule (none for a close, silence or raw bytes) and what the log line
  // says of it.
  std::string Answer(const Rule& rule, const ParsedCommand& parsed, std::string* body);
  // What the rule sends, after its delay: the reply frame, raw bytes, nothing, or a wait.
  void Deliver(int fd, size_t number, const Rule& rule, const std::string& body);
  // Reads and checks one request frame; false, with the reason logged, when there is none to answer.
  bool ReadRequest(int fd, size_t number, ParsedCommand* parsed);
  // With a reset rule in the scenario: looks at the request without reading it, and when its
  // type's rule resets, logs it and returns true (the caller then closes with the request unread).
  bool ResetIfScripted(int fd, size_t number);
  Io ReadExactly(int fd, void* data, size_t size, int64_t deadline_ms, size_t* got);
  bool Pause(int delay_ms);
  void WaitForClose(int fd);
  void Log(size_t number, const std::string& text);

  const Scenario scenario_;
  const LogSink log_;
  const ServerOptions options_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;

  mutable std::mutex mutex_;  // guards modem_ and connections_
  SimulatedModem modem_;
  size_t connections_ = 0;
};

}  // namespace rsu::sim
