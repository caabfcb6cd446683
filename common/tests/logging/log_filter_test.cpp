#include "common/logging/log_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tarvo::common::LogFilter;
namespace level = spdlog::level;

TEST(LogFilter, ResolvesEachTargetByItsLongestMatchingDirective) {
  struct Case {
    std::string directives;
    std::vector<std::pair<std::string, level::level_enum>> expected;
  };
  const Case cases[] = {
      {"warn,tarvo=info",
       {{"tarvo", level::info}, {"tarvo::store", level::info}, {"hyper", level::warn}, {"tarvox", level::warn}}},
      {"warn,tarvo=info,tarvo::store=debug",
       {{"tarvo::store", level::debug},
        {"tarvo::store::schema", level::debug},
        {"tarvo::storefront", level::info},
        {"tarvo::account", level::info},
        {"other", level::warn}}},
      // Order does not decide between different targets; length does.
      {"tarvo::store=error,tarvo=trace,info", {{"tarvo::store::x", level::err}, {"tarvo::x", level::trace}}},
      // The later of two directives for one target, and of two bare levels.
      {"tarvo=debug,tarvo=error,debug,off", {{"tarvo", level::err}, {"other", level::off}}},
      // Without a bare level, unnamed targets are off.
      {"tarvo::store=info", {{"tarvo::store", level::info}, {"tarvo", level::off}}},
      // A bare target means all of its lines; spaces, case and empty pieces
      // are forgiven.
      {" tarvo::kit , WARN ,, tarvo::kit::x = Off ",
       {{"tarvo::kit", level::trace}, {"tarvo::kit::x", level::off}, {"other", level::warn}}},
      {"", {{"tarvo", level::off}}},
  };
  for (const auto& c : cases) {
    const auto filter = LogFilter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives << ": " << filter.error();
    for (const auto& [target, want] : c.expected) {
      EXPECT_EQ(filter->level_for(target), want) << "\"" << c.directives << "\" for " << target;
    }
  }
}

TEST(LogFilter, RejectsDirectivesItCannotRead) {
  const char* bad[] = {"tarvo=loud", "=info", "tarvo=", "[span]=info", "tarvo=info=debug", "info,tarvo store"};
  for (const char* directives : bad) {
    const auto filter = LogFilter::parse(directives);
    EXPECT_FALSE(filter) << directives;
  }
  EXPECT_EQ(LogFilter::parse("info,tarvo=loud").error(), "invalid log directive \"tarvo=loud\"");
}

TEST(LogFilter, DefaultIsWarnWithInfoForOurTargets) {
  const auto filter = LogFilter::default_filter();
  EXPECT_EQ(filter.level_for("tarvo::file_watch"), level::info);
  EXPECT_EQ(filter.level_for("spdlog"), level::warn);
}

}  // namespace
