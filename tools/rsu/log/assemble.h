// Assembling the library's lines into exchanges, in one pass: each line is matched against the
// library's own catalogue of log lines (protocol/log_lines.h) and added to the open exchange of
// its process and thread that it can follow. An exchange is handed out as soon as it is closed
// and nothing that it waits for can still come (its exit line after "executeRequest: ret:", a
// denial just after a failed connect, the end of the exchange that held the lock it gave up on).
// What is kept is bounded by what is open: the exchanges not yet handed out, and the denials and
// process events that an open exchange can still use.
#pragma once

#include <stddef.h>

#include <functional>
#include <memory>

#include "log/capture.h"
#include "log/denials.h"
#include "log/exchanges.h"

namespace rsu::log {

class Assembler : public CaptureSink {
 public:
  // Called once for each exchange, in the order they are settled; `exchange` is the caller's to
  // keep or drop. It is settled: its facts and its outcome (diagnose.h's Conclude) are filled in.
  using OnExchange = std::function<void(Exchange&& exchange)>;

  // `index`: a first pass's denials and process events over the same input (denials.h), which
  // then explain a failed connect from anywhere in it; null for a stream, which has only the
  // window of lines that denials.h states.
  explicit Assembler(OnExchange on_exchange, const DenialIndex* index = nullptr);
  Assembler(const Assembler&) = delete;
  Assembler& operator=(const Assembler&) = delete;
  ~Assembler() override;

  // A line of the library's tags, or a line without a tag. Lines must come in input order.
  void OnLibrary(const Record& record) override;
  // An SELinux denial (kept while it can still explain a failed connect: denials.h).
  void OnDenial(const Record& record) override;
  // A process died or was started anew: its open exchanges end here without their last lines.
  void OnProcessEvent(const Record& record, int pid, bool died) override;
  // A line in no logcat format: an exchange whose lines stop before it is said to be cut where
  // the capture is damaged.
  void OnUnparsed(size_t line) override;
  // The end of the input: exchanges still open are handed out as incomplete.
  void Finish();

  size_t library_lines() const;  // library lines in exchanges
  size_t outside_lines() const;  // library lines that belong to no exchange
  size_t other_tags() const;     // lines without a tag that are not the library's
  size_t open_exchanges() const;  // open or waiting to be handed out

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rsu::log
