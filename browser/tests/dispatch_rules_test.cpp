// The dispatcher's rules that need no browser: the request budget, the
// method of each browser tool action, the two address checks and the stamp
// that qualifies tab ids with their instance.

#include "browser/bridge/browser_dispatch.hpp"

#include <gtest/gtest.h>

namespace tarvo::browser {
namespace {

using nlohmann::json;

// A usable timeout is held between 100 and 60000 ms and gets 1000 ms on top: 50 becomes 100 and
// gives 1100, 2500 gives 3500, and 100000 becomes 60000 and gives 61000. Anything unusable gives
// 26000.
TEST(DispatchRules, TheBudgetComesFromAUsableTimeout) {
  struct Case {
    json params;
    std::int64_t budget_ms;
  };
  // The largest unsigned 64-bit number must land on the upper bound; read as a signed one it would
  // be -1 and count as unusable. Negative numbers, fractions, strings and parameters that are not
  // an object all get the default.
  const std::vector<Case> cases = {
      {{{"timeout_ms", 0}}, 1'100},         {{{"timeout_ms", 50}}, 1'100},   {{{"timeout_ms", 100}}, 1'100},
      {{{"timeout_ms", 2'500}}, 3'500},     {{{"timeout_ms", 100000}}, 61'000},
      {{{"timeout_ms", 18446744073709551615ull}}, 61'000},
      {{{"timeout_ms", -5}}, 26'000},       {{{"timeout_ms", 2.5}}, 26'000}, {{{"timeout_ms", "300"}}, 26'000},
      {json::object(), 26'000},             {json::array({1}), 26'000},
  };
  for (const Case& c : cases) EXPECT_EQ(request_budget_ms(c.params), c.budget_ms) << c.params.dump();
}

TEST(DispatchRules, EachActionHasItsMethod) {
  // Names are matched by exact case, and one that is not listed gets the tab prefix unchanged, as
  // Ping does. close_tab is the exception among the tab actions, with a method name of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ping", "browser.ping"},         {"list_tabs", "browser.list_tabs"},   {"stop_session", "browser.stop_session"},
      {"open_tab", "browser.open_tab"}, {"download", "browser.download"},     {"download_status", "browser.download_status"},
      {"navigate", "tab.navigate"},     {"close_tab", "tab.close"},           {"click", "tab.click"},
      {"Ping", "tab.Ping"},
  };
  for (const auto& [action, method] : cases) EXPECT_EQ(browser_action_method(action), method) << action;
}

TEST(DispatchRules, AddressesAreCheckedBeforeSending) {
  const std::string navigation = "browser protocol error: navigation URL must use http://, https://, or about:blank";
  const std::string invalid = "browser protocol error: download URL is missing or invalid";
  const std::string not_http = "browser protocol error: download URL must resolve to HTTP(S)";
  struct Case {
    json url;  // null: no "url"
    std::optional<std::string> navigate;
    std::optional<std::string> download;
  };
  // The two checks differ on purpose-made inputs: a relative path passes only for a download,
  // about:blank only for navigation. Control characters, here 0x01 and U+0085 in its two UTF-8
  // bytes, fail only the download check. Surrounding spaces and the case of the scheme don't
  // matter.
  const std::vector<Case> cases = {
      {"HTTPS://EXAMPLE.ORG", std::nullopt, std::nullopt},
      {"HTTP://127.0.0.1:8080/Report.PDF", std::nullopt, std::nullopt},
      {" hTtPs://example.org/a", std::nullopt, std::nullopt},
      {"HTTPX://example.org/a", navigation, not_http},
      {"FILE:///etc/passwd", navigation, not_http},
      {" about:blank ", std::nullopt, not_http},
      {"https://example.org/a.pdf", std::nullopt, std::nullopt},
      {"files/report.pdf", navigation, std::nullopt},
      {"ftp://example.org", navigation, not_http},
      {"file:///etc/passwd", navigation, not_http},
      {"", navigation, invalid},
      {"   ", navigation, invalid},
      {"C:\\report.pdf", navigation, invalid},
      {"https://example.org/\x01", std::nullopt, invalid},
      {"https://exa\xc2\x85mple.org/", std::nullopt, invalid},
      {nullptr, std::nullopt, invalid},
  };
  for (const Case& c : cases) {
    json arguments = json::object();
    // With no address at all, the navigation check passes and the download check fails.
    if (!c.url.is_null()) arguments["url"] = c.url;
    const auto navigate = check_navigation_url(arguments);
    // A check returns an error or nothing, so nullopt in the table means the address is accepted.
    EXPECT_EQ(navigate ? std::optional(navigate->message()) : std::nullopt, c.navigate) << c.url.dump();
    const auto download = check_download_url(arguments);
    EXPECT_EQ(download ? std::optional(download->message()) : std::nullopt, c.download) << c.url.dump();
  }
}

TEST(DispatchRules, TheStampQualifiesChromeTabIdsWithTheirInstance) {
  // Only text ids of the chrome provider get the prefix: "17" becomes "native-4/17", while the
  // number 19 and the edge id stay as they are. All four objects, nested ones included, still get
  // browser_instance.
  json result = {{"provider", "chrome"},
                 {"id", "17"},
                 {"tabs", json::array({{{"provider", "chrome"}, {"id", "18"}}, {{"provider", "chrome"}, {"id", 19}}})},
                 {"tab", {{"provider", "edge"}, {"id", "20"}}}};
  stamp_browser_instance(result, "native-4");
  EXPECT_EQ(result, (json{{"provider", "chrome"},
                          {"id", "native-4/17"},
                          {"browser_instance", "native-4"},
                          {"tabs", json::array({{{"provider", "chrome"}, {"id", "native-4/18"}, {"browser_instance", "native-4"}},
                                                {{"provider", "chrome"}, {"id", 19}, {"browser_instance", "native-4"}}})},
                          {"tab", {{"provider", "edge"}, {"id", "20"}, {"browser_instance", "native-4"}}}}));
  // A result that is not an object has nowhere to put the stamp and must come through unchanged.
  json number = 42;
  stamp_browser_instance(number, "native-4");
  EXPECT_EQ(number, 42);
}

}  // namespace
}  // namespace tarvo::browser
