// A chat turn that drives the browser end to end: the harness signed in
// against the stand-in backend, whose scripted model calls the browser tool
// step by step, each step built from what the last one returned. Headless
// Chromium runs the shipped extension on a private profile and starts the
// real host; the turn opens a page on 127.0.0.1, reads it, follows a link by
// its element id, fills and sends a form, takes a screenshot, downloads a
// file, reads its status and closes the tab. Every step's result is checked
// against what the local site was asked for, and the form's password never
// reaches the model.

#include "assistant/tests/scripted_rounds.hpp"
#include "browser/host/tests/chromium_instance.hpp"
#include "browser/host/tests/task_site.hpp"
#include "common/config_env.hpp"
#include "store/connection.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::assistant::testing::event_answer;
using tarvo::assistant::testing::function_call_outputs;
using tarvo::assistant::testing::function_call_round;
using tarvo::assistant::testing::ScriptedCall;
using tarvo::assistant::testing::sse_chunks;
using tarvo::assistant::testing::structured_answer;
using tarvo::assistant::testing::text_round;
using tarvo::browser::host::observed_element;
using tarvo::browser::host::TaskSite;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;
namespace fs = std::filesystem;

constexpr auto kPatience = 180s;
constexpr const char* kTypedSecret = "s3cret-typed";
constexpr const char* kAnswer = "Sent the form and saved the report.";
// Polls of a download's status before the script gives up on it.
constexpr int kStatusPolls = 30;
constexpr auto kBetweenStatusPolls = 1000ms;

// A browser call's output as the model received it: the result's JSON and
// whether a picture came with it (in the output, or as an input of its own
// right after it).
struct SeenOutput {
  json value;
  bool image = false;
};

bool carries_png(const json& part) {
  return part.is_object() && part.value("type", "") == "input_image" &&
         part.value("image_url", "").starts_with("data:image/png;base64,");
}

// The outputs of the function calls in a request body, by call id.
std::map<std::string, SeenOutput> read_outputs(const json& body) {
  std::map<std::string, SeenOutput> found;
  SeenOutput* last = nullptr;
  for (const json& item : body.value("input", json::array())) {
    if (!item.is_object()) continue;
    if (item.value("type", "") != "function_call_output") {
      if (last && item.contains("content") && item["content"].is_array()) {
        for (const json& part : item["content"]) last->image = last->image || carries_png(part);
      }
      continue;
    }
    SeenOutput& seen = found[item.value("call_id", "")];
    last = &seen;
    const json& output = item.contains("output") ? item["output"] : json();
    if (output.is_string()) seen.value = json::parse(output.get<std::string>(), nullptr, false);
    if (!output.is_array()) continue;
    for (const json& part : output) {
      if (part.value("type", "") == "input_text") seen.value = json::parse(part.value("text", ""), nullptr, false);
      seen.image = seen.image || carries_png(part);
    }
  }
  return found;
}

// The scripted model: each request to it is answered with the next step's
// browser call, made from the outputs seen so far, and with the answer once
// the steps are done. Requests arrive on the stand-in's threads.
class BrowserScript {
 public:
  using Step = std::function<std::optional<json>(BrowserScript&)>;

  explicit BrowserScript(std::vector<Step> steps) : steps_(std::move(steps)) {}

  tarvo::testing::Answer answer(const tarvo::testing::ReceivedRequest& request) {
    if (pace) pace(actions().size());
    std::lock_guard lock(mutex_);
    const json body = json::parse(request.body, nullptr, false);
    for (auto& [call_id, seen] : read_outputs(body)) outputs_[call_id] = std::move(seen);
    const std::string id = "resp_" + std::to_string(++rounds_);
    if (rounds_ == 1) return event_answer(sse_chunks(function_call_round(id, {{"load_tools", {{"names", {"browser"}}}}})));
    while (step_ < steps_.size()) {
      std::optional<json> arguments = steps_[step_](*this);
      if (!arguments) {
        ++step_;
        continue;
      }
      (*arguments)["provider"] = "auto";
      last_call_ = "call_" + id + "_1";
      calls_.push_back({(*arguments)["action"].get<std::string>(), last_call_});
      return event_answer(sse_chunks(function_call_round(id, {ScriptedCall{"browser", std::move(*arguments)}})));
    }
    return event_answer(sse_chunks(text_round(id, structured_answer(kAnswer))));
  }

  // Inside a step: the output of the call before, the call that ends the
  // step, and the call that keeps it for the next request. A step that
  // gives none is over, and the next one is asked at once.
  const SeenOutput& last() { return outputs_[last_call_]; }
  std::optional<json> next(json arguments) {
    ++step_;
    return arguments;
  }
  std::optional<json> again(json arguments) { return arguments; }

  // The output of the first call of `action` made after `after` calls of
  // it, once the turn is over.
  SeenOutput output(const std::string& action, std::size_t after = 0) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, call_id] : calls_) {
      if (name != action) continue;
      if (after-- == 0) return outputs_[call_id];
    }
    return {};
  }
  std::vector<std::string> actions() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& call : calls_) names.push_back(call.first);
    return names;
  }

  // Values the steps keep for later steps.
  std::map<std::string, json> kept;
  // Run before each request is answered, outside the script's lock, with
  // the number of browser calls made so far: what the model waits for
  // before it makes its next move.
  std::function<void(std::size_t calls)> pace;

 private:
  std::mutex mutex_;
  std::vector<Step> steps_;
  std::size_t step_ = 0;
  int rounds_ = 0;
  std::string last_call_;
  std::map<std::string, SeenOutput> outputs_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

// Pictures the panel must show after each browser call ends before the
// scripted model makes its next move, and inside each wait before the page
// lets the wait end: two, so that one capture already under way when the
// call ended does not count as a stream that goes on.
constexpr std::size_t kPicturesEachTime = 2;
// The longest the model or a wait waits for them, many times what they take
// on a loaded machine: a stream that has stopped never brings them, however
// long the wait. After one miss the model waits no more, so that a stopped
// stream fails the test well within kPatience.
constexpr auto kPictureWait = 30s;
// The page's gate, which a wait of the turn waits for: the page asks for
// it every 100 ms and shows its text.
constexpr const char* kGatePath = "/gate";
constexpr const char* kGateClosed = "Gate closed";
constexpr const char* kGateScript =
    "<p id=\"gate\">Gate closed</p><script>setInterval(async () => {"
    " const text = await (await fetch('/gate', {cache: 'no-store'})).text();"
    " const gate = document.getElementById('gate');"
    " if (gate.textContent !== text) gate.textContent = text; }, 100);</script>";

std::string gate_open(int wait) { return fmt::format("Gate {} open", wait); }

// The activity panel's records on the harness's event stream, in the order
// they showed: each picture, each browser call's start and end, the end of
// the session. The test's thread reads the lines as they come; the
// scripted model, on the stand-in's threads, waits on what was read.
class PreviewWatch {
 public:
  struct Mark {
    enum Kind { kPicture, kStarted, kEnded, kDone } kind;
    std::string action;
  };

  void scan(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    for (; read_ < lines.size(); ++read_) {
      const std::string& line = lines[read_];
      if (!line.starts_with(R"({"event":"tarvo://browser-pip")")) continue;
      const json payload = json::parse(line, nullptr, false).value("payload", json::object());
      const std::string kind = payload.value("kind", "");
      if (kind == "screenshot") {
        EXPECT_TRUE(payload.value("data_url", "").starts_with("data:image/jpeg;base64,")) << line.substr(0, 200);
        if (ended_) {
          ++pictures_after_end_;
        } else {
          marks_.push_back({Mark::kPicture, ""});
        }
      } else if (kind == "action") {
        const std::string action = payload.value("action", "");
        const bool started = payload.value("phase", "") == "started";
        marks_.push_back({started ? Mark::kStarted : Mark::kEnded, action});
        if (!started && action == "open_tab") opened_ = true;
      } else if (kind == "done" && !ended_) {
        ended_ = true;
        marks_.push_back({Mark::kDone, ""});
      }
    }
    changed_.notify_all();
  }

  // The scripted model's wait before its next move, once it made `calls`
  // browser calls: until the end of the last one showed and
  // kPicturesEachTime pictures came after it. A stream that stopped is
  // recorded as a miss, naming the call after which the pictures did not
  // come.
  void await_pictures_after_call(std::size_t calls) {
    std::unique_lock lock(mutex_);
    if (calls == 0 || !misses_.empty()) return;
    const auto fresh = [&] { return ended_calls() >= calls && pictures_after_last_end() >= kPicturesEachTime; };
    if (changed_.wait_for(lock, kPictureWait, fresh)) return;
    misses_.push_back(fmt::format("after call {} ({} ended, the last {}): {} pictures", calls, ended_calls(),
                                  last_ended(), pictures_after_last_end()));
  }

  // Pictures since the start of the `nth` (1-based) call of `action`, up to
  // its end or to now while it runs.
  std::size_t pictures_in(std::string_view action, int nth) const {
    std::lock_guard lock(mutex_);
    std::size_t pictures = 0;
    int seen = 0;
    for (const Mark& mark : marks_) {
      if (seen < nth) {
        if (mark.kind == Mark::kStarted && mark.action == action) ++seen;
        continue;
      }
      if (mark.kind == Mark::kEnded && mark.action == action) break;
      if (mark.kind == Mark::kPicture) ++pictures;
    }
    return seen == nth ? pictures : 0;
  }

  bool opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::size_t pictures_after_end() const {
    std::lock_guard lock(mutex_);
    return pictures_after_end_;
  }
  std::vector<std::string> misses() const {
    std::lock_guard lock(mutex_);
    return misses_;
  }
  // The records as one line: P a picture, +x and -x the start and end of
  // call x, D the end.
  std::string timeline() const {
    std::lock_guard lock(mutex_);
    std::string line;
    for (const Mark& mark : marks_) {
      switch (mark.kind) {
        case Mark::kPicture: line += "P "; break;
        case Mark::kStarted: line += "+" + mark.action + " "; break;
        case Mark::kEnded: line += "-" + mark.action + " "; break;
        case Mark::kDone: line += "D"; break;
      }
    }
    return line;
  }

 private:
  std::size_t pictures_after_last_end() const {
    std::size_t pictures = 0;
    for (auto mark = marks_.rbegin(); mark != marks_.rend() && mark->kind != Mark::kEnded; ++mark) {
      if (mark->kind == Mark::kPicture) ++pictures;
    }
    return pictures;
  }
  std::size_t ended_calls() const {
    return static_cast<std::size_t>(
        std::count_if(marks_.begin(), marks_.end(), [](const Mark& mark) { return mark.kind == Mark::kEnded; }));
  }
  std::string last_ended() const {
    for (auto mark = marks_.rbegin(); mark != marks_.rend(); ++mark) {
      if (mark->kind == Mark::kEnded) return mark->action;
    }
    return "nothing";
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t read_ = 0;
  std::vector<Mark> marks_;
  bool opened_ = false;
  bool ended_ = false;
  std::size_t pictures_after_end_ = 0;
  std::vector<std::string> misses_;
};

class BrowserTurnHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvo::common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_RUNTIME_DIR", runtime_.string()}});
    auto site = TaskSite::start();
    ASSERT_TRUE(site) << site.error();
    site_ = std::move(*site);
    auto backend = FakeBackend::start();
    ASSERT_TRUE(backend) << backend.error();
    backend_ = std::move(*backend);
    // One user's session: the program, the browser and its host share the
    // runtime and configuration folders; Chromium has a private profile and
    // a home of its own there, for its downloads and caches.
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    chromium_ = std::make_unique<tarvo::browser::host::ChromiumInstance>(
        home_ / "chromium-profile", TARVO_BROWSER_HOST, runtime_, home_.path(),
        tarvo::browser::host::shipped_extension(TARVO_BROWSER_EXTENSION));
    ASSERT_EQ(tarvo::browser::host::wait_for_verified_hosts(1).size(), 1u)
        << "Chromium starts the host for the shipped extension";
    environment_ = {"XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                    "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                    "TARVO_BROWSER_RUNTIME_DIR=" + runtime_.string(),
                    "TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
                    "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
                    "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
  }
  void TearDown() override {
    chromium_.reset();
    tarvo::common::ConfigEnv::instance().reset_for_tests({});
  }

  std::string transcript(const HarnessProcess& harness) const {
    return fmt::format("{}", fmt::join(harness.lines(), "\n"));
  }

  // One turn of `script` in a harness of its own (`name`), the panel's
  // records watched into `watch` until the turn's end; the model waits for
  // fresh pictures after each call, the page's gate opens for the n-th of
  // `waits` once its pictures came, and no picture may come in the 2.5 s
  // after the end.
  void watch_turn(BrowserScript& script, PreviewWatch& watch, std::string_view name, const std::string& user_text,
                  int waits);
  // What every preview test asks of such a turn: pictures after every call
  // and inside every wait, none after the end.
  void expect_previews_throughout(BrowserScript& script, const PreviewWatch& watch, int waits);

  TempDir home_;
  tarvo::testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", (home_ / "run").string()};
  fs::path runtime_ = home_ / "runtime";
  std::unique_ptr<TaskSite> site_;
  std::unique_ptr<FakeBackend> backend_;
  std::unique_ptr<tarvo::browser::host::ChromiumInstance> chromium_;
  std::vector<std::string> environment_;
};

// The steps, each built from the output of the one before.
std::vector<BrowserScript::Step> task_steps(const TaskSite& site) {
  using S = BrowserScript;
  return {
      [&site](S& s) { return s.next({{"action", "open_tab"}, {"url", site.url("/")}}); },
      [](S& s) {
        s.kept["tab"] = s.last().value["tab"]["id"];
        return s.next({{"action", "observe"}, {"tab_id", s.kept["tab"]}});
      },
      [](S& s) {
        const json link = observed_element(s.last().value, "link", "Open the form");
        return s.next({{"action", "click"}, {"tab_id", s.kept["tab"]}, {"element_id", link["element_id"]}});
      },
      [](S& s) { return s.next({{"action", "wait_for_load"}, {"tab_id", s.kept["tab"]}, {"timeout_ms", 10000}}); },
      [](S& s) { return s.next({{"action", "observe"}, {"tab_id", s.kept["tab"]}}); },
      [](S& s) {
        const json& form = s.last().value;
        s.kept["name"] = observed_element(form, "textbox", "Full name")["element_id"];
        s.kept["colour"] = observed_element(form, "combobox", "Colour")["element_id"];
        s.kept["agree"] = observed_element(form, "checkbox", "I agree")["element_id"];
        s.kept["password"] = observed_element(form, "textbox", "Password")["element_id"];
        return s.next({{"action", "type"}, {"tab_id", s.kept["tab"]}, {"element_id", s.kept["name"]}, {"text", "Ada Lovelace"}});
      },
      [](S& s) {
        return s.next({{"action", "select_option"}, {"tab_id", s.kept["tab"]}, {"element_id", s.kept["colour"]}, {"value", "green"}});
      },
      [](S& s) {
        return s.next({{"action", "check"}, {"tab_id", s.kept["tab"]}, {"element_id", s.kept["agree"]}, {"checked", true}});
      },
      [](S& s) {
        return s.next({{"action", "type"}, {"tab_id", s.kept["tab"]}, {"element_id", s.kept["password"]}, {"text", kTypedSecret}});
      },
      [](S& s) { return s.next({{"action", "observe"}, {"tab_id", s.kept["tab"]}}); },
      [](S& s) {
        const json send = observed_element(s.last().value, "button", "Send");
        return s.next({{"action", "click"}, {"tab_id", s.kept["tab"]}, {"element_id", send["element_id"]}});
      },
      [](S& s) {
        return s.next({{"action", "wait"}, {"tab_id", s.kept["tab"]}, {"text", "Thanks, received."}, {"timeout_ms", 10000}});
      },
      [](S& s) { return s.next({{"action", "screenshot"}, {"tab_id", s.kept["tab"]}}); },
      [](S& s) { return s.next({{"action", "observe"}, {"tab_id", s.kept["tab"]}}); },
      [](S& s) {
        const json report = observed_element(s.last().value, "link", "Download the report");
        return s.next({{"action", "download"}, {"tab_id", s.kept["tab"]}, {"url", report["href"]}});
      },
      [](S& s) {
        s.kept["download"] = s.last().value["download_id"];
        return s.next({{"action", "download_status"}, {"download_id", s.kept["download"]}});
      },
      // Until the download is complete, or the polls are spent. A model
      // takes a while between calls; polled back to back, a download that
      // has all its bytes but is not yet complete looks unchanged until the
      // turn's budget stops the polls as making no progress.
      [](S& s) -> std::optional<json> {
        const int polls = s.kept["polls"].is_number() ? s.kept["polls"].get<int>() : 0;
        if (s.last().value.value("state", "") == "complete" || polls >= kStatusPolls) return std::nullopt;
        s.kept["polls"] = polls + 1;
        std::this_thread::sleep_for(kBetweenStatusPolls);
        return s.again({{"action", "download_status"}, {"download_id", s.kept["download"]}});
      },
      [](S& s) { return s.next({{"action", "close_tab"}, {"tab_id", s.kept["tab"]}}); },
      [](S& s) { return s.next({{"action", "list_tabs"}}); },
  };
}

// Signs the harness in and sends the turn, learning switched off first.
void start_turn(HarnessProcess& harness, const TempDir& home, const std::string& user_text) {
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(tarvo::testing::kLogin));
  ASSERT_TRUE(harness.wait_for_output(R"("cmd":"account_login")", kPatience));
  // The memory learner asks the model too and would take the scripted
  // rounds; start-up switched learning on, so it goes off only now.
  {
    auto connection = tarvo::store::Connection::open(home / "data" / "tarvo" / "tarvo.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(
        "INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0)"));
  }
  const json command = {{"cmd", "chat_send"}, {"args", {{"userText", user_text}, {"streamId", "s1"}}}, {"nowait", true}};
  ASSERT_TRUE(harness.send(command.dump()));
}

void BrowserTurnHarnessTest::watch_turn(BrowserScript& script, PreviewWatch& watch, std::string_view name,
                                        const std::string& user_text, int waits) {
  for (int i = 0; i < 12; ++i) {
    tarvo::testing::Answer scripted;
    scripted.from_request = [&script](const tarvo::testing::ReceivedRequest& request) { return script.answer(request); };
    backend_->queue_answer("POST", "/responses", std::move(scripted));
  }
  site_->server().set_answer(kGatePath, {200, kGateClosed, {{"Content-Type", "text/plain"}}});
  script.pace = [&watch](std::size_t calls) { watch.await_pictures_after_call(calls); };
  HarnessProcess harness(home_, name, environment_);
  start_turn(harness, home_, user_text);
  if (HasFatalFailure()) {
    ADD_FAILURE() << transcript(harness);
    return;
  }
  int opened = 0;
  const auto scan = [&] {
    watch.scan(harness.lines());
    // A wait of the turn ends when the page shows its gate open, which
    // happens once the pictures came while the wait ran.
    if (opened < waits && watch.pictures_in("wait", opened + 1) >= kPicturesEachTime) {
      ++opened;
      site_->server().set_answer(kGatePath, {200, gate_open(opened), {{"Content-Type", "text/plain"}}});
    }
  };
  if (!tarvo::testing::wait_until([&] { scan(); return watch.ended(); }, kPatience)) {
    ADD_FAILURE() << "the turn did not end: " << watch.timeline() << "\n" << transcript(harness);
    return;
  }
  EXPECT_FALSE(tarvo::testing::wait_until([&] { scan(); return watch.pictures_after_end() > 0; }, 2500ms))
      << "a picture after the end\n" << transcript(harness);
  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

void BrowserTurnHarnessTest::expect_previews_throughout(BrowserScript& script, const PreviewWatch& watch, int waits) {
  EXPECT_TRUE(watch.opened()) << "no end of open_tab on the panel: " << watch.timeline();
  for (const std::string& miss : watch.misses()) ADD_FAILURE() << "the pictures stopped " << miss << ": " << watch.timeline();
  for (int wait = 0; wait < waits; ++wait) {
    const json waited = script.output("wait", static_cast<std::size_t>(wait)).value;
    EXPECT_EQ(waited.value("found", false), true)
        << "no pictures came while wait " << wait + 1 << " ran: " << waited.dump() << "\n" << watch.timeline();
  }
}

TEST_F(BrowserTurnHarnessTest, AScriptedModelOpensReadsFillsSendsShootsDownloadsAndCloses) {
  BrowserScript script(task_steps(*site_));
  // One answer for each request the turn may make: the steps, the polls of
  // the download, the answer and its review.
  for (int i = 0; i < 60; ++i) {
    tarvo::testing::Answer scripted;
    scripted.from_request = [&script](const tarvo::testing::ReceivedRequest& request) { return script.answer(request); };
    backend_->queue_answer("POST", "/responses", std::move(scripted));
  }

  HarnessProcess harness(home_, "browser", environment_);
  ASSERT_NO_FATAL_FAILURE(
      start_turn(harness, home_, "In the browser, fill in the form on my test site and download the report"))
      << transcript(harness);
  ASSERT_TRUE(harness.wait_for_output(R"("cmd":"chat_send")", kPatience)) << transcript(harness);
  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_NE(transcript(harness).find(kAnswer), std::string::npos) << transcript(harness);

  const std::vector<std::string> expected_actions = {
      "open_tab", "observe", "click",  "wait_for_load", "observe",    "type",           "select_option",
      "check",    "type",    "observe", "click",        "wait",       "screenshot",     "observe",
      "download", "download_status"};
  std::vector<std::string> actions = script.actions();
  ASSERT_GE(actions.size(), expected_actions.size() + 2) << fmt::format("{}", fmt::join(actions, ", "));
  EXPECT_EQ(std::vector<std::string>(actions.begin(), actions.begin() + expected_actions.size()), expected_actions);
  EXPECT_EQ(actions[actions.size() - 2], "close_tab");
  EXPECT_EQ(actions.back(), "list_tabs");

  // Opened: the site served the start page once, to a tab the agent holds.
  const json opened = script.output("open_tab").value;
  EXPECT_EQ(opened["tab"]["control"], "agent") << opened.dump();
  EXPECT_EQ(site_->seen("GET", "/").size(), 1u);
  // Read: the page's text and its link to the form, by its address.
  const json start = script.output("observe").value;
  EXPECT_NE(start.value("text", "").find("Welcome aboard"), std::string::npos) << start.dump();
  EXPECT_EQ(observed_element(start, "link", "Open the form")["href"], site_->url("/form"));
  // Followed by its element id: the site served the form once.
  EXPECT_EQ(script.output("click").value["clicked"], true);
  EXPECT_EQ(site_->seen("GET", "/form").size(), 1u);
  EXPECT_EQ(script.output("wait_for_load").value["ready_state"], "complete");
  const json form = script.output("observe", 1).value;
  EXPECT_EQ(form["tab"]["title"], "Form") << form.dump();
  EXPECT_EQ(observed_element(form, "textbox", "Password")["sensitive"], true);
  // Filled: each field reads what was put in.
  EXPECT_EQ(script.output("type").value["element"]["value"], "Ada Lovelace");
  EXPECT_EQ(script.output("select_option").value["element"]["value"], "green");
  EXPECT_EQ(script.output("check").value["element"]["checked"], true);
  // Sent: the site received the four fields.
  const auto sent = site_->seen("POST", "/submitted");
  ASSERT_EQ(sent.size(), 1u);
  for (const char* field : {"q=Ada+Lovelace", "colour=green", "agree=on", "secret=s3cret-typed"}) {
    EXPECT_NE(sent.front().body.find(field), std::string::npos) << field << " in " << sent.front().body;
  }
  EXPECT_EQ(script.output("wait").value.count("code"), 0u) << script.output("wait").value.dump();
  // Shot: the model received the picture.
  const SeenOutput shot = script.output("screenshot");
  EXPECT_TRUE(shot.image) << shot.value.dump();
  EXPECT_EQ(shot.value["status"], "captured") << shot.value.dump();
  // Downloaded: the site served the file once, into Chromium's own home.
  EXPECT_NE(script.output("observe", 3).value.value("text", "").find("Thanks, received."), std::string::npos);
  json finished;
  for (std::size_t poll = 0; poll <= kStatusPolls; ++poll) {
    const json seen = script.output("download_status", poll).value;
    if (seen.is_null()) break;
    finished = seen;
  }
  ASSERT_EQ(finished.value("state", ""), "complete") << finished.dump();
  EXPECT_EQ(site_->seen("GET", "/report.bin").size(), 1u);
  const fs::path saved = finished["filename"].get<std::string>();
  EXPECT_TRUE(saved.string().starts_with((home_ / "home").string())) << saved;
  EXPECT_EQ(tarvo::testing::read_file(saved), tarvo::browser::host::kTaskReportBytes);
  // Closed: the tab is gone from the list.
  EXPECT_EQ(script.output("close_tab").value["closed"], true);
  const json listed = script.output("list_tabs").value;
  ASSERT_TRUE(listed["tabs"].is_array()) << listed.dump();
  for (const json& each : listed["tabs"]) EXPECT_NE(each["id"], opened["tab"]["id"]);

  // Nothing the model received holds a password: neither the one the page
  // came with nor the one typed (which the model's own call carries).
  for (const auto& request : backend_->requests("POST", "/responses")) {
    EXPECT_EQ(request.body.find(tarvo::browser::host::kTaskPagePassword), std::string::npos);
    for (const json& item : function_call_outputs(json::parse(request.body, nullptr, false))) {
      EXPECT_EQ(item.dump().find(kTypedSecret), std::string::npos) << item.dump().substr(0, 2000);
    }
  }
}

// A page of 20,000 elements: a list of 10,000 links, below the gate.
std::string heavy_page() {
  std::string page = std::string("<html><head><title>Heavy</title></head><body>") + kGateScript + "<h1>Ten thousand links</h1><ul>";
  for (int i = 0; i < 10000; ++i) page += fmt::format("<li><a href=\"#item-{0}\">Item {0}</a></li>", i);
  return page + "</ul></body></html>";
}

// The steps of a preview turn: open `url`, read it, wait for the page's
// gate `waits` times, read it again.
std::vector<BrowserScript::Step> preview_steps(std::string url, int waits) {
  using S = BrowserScript;
  std::vector<S::Step> steps = {
      [url](S& s) { return s.next({{"action", "open_tab"}, {"url", url}}); },
      [](S& s) {
        s.kept["tab"] = s.last().value["tab"]["id"];
        return s.next({{"action", "observe"}, {"tab_id", s.kept["tab"]}});
      },
  };
  for (int wait = 1; wait <= waits; ++wait) {
    steps.push_back([wait](S& s) {
      return s.next({{"action", "wait"}, {"tab_id", s.kept["tab"]}, {"text", gate_open(wait)},
                     {"timeout_ms", std::chrono::milliseconds(kPictureWait).count()}});
    });
  }
  steps.push_back([](S& s) { return s.next({{"action", "observe"}, {"tab_id", s.kept["tab"]}}); });
  return steps;
}

// The panel's pictures are counted against the turn's own moves, never
// against the clock, so a loaded machine that makes every capture and call
// slow cannot fail the tests, while a stream that stops anywhere does: the
// scripted model makes its next move only after fresh pictures came
// following the last call, and a wait ends only when pictures came while it
// ran (the page's gate opens then).

// A heavy page opened and read in one turn: the panel's picture keeps
// coming from the end of `open_tab` to the end of the turn, though each
// capture and each read of the page takes the browser long, and none comes
// after the end.
TEST_F(BrowserTurnHarnessTest, LivePreviewsKeepComingOnAHeavyPageFromOpenTabToTheEnd) {
  site_->server().set_answer("/heavy", tarvo::browser::host::html_answer(heavy_page()));
  BrowserScript script(preview_steps(site_->url("/heavy"), 1));
  PreviewWatch watch;
  watch_turn(script, watch, "heavy", "In the browser, open the long list and read it", 1);
  ASSERT_TRUE(watch.ended());

  EXPECT_EQ(script.actions(), (std::vector<std::string>{"open_tab", "observe", "wait", "observe"}));
  EXPECT_EQ(script.output("observe").value.count("code"), 0u) << script.output("observe").value.dump().substr(0, 2000);
  EXPECT_EQ(script.output("observe", 1).value.count("code"), 0u) << script.output("observe", 1).value.dump().substr(0, 2000);
  expect_previews_throughout(script, watch, 1);
}

// The activity panel while a turn drives the tab: the scripted model opens
// a page, reads it, waits in it twice and reads it again; the desktop's
// event stream carries fresh pictures of the tab after every call and
// within every wait until the turn ends, and none after its end.
TEST_F(BrowserTurnHarnessTest, LivePreviewsArriveWhileTheTurnDrivesTheTabAndStopWhenItEnds) {
  site_->server().set_answer("/watched", tarvo::browser::host::html_answer(
                                             std::string("<html><head><title>Watched</title></head><body>") +
                                             kGateScript + "<h1>Welcome aboard</h1><a href=\"/form\">Open the form</a></body></html>"));
  BrowserScript script(preview_steps(site_->url("/watched"), 2));
  PreviewWatch watch;
  watch_turn(script, watch, "preview", "In the browser, open my test site and watch it for a while", 2);
  ASSERT_TRUE(watch.ended());

  EXPECT_EQ(script.actions(), (std::vector<std::string>{"open_tab", "observe", "wait", "wait", "observe"}));
  expect_previews_throughout(script, watch, 2);
}

}  // namespace
