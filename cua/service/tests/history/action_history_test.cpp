// The action history as the user's files show it: entries written by the real
// service over its request loop, the settings the desktop writes honoured
// from the next call on, and appends racing the desktop's dated clear.

#include "cua/service/history/action_history.hpp"

#include "cua/protocol/history.hpp"
#include "cua/service/tests/service_client.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace tarvo::cua::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string local_day_file(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.jsonl", &local);
  return name;
}

// The history folder under a private XDG_STATE_HOME, for this process and
// for the services it starts.
class HistoryFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tarvo::test::start_process_display(); }

  fs::path folder() const { return home_ / "state" / "tarvo" / "computer-history"; }
  fs::path segments() const { return folder() / "segments"; }

  // Every day file's name and bytes.
  std::map<std::string, std::string> day_files() const {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(segments(), error)) {
      files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> service_environment() const {
    return {{"HOME", home_.path().string()}, {"XDG_STATE_HOME", (home_ / "state").string()}};
  }

  tarvo::testing::TempDir home_;
  tarvo::testing::ScopedEnv state_home_{"XDG_STATE_HOME", (home_ / "state").string()};
};

class ServiceHistory : public HistoryFolder {
 protected:
  void SetUp() override {
    program_ = fs::canonical(home_.path()).string() + "/tool";
    fs::copy_file("/bin/true", program_);
  }

  std::string program_;
};

TEST_F(ServiceHistory, AClickAndTypedTextAreRecordedWithoutTheText) {
  ASSERT_TRUE(cua::cua_history_set_enabled(true));
  const auto before = std::chrono::system_clock::now();
  testing::ServiceConnection service(testing::test_key_text(), service_environment());
  ASSERT_TRUE(service.hello());
  // Neither call can act on a program without a window; the history
  // records the failures as it records successes.
  ASSERT_TRUE(service.call("click", {{"app", program_}, {"x", 10}, {"y", 20}, {"clickCount", 2}}));
  ASSERT_TRUE(service.call("typeText", {{"app", program_}, {"text", "secret"}}));
  const pid_t pid = service.pid();
  EXPECT_EQ(service.finish().exit_code, 0);
  const auto after = std::chrono::system_clock::now();

  const auto files = day_files();
  ASSERT_EQ(files.size(), 1u);
  const auto& [name, text] = *files.begin();
  EXPECT_TRUE(name == local_day_file(before) || name == local_day_file(after)) << name;
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> methods;
  for (const auto& line : lines) {
    const auto entry = nlohmann::json::parse(line);
    // nlohmann's own dump is compact with members in byte order.
    EXPECT_EQ(entry.dump(), line);
    methods.push_back(entry["method"]);
    EXPECT_EQ(entry["app_id"], program_);
    EXPECT_EQ(entry["ok"], false);
    EXPECT_TRUE(entry["session_id"].get<std::string>().starts_with(std::to_string(pid) + "-"));
    const auto stamp = common::parse_rfc3339(entry["timestamp"].get<std::string>());
    ASSERT_TRUE(stamp);
    EXPECT_GE(*stamp + 1ms, before);
    EXPECT_LE(*stamp, after);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"click", "type_text"}));
  EXPECT_EQ(nlohmann::json::parse(lines[0])["click_count"], 2);
  for (const auto& file : fs::recursive_directory_iterator(home_ / "state")) {
    if (file.is_regular_file()) {
      EXPECT_EQ(read_file(file.path()).find("secret"), std::string::npos) << file.path();
    }
  }
}

// The service reads the settings again after every call: what the desktop
// writes counts from the next call, without a restart.
TEST_F(ServiceHistory, NothingIsWrittenWhileRecordingIsOffOrPaused) {
  fs::create_directories(segments());
  const std::string earlier = R"({"method":"click","timestamp":"2026-01-01T00:00:00Z"})" "\n";
  {
    std::ofstream(segments() / "2026-01-01.jsonl", std::ios::binary) << earlier;
  }
  const std::map<std::string, std::string> untouched = {{"2026-01-01.jsonl", earlier}};

  testing::ServiceConnection service(testing::test_key_text(), service_environment());
  ASSERT_TRUE(service.hello());
  auto click = [&] { return service.call("click", {{"app", program_}, {"x", 1}, {"y", 1}}).has_value(); };

  ASSERT_TRUE(click()) << "no settings file: recording is off";
  EXPECT_EQ(day_files(), untouched);

  ASSERT_TRUE(cua::cua_history_set_enabled(true));
  ASSERT_TRUE(cua::cua_history_pause(10min));
  ASSERT_TRUE(click());
  EXPECT_EQ(day_files(), untouched) << "paused";

  ASSERT_TRUE(cua::cua_history_resume());
  ASSERT_TRUE(click());
  EXPECT_EQ(day_files().size(), 2u) << "on again";

  ASSERT_TRUE(cua::cua_history_set_enabled(false));
  const auto recorded = day_files();
  ASSERT_TRUE(click());
  ASSERT_TRUE(service.call("listApps"));
  EXPECT_EQ(day_files(), recorded) << "off";
  EXPECT_EQ(service.finish().exit_code, 0);
}

TEST(ActionHistoryEntry, CountsAndDirectionComeOnlyFromWellFormedParams) {
  const ActionHistoryWriter writer("/nowhere", "42-1000", {});
  const auto now = *common::parse_rfc3339("2026-03-04T05:06:07.250Z");
  struct Case {
    const char* name;
    nlohmann::json params;
    std::string before_method;  // the entry's members that sort before "method"
    std::string after_ok;       // and those between "ok" and "session_id"
  };
  const std::vector<Case> cases = {
      {"not an object", nlohmann::json::array({1}), R"("app_id":null,)", ""},
      {"largest index", {{"elementIndex", 4294967295u}}, R"("app_id":null,"element_index":4294967295,)", ""},
      {"index too large", {{"elementIndex", 4294967296u}}, R"("app_id":null,)", ""},
      {"negative count", {{"clickCount", -1}}, R"("app_id":null,)", ""},
      {"camelCase first", {{"elementIndex", 7}, {"element_index", 9}}, R"("app_id":null,"element_index":7,)", ""},
      {"a bad camelCase member is not replaced", {{"clickCount", "2"}, {"click_count", 2}}, R"("app_id":null,)", ""},
      {"snake_case alone", {{"click_count", 3}}, R"("app_id":null,"click_count":3,)", ""},
      {"one-letter direction", {{"direction", "L"}}, R"("app_id":null,"direction":"left",)", ""},
      {"upper-case direction", {{"direction", "DOWN"}}, R"("app_id":null,"direction":"down",)", ""},
      {"unknown direction", {{"direction", "north"}}, R"("app_id":null,)", ""},
      {"whole pages as a float", {{"pages", 2}}, R"("app_id":null,)", R"("pages":2.0,)"},
      {"no pages", {{"pages", 0}}, R"("app_id":null,)", ""},
      {"negative pages", {{"pages", -0.5}}, R"("app_id":null,)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryCall call{.method = "scroll", .ok = true, .params = &c.params};
    const std::string dumped = history_entry(writer, "scroll", call, now).dump();
    EXPECT_EQ(dumped, "{" + c.before_method + R"("method":"scroll","ok":true,)" + c.after_ok +
                          R"("session_id":"42-1000","timestamp":"2026-03-04T05:06:07.250Z"})");
  }

  const nlohmann::json params = nlohmann::json::object();
  const HistoryCall observed{.method = "get_app_state", .app_id = "org.example.App", .ok = true, .revision = 12,
                             .params = &params};
  EXPECT_EQ(history_entry(writer, "get_app_state", observed, now).dump(),
            R"({"app_id":"org.example.App","method":"get_app_state","ok":true,"revision":12,)"
            R"("session_id":"42-1000","timestamp":"2026-03-04T05:06:07.250Z"})");
  EXPECT_EQ(history_method_name("getAppState"), "get_app_state");
  EXPECT_EQ(history_method_name("resolveApp"), "resolve");
  EXPECT_EQ(history_method_name("verifyIndexedState"), std::nullopt);
  EXPECT_EQ(history_method_name("prepareLiteralUnit"), std::nullopt);
}

// Only the desktop's status and clear make the folders: entries made while
// `segments` is gone are dropped, and recording resumes once it is back.
TEST_F(HistoryFolder, EntriesAreDroppedWhileTheSegmentsFolderIsGone) {
  ASSERT_TRUE(cua::cua_history_set_enabled(true));
  auto writer = open_action_history();
  ASSERT_TRUE(writer) << writer.error().message();
  const nlohmann::json params = nlohmann::json::object();
  const HistoryCall call{.method = "click", .ok = true, .params = &params};
  fs::remove(segments());
  record_call_history(*writer, call);
  EXPECT_FALSE(fs::exists(segments()));
  ASSERT_TRUE(cua::cua_history_status());
  record_call_history(*writer, call);
  EXPECT_EQ(day_files().size(), 1u);
}

// A dated clear rewrites the day file under its lock while the service
// appends: every entry ends up in the file that bears the day's name.
TEST_F(HistoryFolder, ADatedClearRacingAppendsLosesNoEntry) {
  ASSERT_TRUE(cua::cua_history_set_enabled(true));
  auto opened = open_action_history();
  ASSERT_TRUE(opened) << opened.error().message();
  ActionHistoryWriter writer = std::move(*opened);

  // Each round starts one clear and appends a few entries while it runs.
  constexpr int kRounds = 100;
  constexpr int kEntriesPerRound = 4;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<bool> clear_failed{false};
  // A cutoff in the future keeps every entry, so any missing line is one a
  // clear lost.
  const auto cutoff = std::chrono::system_clock::now() + 24h;
  std::thread clearer([&] {
    for (int round = 1; round <= kRounds; ++round) {
      for (int seen = started.load(); seen < round; seen = started.load()) started.wait(seen);
      if (!cua::cua_history_clear(cutoff)) clear_failed = true;
      finished = round;
      finished.notify_all();
    }
  });
  int next = 0;
  for (int round = 1; round <= kRounds; ++round) {
    started = round;
    started.notify_all();
    for (int i = 0; i < kEntriesPerRound; ++i, ++next) {
      const nlohmann::json params = {{"elementIndex", next}};
      record_call_history(writer, HistoryCall{.method = "click", .ok = true, .params = &params});
    }
    for (int seen = finished.load(); seen < round; seen = finished.load()) finished.wait(seen);
  }
  clearer.join();
  EXPECT_FALSE(clear_failed.load());
  constexpr int kEntries = kRounds * kEntriesPerRound;

  std::multiset<int> indexes;
  for (const auto& [name, text] : day_files()) {
    for (const auto& line : lines_of(text)) indexes.insert(nlohmann::json::parse(line)["element_index"].get<int>());
  }
  ASSERT_EQ(indexes.size(), static_cast<std::size_t>(kEntries));
  int expected = 0;
  for (const int index : indexes) EXPECT_EQ(index, expected++);
}

}  // namespace
}  // namespace tarvo::cua::service
