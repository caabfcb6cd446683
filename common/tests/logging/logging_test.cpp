#include "common/logging/logging.hpp"

#include "common/config_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace {

using tarvo::common::ConfigEnv;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Logging, LinesReachTheFileWhenTheirTargetsLevelAllows) {
  tarvo::testing::TempDir dir;
  const auto file = dir / "tarvo.log";
  // A logger made before set-up must follow the later sinks and levels.
  auto early = tarvo::common::logger("tarvo::kit::early");
  ConfigEnv::instance().reset_for_tests({{"TARVO_LOG", "warn,tarvo::kit=debug"}});
  tarvo::common::init_logging({.log_file = file});

  early->debug("early debug line");
  tarvo::common::logger("tarvo::kit::late")->trace("late trace line");
  tarvo::common::logger("tarvo::other")->info("other info line");
  tarvo::common::logger("tarvo::other")->warn("other warn line");
  tarvo::common::flush_logs();

  const std::string text = read_file(file);
  EXPECT_NE(text.find("tarvo::kit::early: early debug line"), std::string::npos) << text;
  EXPECT_NE(text.find("tarvo::other: other warn line"), std::string::npos) << text;
  EXPECT_EQ(text.find("late trace line"), std::string::npos) << text;
  EXPECT_EQ(text.find("other info line"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour codes in the file";
  ConfigEnv::instance().reset_for_tests({});
  tarvo::common::init_logging({});
}

TEST(Logging, UnreadableFilterFallsBackToTheDefault) {
  tarvo::testing::TempDir dir;
  const auto file = dir / "tarvo.log";
  ConfigEnv::instance().reset_for_tests({{"TARVO_LOG", "tarvo=chatty"}});
  tarvo::common::init_logging({.log_file = file});
  tarvo::common::logger("tarvo::kit")->info("our info line");
  tarvo::common::logger("library")->info("their info line");
  tarvo::common::flush_logs();

  const std::string text = read_file(file);
  EXPECT_NE(text.find("our info line"), std::string::npos) << text;
  EXPECT_EQ(text.find("their info line"), std::string::npos) << text;
  ConfigEnv::instance().reset_for_tests({});
  tarvo::common::init_logging({});
}

// Captures what the logging writes to standard error while `body` runs.
template <class Body>
std::string capture_stderr(const std::filesystem::path& file, Body body) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(capture, STDERR_FILENO);
  ::close(capture);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return read_file(file);
}

TEST(Logging, NoColorSwitchesColourCodesOff) {
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  };
  const Case cases[] = {{std::nullopt, true}, {"", true}, {"1", false}};
  tarvo::testing::TempDir dir;
  ConfigEnv::instance().reset_for_tests({});
  for (const auto& c : cases) {
    if (c.no_color) {
      ::setenv("NO_COLOR", c.no_color->c_str(), 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
    const std::string text = capture_stderr(dir / "stderr.txt", [] {
      tarvo::common::init_logging({});
      tarvo::common::logger("tarvo::kit")->warn("coloured or not");
      tarvo::common::flush_logs();
    });
    EXPECT_NE(text.find("tarvo::kit: coloured or not"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b') != std::string::npos, c.coloured) << c.no_color.value_or("(unset)");
  }
  ::unsetenv("NO_COLOR");
  tarvo::common::init_logging({});
}

TEST(Logging, AnAddedSinkKeepsSeeingLinesAfterTheSinksAreSetAgain) {
  auto seen = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  tarvo::common::add_log_sink(seen);
  tarvo::common::logger("tarvo::kit")->warn("before set-up");
  tarvo::common::init_logging({});
  tarvo::common::logger("tarvo::kit")->warn("after set-up");

  std::vector<std::string> payloads;
  for (const auto& message : seen->last_raw()) payloads.emplace_back(message.payload.data(), message.payload.size());
  EXPECT_EQ(payloads, (std::vector<std::string>{"before set-up", "after set-up"}));
}

}  // namespace
