// The rules every browser result passes through on the desktop side:
// sensitive form fields redacted, results stamped with their browser, and
// request ids unique across threads.

#include "browser/bridge/host_client.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace tarvo::browser {
namespace {

// Runs redaction and browser stamping over literal JSON values and compares the whole result, then
// draws request ids from several threads at once and looks for repeats. Redaction and stamping
// both edit their argument in place, so each check works on a copy and keeps the input for
// comparison or for the failure text.
TEST(BrowserResultRules, RedactsSensitiveFieldsWhereverTheyAre) {
  struct Case {
    nlohmann::json in;
    nlohmann::json out;
  };
  // Only the boolean true marks a field: the string "true" and the number 1 leave the value alone.
  // A marked object gains a null value even if it had none, and loses both default spellings. Its
  // name is replaced in the first case, where it repeats the value "pw", while "card" stays.
  const Case cases[] = {
      {{{"sensitive", true}, {"name", "pw"}, {"value", "pw"}, {"defaultValue", "x"}, {"default_value", "y"}},
       {{"sensitive", true}, {"name", "Sensitive field"}, {"value", nullptr}}},
      {{{"sensitive", true}, {"name", "card"}}, {{"sensitive", true}, {"name", "card"}, {"value", nullptr}}},
      {{{"sensitive", "true"}, {"value", "v"}}, {{"sensitive", "true"}, {"value", "v"}}},
      {{{"sensitive", 1}, {"value", "v"}}, {{"sensitive", 1}, {"value", "v"}}},
      {{{"fields", {{{"sensitive", true}, {"value", "a"}}, {{"value", "b"}}}}, {"page", {{"form", {{"sensitive", true}, {"value", "c"}}}}}},
       {{"fields", {{{"sensitive", true}, {"value", nullptr}}, {{"value", "b"}}}},
        {"page", {{"form", {{"sensitive", true}, {"value", nullptr}}}}}}},
  };
  for (const auto& c : cases) {
    nlohmann::json value = c.in;
    redact_sensitive_fields(value);
    EXPECT_EQ(value, c.out) << c.in.dump();
  }
}

TEST(BrowserResultRules, StampsTheBrowserIntoResultsAndTheirTabs) {
  nlohmann::json value = {{"provider", "x"},
                          {"tab", {{"id", "1"}}},
                          {"tabs", {{{"id", "2"}}, {{"id", "3"}, {"provider", "y"}}}}};
  nlohmann::json untouched = value;
  stamp_browser_identity(untouched, std::nullopt);
  EXPECT_EQ(untouched, value);
  // An existing provider is overwritten, at the top and in tab 3, but tabs 1 and 2 had none and
  // gain only the browser.
  stamp_browser_identity(value, "chrome");
  EXPECT_EQ(value, (nlohmann::json{{"browser", "chrome"},
                                   {"provider", "chrome"},
                                   {"tab", {{"id", "1"}, {"browser", "chrome"}}},
                                   {"tabs",
                                    {{{"id", "2"}, {"browser", "chrome"}},
                                     {{"id", "3"}, {"provider", "chrome"}, {"browser", "chrome"}}}}}));
}

TEST(BrowserResultRules, RequestIdsNeverRepeat) {
  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  // The outer vector is sized beforehand, so the captured references stay valid, and each thread
  // appends to its own list without a lock.
  for (auto& ids : seen) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 500; ++i) ids.push_back(next_request_id());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : seen) all.insert(ids.begin(), ids.end());
  // Four threads times 500 ids gives 2000; the set drops duplicates, so a single repeat would
  // leave 1999.
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_TRUE(all.begin()->starts_with("tarvo-" + std::to_string(::getpid()) + "-"));
}

}  // namespace
}  // namespace tarvo::browser
