/*
 * Runs the logging set-up for real and reads what comes out of a file, a pseudo-terminal and a
 * sink in memory. Filters are placed in ConfigEnv before init_logging is called, and output is
 * flushed before it is read. The logging set-up, ConfigEnv and NO_COLOR are shared by the whole
 * process, so the tests that change the filter or the colour setting put the defaults back at
 * their end.
 */
#include "common/logging/logging.hpp"

#include "common/config_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarvo::common::ConfigEnv;

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, so a missing log shows up as a missing
  // line in the checks.
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Logging, LinesReachTheFileWhenTheirTargetsLevelAllows) {
  tarvo::testing::TempDir dir;
  const auto file = dir / "tarvo.log";
  // A logger made before set-up must follow the later sinks and levels.
  auto early = tarvo::common::logger("tarvo::kit::early");
  // Debug and above pass for tarvo::kit and what lies under it, warn and above for the rest. So of
  // the four lines below, the trace and the info line must be dropped.
  ConfigEnv::instance().reset_for_tests({{"TARVO_LOG", "warn,tarvo::kit=debug"}});
  tarvo::common::init_logging({.log_file = file});

  early->debug("early debug line");
  tarvo::common::logger("tarvo::kit::late")->trace("late trace line");
  tarvo::common::logger("tarvo::other")->info("other info line");
  tarvo::common::logger("tarvo::other")->warn("other warn line");
  // Without the flush, a line still in a buffer could be mistaken for a dropped one.
  tarvo::common::flush_logs();

  const std::string text = read_file(file);
  EXPECT_NE(text.find("tarvo::kit::early: early debug line"), std::string::npos) << text;
  EXPECT_NE(text.find("tarvo::other: other warn line"), std::string::npos) << text;
  EXPECT_EQ(text.find("late trace line"), std::string::npos) << text;
  EXPECT_EQ(text.find("other info line"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour codes in the file";
  // The next test must not inherit this filter, nor a log file in a directory about to be removed.
  ConfigEnv::instance().reset_for_tests({});
  tarvo::common::init_logging({});
}

TEST(Logging, UnreadableFilterFallsBackToTheDefault) {
  tarvo::testing::TempDir dir;
  const auto file = dir / "tarvo.log";
  // "chatty" is no level, so the whole filter is unreadable. The default then applies: info for
  // tarvo targets, warn for others, which drops the library's info line.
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

// Runs `body` with standard error on `fd`.
template <class Body>
void with_stderr_on(int fd, Body body) {
  // Text buffered earlier belongs to the old standard error and must leave before the descriptor
  // is switched; the flush after the body does the same for the body's text.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
}

// What the terminal at `master` shows, read until it holds `text` or five
// seconds have passed.
std::string read_terminal(int master, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string shown;
  while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{.fd = master, .events = POLLIN, .revents = 0};
    // A timeout or an interrupted wait goes back to the loop's test, so the deadline is looked at
    // about every 100 ms.
    if (::poll(&readable, 1, 100) != 1) continue;
    char buffer[512];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    // On Linux, reading a drained master whose other side is closed fails with EIO, so a missing
    // line ends the loop here without the full wait.
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  return shown;
}

// Colour codes reach a terminal unless NO_COLOR is set, and never a file.
TEST(Logging, ColourCodesOnlyReachATerminal) {
  struct Case {
    // Unset and empty are separate cases: an empty NO_COLOR must leave colours on, and only "1"
    // turns them off.
    std::optional<std::string> no_color;
    bool terminal;
    bool coloured;
  };
  const Case cases[] = {{std::nullopt, true, true}, {"", true, true},       {"1", true, false},
                        {std::nullopt, false, false}, {"", false, false}};
  // Searched for as one piece even in coloured output, so colour codes may not fall between the
  // target and the message.
  constexpr std::string_view kLine = "tarvo::kit: coloured or not";
  tarvo::testing::TempDir dir;
  ConfigEnv::instance().reset_for_tests({});
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.no_color.value_or("(unset)") << (c.terminal ? " terminal" : " file"));
    if (c.no_color) {
      ::setenv("NO_COLOR", c.no_color->c_str(), 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
    // Stays -1 in the file cases, which is how the close further down knows there is no master.
    int master = -1;
    int target = -1;
    if (c.terminal) {
      ASSERT_EQ(::openpty(&master, &target, nullptr, nullptr, nullptr), 0);
    } else {
      target = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(target, 0);
    }
    // Set-up runs inside, with standard error already replaced, so that its choice of colour is
    // made for this target and not for the test's own terminal.
    with_stderr_on(target, [] {
      tarvo::common::init_logging({});
      tarvo::common::logger("tarvo::kit")->warn("coloured or not");
      tarvo::common::flush_logs();
    });
    ::close(target);
    const std::string text = c.terminal ? read_terminal(master, kLine) : read_file(dir / "stderr.txt");
    if (master >= 0) ::close(master);
    EXPECT_NE(text.find(kLine), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b') != std::string::npos, c.coloured) << text;
  }
  ::unsetenv("NO_COLOR");
  tarvo::common::init_logging({});
}

TEST(Logging, AnAddedSinkKeepsSeeingLinesAfterTheSinksAreSetAgain) {
  // Room for eight messages, so neither of the two lines is pushed out.
  auto seen = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  tarvo::common::add_log_sink(seen);
  tarvo::common::logger("tarvo::kit")->warn("before set-up");
  tarvo::common::init_logging({});
  tarvo::common::logger("tarvo::kit")->warn("after set-up");

  std::vector<std::string> payloads;
  // A payload is a view with a length, not a terminated string, so it is copied by size.
  for (const auto& message : seen->last_raw()) payloads.emplace_back(message.payload.data(), message.payload.size());
  // Exact equality also catches a sink attached twice, which would hold the second line two times.
  EXPECT_EQ(payloads, (std::vector<std::string>{"before set-up", "after set-up"}));
}

}  // namespace
