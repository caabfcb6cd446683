/*
 * Checks which expected states a caller may attach to an indexed action: an object of value,
 * enabled and nativeName, with the right types and within a size budget. Each case is read once
 * and must either come back unchanged or fail with its exact message.
 */
#include "cua/service/observation/indexed_verification.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua::service {
namespace {

TEST(IndexedExpectation, ReaderAcceptsExactFieldsOnly) {
  const std::string only = "indexed expectation supports exact value, enabled, or nativeName fields only";
  struct Case {
    const char* name;
    nlohmann::json expected;
    std::string error;  // empty: accepted
  };
  // The size limit is on the serialised object, not on the text alone: 4084 characters and 12
  // bytes around them make exactly 4096, which still passes.
  const Case cases[] = {
      {"all three", {{"enabled", true}, {"nativeName", "OK"}, {"value", "5"}}, ""},
      {"number value", {{"value", 5}}, ""},
      {"absent", nullptr, "indexed expectation must be an object"},
      {"array", nlohmann::json::array({1}), "indexed expectation must be an object"},
      {"empty", nlohmann::json::object(), only},
      {"null value", {{"value", nullptr}}, only},
      {"enabled as text", {{"enabled", "true"}}, only},
      {"unknown member", {{"label", "x"}}, only},
      {"long value", {{"value", std::string(5000, 'a')}}, "indexed expectation exceeds field budget"},
      // {"value":"…"} is 12 bytes around the text.
      {"exactly the budget", {{"value", std::string(4096 - 12, 'a')}}, ""},
      {"one byte over", {{"value", std::string(4096 - 11, 'a')}}, "indexed expectation exceeds field budget"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_indexed_expectation(c.expected);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(read->object(), c.expected);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // The echo keeps the number's kind.
  EXPECT_EQ(read_indexed_expectation(nlohmann::json::parse(R"({"value":5.0})"))->object().dump(), R"({"value":5.0})");
  // Compared as text, because the JSON library's equality treats 5 and 5.0 as equal and would miss
  // a change of kind.
  EXPECT_EQ(read_indexed_expectation(nlohmann::json::parse(R"({"value":5})"))->object().dump(), R"({"value":5})");
}

}  // namespace
}  // namespace tarvo::cua::service
