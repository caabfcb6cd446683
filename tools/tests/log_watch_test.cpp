#include "tools/tarvo-harness/log_watch.hpp"

#include <spdlog/logger.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tarvo::harness::LogWatch;

TEST(LogWatch, AMessageIsTheWholeTextBeforeTheFields) {
  struct Case {
    std::string_view line;
    bool matches;
  };
  const Case cases[] = {
      {"continuous reconciler scan complete", true},
      {"continuous reconciler scan complete root=/r indexed=3 unchanged=0", true},
      {"continuous reconciler scan complete indexed=", true},
      {"continuous reconciler scan completed root=/r", false},
      {"continuous reconciler scan complete and more root=/r", false},
      {"continuous reconciler scan", false},
      {"continuous reconciler scan complete =3", false},
      {"the continuous reconciler scan complete", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvo::harness::log_line_has_message(c.line, "continuous reconciler scan complete"), c.matches)
        << c.line;
  }
}

TEST(LogWatch, EachAwaitTakesTheOldestUntakenLine) {
  LogWatch watch;
  spdlog::logger log("tarvo::test", watch.sink());
  log.info("scan complete indexed={}", 1);
  log.info("other line");
  log.info("scan complete indexed={}", 2);

  EXPECT_EQ(watch.await("scan complete", 0ms), "scan complete indexed=1");
  EXPECT_EQ(watch.await("scan complete", 0ms), "scan complete indexed=2");
  EXPECT_EQ(watch.await("scan complete", 50ms), std::nullopt);
  EXPECT_EQ(watch.await("other line", 0ms), "other line");
}

TEST(LogWatch, AwaitWakesForALineWrittenWhileItWaits) {
  LogWatch watch;
  spdlog::logger log("tarvo::test", watch.sink());
  std::thread writer([&] {
    log.info("unrelated");
    log.info("scan complete indexed={}", 3);
  });
  const auto line = watch.await("scan complete", 60s);
  writer.join();
  EXPECT_EQ(line, "scan complete indexed=3");
}

}  // namespace
