// rild-oem-sim in-process for rsu's tests: a scenario served on a thread of its own until the
// object goes, which also closes a connection the scenario keeps silent.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "scenario.h"
#include "server.h"

namespace rsu::sim::test {

class Simulator {
 public:
  explicit Simulator(const std::string& scenario_text) {
    Scenario scenario;
    std::string error;
    EXPECT_TRUE(ParseScenario(scenario_text, &scenario, &error)) << error;
    server_ = std::make_unique<SimServer>(scenario, [](const std::string&) {});
    EXPECT_TRUE(server_->Listen(&error)) << error;
    EXPECT_EQ(0, pipe2(stop_, O_CLOEXEC));
    thread_ = std::thread([this] { server_->Run(stop_[0]); });
  }
  ~Simulator() {
    EXPECT_EQ(1, write(stop_[1], "x", 1));
    thread_.join();
    server_->Close();
    close(stop_[0]);
    close(stop_[1]);
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

 private:
  std::unique_ptr<SimServer> server_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace rsu::sim::test
