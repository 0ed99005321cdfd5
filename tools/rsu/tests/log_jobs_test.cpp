// rsu log's sources and workers: a source named twice is read once, each source keeps its own
// counts, the waiting output of any number of sources holds a bounded number of descriptors, a
// temporary folder that cannot take it is said with its errno (exit 73), and a trace rsu log
// wrote into a folder is no input of the next run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "capture_builder.h"
#include "json_output_keeper.h"
#include "log/log_command.h"
#include "log_run.h"
#include "log/report.h"
#include "log/sources.h"
#include "trace_check.h"

namespace rsu::log::test {
namespace {




// TMPDIR for one scope.
class Tmpdir {
 public:
  explicit Tmpdir(const std::string& value) {
    const char* saved = getenv("TMPDIR");
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~Tmpdir() {
    if (had_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  Tmpdir(const Tmpdir&) = delete;
  Tmpdir& operator=(const Tmpdir&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

std::string Exchanges(int count, int pid) {
  std::string text;
  for (int i = 0; i < count; ++i) text += Lines(pid + i, pid + i, 30 * i, ApiVersion());
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Every way of naming one source twice reads it once, with a warning, and gives the output of
// naming it once; on one worker or four alike.
TEST(RsuLogJobs, ASourceNamedTwiceIsReadOnce) {
  TempDir dir;
  const std::string a = dir.Write("a.txt", Exchanges(2, 100));
  const std::string b = dir.Write("b.txt", Exchanges(3, 200));
  ASSERT_EQ(0, link(a.c_str(), (dir.path() + "/hard").c_str()));  // a folder's file, not .txt
  const std::string sub = dir.path() + "/sub";
  ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
  const std::string c = sub + "/c.txt";
  std::ofstream(c) << Exchanges(1, 300);
  const std::string stdin_text = Exchanges(4, 400);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> once;  // the same sources, each named once
    std::string warning;
  };
  const Case cases[] = {
      {{a, a}, {a}, a + " is named more than once: read once"},
      {{a, b, a}, {a, b}, a + " is named more than once: read once"},
      {{a, dir.path() + "/./a.txt"}, {a}, "/./a.txt is the same file as " + a},
      {{a, dir.path() + "/hard"}, {a}, "/hard is the same file as " + a},
      {{sub, c}, {sub}, c + " is named more than once"},
      {{"-", "-"}, {"-"}, "standard input is named more than once: read once"},
      {{"-", b, "-"}, {"-", b}, "standard input is named more than once: read once"},
  };
  for (const Case& test : cases) {
    for (const char* jobs : {"1", "4"}) {
      for (const bool json : {false, true}) {
        std::vector<std::string> args = test.args;
        std::vector<std::string> once = test.once;
        for (std::vector<std::string>* list : {&args, &once}) {
          list->insert(list->end(), {"-j", jobs});
          if (json) list->push_back("--json");
        }
        SCOPED_TRACE(args[0] + " " + args[1] + " -j " + jobs + (json ? " --json" : ""));
        const Ran twice = RunCommand(args, stdin_text);
        const Ran single = RunCommand(once, stdin_text);
        EXPECT_NE(std::string::npos, twice.err.find("rsu: warning: ")) << twice.err;
        EXPECT_NE(std::string::npos, twice.err.find(test.warning)) << twice.err;
        EXPECT_EQ(single.out, twice.out);
        EXPECT_EQ(single.exit_code, twice.exit_code);
      }
    }
  }
}

// Two sources of one name (a file called "standard input" beside standard input, say) keep a row
// each in the summary, with their own counts, not the sum under each.
TEST(RsuLogJobs, EachSourceKeepsItsOwnCounts) {
  Summary summary;
  for (const size_t exchanges : {size_t{2}, size_t{5}}) {
    Summary one;
    for (size_t i = 0; i < exchanges; ++i) {
      Exchange e;
      e.number = i + 1;
      e.source = "same";
      e.complete = true;
      e.result = 0;
      e.result_name = "OK";
      one.Add(e);
    }
    SourceCounts counts;
    counts.name = "same";
    one.AddSource(counts);
    summary.Merge(one);
  }
  const std::string text = summary.Format();
  EXPECT_NE(std::string::npos, text.find("  same: 2 exchanges, 0 failed, 0 incomplete\n  same: 5 "
                                         "exchanges, 0 failed, 0 incomplete\n"))
      << text;
  const Json::Value sources = summary.ToJson()["sources"];
  ASSERT_EQ(2u, sources.size());
  EXPECT_EQ(2u, sources[0]["exchanges"].asUInt());
  EXPECT_EQ(5u, sources[1]["exchanges"].asUInt());
}

// Standard input whose bytes come only once a file in a folder has been read and closed: the
// first source of a run is still open while all those after it finish and wait.
class GatedInput : public std::streambuf {
 public:
  GatedInput(std::string text, const std::string& folder, std::string last)
      : text_(std::move(text)), last_(std::move(last)), inotify_(inotify_init1(IN_CLOEXEC)) {
    if (inotify_ >= 0) (void)inotify_add_watch(inotify_, folder.c_str(), IN_CLOSE_NOWRITE);
  }
  ~GatedInput() override {
    if (inotify_ >= 0) close(inotify_);
  }
  GatedInput(const GatedInput&) = delete;
  GatedInput& operator=(const GatedInput&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() != nullptr) return traits_type::eof();
    WaitForLast();
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return text_.empty() ? traits_type::eof() : traits_type::to_int_type(text_[0]);
  }

 private:
  // Until `last_` is closed after a read; a minute at most, so that no fault hangs the test.
  void WaitForLast() {
    alignas(inotify_event) char events[4096];
    for (int round = 0; round < 600 && inotify_ >= 0; ++round) {
      pollfd ready = {inotify_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = read(inotify_, events, sizeof(events));
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && last_ == event->name) return;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  std::string text_;
  std::string last_;
  int inotify_;
};

// The first source (standard input) is held open until every other has been read: their output
// waits, and holds no descriptor each, so a low limit on descriptors is no limit on the sources.
TEST(RsuLogJobs, WaitingSourcesHoldNoDescriptorEach) {
  TempDir dir;
  constexpr int kSources = 300;
  for (int i = 0; i < kSources; ++i) dir.Write("s" + std::to_string(1000 + i), Exchanges(1, 5000));
  struct rlimit saved = {};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  for (const char* jobs : {"2", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    GatedInput gate(Exchanges(3, 100), dir.path(), "s" + std::to_string(1000 + kSources - 1));
    std::istream in(&gate);
    std::ostringstream out;
    std::ostringstream err;
    // Room for what the test process holds and a few per worker, far fewer than the sources.
    struct rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    const int code = RunLog({"-", dir.path(), "-j", jobs, "--trace", dir.path() + ".json"}, in,
                            out, err);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    EXPECT_EQ(kExitAllCompleted, code) << err.str();
    EXPECT_EQ("", err.str());
    EXPECT_EQ(size_t{kSources + 3}, Count(out.str(), " -> 2 OK")) << out.str().substr(0, 2000);
    EXPECT_EQ(0u, out.str().find("standard input: #1 ")) << out.str().substr(0, 2000);
    unlink((dir.path() + ".json").c_str());
  }
}

// A TMPDIR that cannot take the waiting output: said before anything is read or written, with
// the folder and its errno, exit 73, and no trace file left; one worker needs no TMPDIR.
TEST(RsuLogJobs, ATmpdirThatRefusesTheWaitingOutputIsAnError) {
  TempDir dir;
  dir.Write("a.txt", Exchanges(2, 100));
  dir.Write("b.txt", Exchanges(3, 200));
  const std::string file = dir.path() + ".file";
  std::ofstream(file) << "not a folder";
  const std::string trace = dir.path() + ".trace.json";
  const struct {
    std::string tmpdir;
    const char* why;
  } cases[] = {{dir.path() + "/none", "No such file or directory"}, {file, "Not a directory"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.tmpdir);
    const Tmpdir tmpdir(test.tmpdir);
    for (const bool with_trace : {false, true}) {
      std::vector<std::string> args = {dir.path(), "-j", "2", "--json"};
      if (with_trace) args.insert(args.end(), {"--trace", trace});
      const Ran ran = RunCommand(args);
      EXPECT_EQ(kExitCannotCreate, ran.exit_code);
      EXPECT_EQ(0u, ran.err.find("rsu: cannot make a temporary file in " + test.tmpdir +
                                 " (TMPDIR): " + test.why + "; with -j 2"))
          << ran.err;
      const Json::Value error = ParseJson(ran.out);
      EXPECT_EQ("temporary", error["error"].asString());
      EXPECT_EQ(kExitCannotCreate, error["exit_code"].asInt());
      EXPECT_NE(0, access(trace.c_str(), F_OK)) << "the trace was made";
    }
    const Ran serial = RunCommand({dir.path(), "-j", "1"});
    EXPECT_EQ(kExitAllCompleted, serial.exit_code) << serial.err;
  }
  unlink(file.c_str());
}

// `rsu log DIR --trace DIR/trace.json` twice: the first run's trace is no input of the second,
// known by what it holds; a file that only has the name is still an input, and refused.
TEST(RsuLogJobs, ATraceWrittenIntoTheFolderIsNoInput) {
  TempDir dir;
  dir.Write("a.txt", Exchanges(2, 100));
  const std::string trace = dir.path() + "/trace.json";
  const Ran first = RunCommand({dir.path(), "--trace", trace});
  ASSERT_EQ(kExitAllCompleted, first.exit_code) << first.err;
  const std::string written = ReadFile(trace);
  EXPECT_TRUE(IsTraceOfRsuLog(trace));
  const Ran second = RunCommand({dir.path(), "--trace", trace});
  EXPECT_EQ(kExitAllCompleted, second.exit_code) << second.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_NE(std::string::npos,
            second.err.find(trace + " is a trace that rsu log wrote, not a capture: skipped"))
      << second.err;
  EXPECT_EQ(written, ReadFile(trace));
  // Not a trace of rsu log: another program's, or one cut short.
  for (const std::string& other :
       {std::string("{\"traceEvents\":[\n]}\n"), written.substr(0, written.size() - 2),
        Exchanges(1, 900)}) {
    dir.Write("trace.json", other);
    EXPECT_FALSE(IsTraceOfRsuLog(trace));
    const Ran ran = RunCommand({dir.path(), "--trace", trace});
    EXPECT_EQ(kExitUsage, ran.exit_code);
    EXPECT_NE(std::string::npos, ran.err.find("the trace would replace the capture")) << ran.err;
  }
}

}  // namespace
}  // namespace rsu::log::test
