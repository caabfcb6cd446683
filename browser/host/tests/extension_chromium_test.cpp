// The shipped extension in Chromium, driven through the desktop's browser
// tool path: a page served on loopback is opened, read, clicked through, a
// form filled and sent, shot, a file downloaded and the tab closed; each
// step is checked against what the server was asked for. A password's value
// never comes back, and a click that ran past its deadline never lands.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/host/tests/cdp_socket.hpp"
#include "browser/host/tests/chromium_fixture.hpp"
#include "browser/host/tests/task_site.hpp"

#include "common/text/base64.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvo::browser::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::testing::wait_until;

// A button that becomes usable only once the server lets /release answer.
constexpr const char* kLatePage =
    "<html><head><title>Late</title></head><body>"
    "<button id=\"late\" disabled onclick=\"fetch('/clicked').then(() => document.body.append('Clicked once'))\">"
    "Press late</button><script>fetch('/release').then(() => { document.getElementById('late').disabled = false;"
    " document.body.append('Enabled now'); fetch('/enabled'); });</script></body></html>";

class ExtensionInChromium : public ChromiumFixture {
 protected:
  void SetUp() override {
    ChromiumFixture::SetUp();
    if (HasFatalFailure()) return;
    auto site = TaskSite::start();
    ASSERT_TRUE(site.has_value()) << site.error();
    site_ = std::move(*site);
    site_->server().set_answer("/late", html_answer(kLatePage));
    start("profile", shipped_extension(TARVO_BROWSER_EXTENSION), extra_flags());
    ASSERT_EQ(connected(1).size(), 1u);
  }
  void TearDown() override {
    ChromiumFixture::TearDown();
    site_.reset();
  }

  virtual std::string extra_flags() const { return ""; }

  std::string page(const std::string& path) const { return site_->url(path); }

  json act(std::string_view name, json arguments) {
    arguments["action"] = name;
    arguments["provider"] = "auto";
    return action(name, std::move(arguments));
  }

  std::vector<tarvo::testing::SeenRequest> seen(const std::string& method, const std::string& path) const {
    return site_->seen(method, path);
  }

  static json element(const json& observation, const std::string& role, const std::string& name) {
    return observed_element(observation, role, name);
  }

  std::unique_ptr<TaskSite> site_;
};

TEST_F(ExtensionInChromium, ATaskTabIsReadClickedFilledShotDownloadedAndClosed) {
  json opened = act("open_tab", {{"url", page("/")}});
  ASSERT_TRUE(opened["tab"].is_object()) << opened.dump();
  const std::string tab = opened["tab"]["id"];
  EXPECT_EQ(opened["tab"]["control"], "agent");
  EXPECT_EQ(seen("GET", "/").size(), 1u);

  json listed = act("list_tabs", json::object());
  const auto& tabs = listed["tabs"];
  EXPECT_TRUE(std::any_of(tabs.begin(), tabs.end(), [&](const json& t) { return t["id"] == tab && t["control"] == "agent"; }))
      << listed.dump();

  json start = act("observe", {{"tab_id", tab}});
  EXPECT_NE(start.value("text", "").find("Welcome aboard"), std::string::npos) << start.dump();
  json link = element(start, "link", "Open the form");
  EXPECT_EQ(link["href"], page("/form"));
  ASSERT_TRUE(link["rect"].is_object());

  json clicked = act("click", {{"tab_id", tab}, {"element_id", link["element_id"]}});
  EXPECT_EQ(clicked["clicked"], true) << clicked.dump();
  ASSERT_TRUE(wait_until([&] { return seen("GET", "/form").size() == 1; }));
  json loaded = act("wait_for_load", {{"tab_id", tab}, {"timeout_ms", 10000}});
  EXPECT_EQ(loaded["ready_state"], "complete") << loaded.dump();

  json form = act("observe", {{"tab_id", tab}});
  EXPECT_EQ(form["tab"]["title"], "Form") << form.dump();
  json name = element(form, "textbox", "Full name");
  json colour = element(form, "combobox", "Colour");
  json agree = element(form, "checkbox", "I agree");
  json password = element(form, "textbox", "Password");
  EXPECT_EQ(password["sensitive"], true);
  EXPECT_EQ(password["value"], nullptr) << "a password's value is redacted";
  EXPECT_EQ(form.dump().find("hunter2"), std::string::npos) << form.dump();

  json typed = act("type", {{"tab_id", tab}, {"element_id", name["element_id"]}, {"text", "Ada Lovelace"}});
  EXPECT_EQ(typed["element"]["value"], "Ada Lovelace") << typed.dump();
  json selected = act("select_option", {{"tab_id", tab}, {"element_id", colour["element_id"]}, {"value", "green"}});
  EXPECT_EQ(selected["element"]["value"], "green") << selected.dump();
  json checked = act("check", {{"tab_id", tab}, {"element_id", agree["element_id"]}, {"checked", true}});
  EXPECT_EQ(checked["element"]["checked"], true) << checked.dump();
  json retyped = act("type", {{"tab_id", tab}, {"element_id", password["element_id"]}, {"text", "s3cret-typed"}});
  EXPECT_EQ(retyped.dump().find("s3cret"), std::string::npos) << retyped.dump();

  json send = element(act("observe", {{"tab_id", tab}}), "button", "Send");
  act("click", {{"tab_id", tab}, {"element_id", send["element_id"]}});
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/submitted").size() == 1; }));
  const std::string body = seen("POST", "/submitted").front().body;
  EXPECT_NE(body.find("q=Ada+Lovelace"), std::string::npos) << body;
  EXPECT_NE(body.find("colour=green"), std::string::npos) << body;
  EXPECT_NE(body.find("agree=on"), std::string::npos) << body;
  EXPECT_NE(body.find("secret=s3cret-typed"), std::string::npos) << body;
  act("wait", {{"tab_id", tab}, {"text", "Thanks, received."}, {"timeout_ms", 10000}});

  json shot = act("screenshot", {{"tab_id", tab}});
  const std::string data_url = shot.value("data_url", "");
  ASSERT_TRUE(data_url.starts_with("data:image/png;base64,")) << shot.dump().substr(0, 200);
  const auto png = common::base64_decode(data_url.substr(22));
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->size() > 8 && (*png)[1] == 'P' && (*png)[2] == 'N' && (*png)[3] == 'G');

  json thanks = act("observe", {{"tab_id", tab}});
  json report = element(thanks, "link", "Download the report");
  json started = act("download", {{"tab_id", tab}, {"url", report["href"]}});
  ASSERT_TRUE(started["download_id"].is_number_integer()) << started.dump();
  json status;
  ASSERT_TRUE(wait_until(
      [&] {
        status = act("download_status", {{"download_id", started["download_id"]}});
        return status.value("state", "") == "complete";
      },
      30s))
      << status.dump();
  EXPECT_EQ(seen("GET", "/report.bin").size(), 1u);
  EXPECT_EQ(tarvo::testing::read_file(status["filename"].get<std::string>()), kTaskReportBytes);
  EXPECT_TRUE(fs::path(status["filename"].get<std::string>()).string().starts_with((dir_ / "home").string()))
      << "downloads stay in the test's own folder";

  json closed = act("close_tab", {{"tab_id", tab}});
  EXPECT_EQ(closed["closed"], true) << closed.dump();
  json after = act("list_tabs", json::object());
  for (const auto& each : after["tabs"]) EXPECT_NE(each["id"], tab);

  json gone = act("observe", {{"tab_id", tab}});
  EXPECT_EQ(gone["code"], "tab_not_found") << gone.dump();
}

TEST_F(ExtensionInChromium, AClickPastItsDeadlineNeverLandsAndUserTabsStayTheUsers) {
  site_->server().hold("/release");
  json opened = act("open_tab", {{"url", page("/late")}});
  const std::string tab = opened["tab"]["id"];
  ASSERT_TRUE(site_->server().wait_until_held());
  json button = element(act("observe", {{"tab_id", tab}}), "button", "Press late");
  EXPECT_EQ(button["disabled"], true);

  // The dispatcher's budget for this click is its timeout and a second; the
  // button is still disabled when that passes.
  auto late = browser_navigate_request(session_, "click",
                                       {{"action", "click"}, {"provider", "auto"}, {"tab_id", tab},
                                        {"element_id", button["element_id"]}, {"timeout_ms", 100}},
                                       never_cancelled);
  const bool refused = !late.has_value() || (late->is_object() && late->contains("code"));
  EXPECT_TRUE(refused) << (late ? late->dump() : late.error().message());

  site_->server().release_held();
  ASSERT_TRUE(wait_until([&] { return seen("GET", "/enabled").size() == 1; }));
  json no_click = act("wait", {{"tab_id", tab}, {"text", "Clicked once"}, {"timeout_ms", 1500}});
  EXPECT_EQ(no_click["code"], "timeout") << no_click.dump();
  EXPECT_TRUE(seen("GET", "/clicked").empty()) << "the abandoned click never reached the page";

  // The same click in time lands: the page's handler was able to see one.
  act("click", {{"tab_id", tab}, {"element_id", button["element_id"]}});
  EXPECT_TRUE(wait_until([&] { return seen("GET", "/clicked").size() == 1; }));

  // A tab the user opened is theirs: not readable, claimable or closable
  // until the user offers it in the browser.
  json listed = act("list_tabs", json::object());
  std::string user_tab;
  for (const auto& each : listed["tabs"]) {
    if (each["control"] == "user") user_tab = each["id"];
  }
  ASSERT_FALSE(user_tab.empty()) << listed.dump();
  EXPECT_EQ(act("observe", {{"tab_id", user_tab}})["code"], "tab_not_claimed");
  EXPECT_EQ(act("claim_tab", {{"tab_id", user_tab}})["code"], "approval_required");
  EXPECT_EQ(act("close_tab", {{"tab_id", user_tab}})["code"], "tab_not_claimed");
  json stopped = act("stop_session", json::object());
  EXPECT_EQ(stopped["stopped"], true) << stopped.dump();
  json after = act("list_tabs", json::object());
  bool user_tab_kept = false;
  for (const auto& each : after["tabs"]) {
    EXPECT_NE(each["id"], tab) << "the session's task tab closes with it";
    if (each["id"] == user_tab) user_tab_kept = each["control"] == "user";
  }
  EXPECT_TRUE(user_tab_kept) << after.dump();
}

// Once a session reached its instance, its requests go straight there: the
// host's record is not read again (here it is moved away, and the session
// still works), while a new session, which must look, finds none.
TEST_F(ExtensionInChromium, AKnownSessionGoesStraightToItsInstance) {
  const std::string tab = act("open_tab", {{"url", page("/")}})["tab"]["id"];
  const auto live = list_live_endpoints();
  ASSERT_EQ(live.size(), 1u);
  const fs::path record = connections_dir(runtime_) / (live.front().instance_id + ".json");
  fs::rename(record, dir_ / "record-aside.json");
  const json read = act("observe", {{"tab_id", tab}});
  EXPECT_NE(read.value("text", "").find("Welcome aboard"), std::string::npos) << read.dump();
  auto elsewhere = browser_navigate_request(SessionContext{"another-turn"}, "hello",
                                            {{"action", "hello"}, {"provider", "auto"}}, never_cancelled);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ((*elsewhere)["code"], "browser_not_ready") << elsewhere->dump();
  fs::rename(dir_ / "record-aside.json", record);
}

// A page that takes things only by HTML5 drag and drop: a card whose
// dragstart carries its id, and a drop zone that reads what was dropped,
// a file's name and text or the card's id, and posts it back. No mouse
// handler anywhere, so pointer events alone move nothing.
constexpr const char* kDropPage =
    "<html><head><title>Drop</title></head><body>"
    "<button id=\"card\" draggable=\"true\">Card seven</button>"
    "<button id=\"zone\" style=\"width:300px;height:150px\">Drop zone</button><script>"
    "document.getElementById('card').addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', 'card-7'));"
    "const zone = document.getElementById('zone');"
    "zone.addEventListener('dragover', (e) => e.preventDefault());"
    "zone.addEventListener('drop', async (e) => { e.preventDefault();"
    " const file = e.dataTransfer.files[0];"
    " const body = file ? file.name + ':' + await file.text() : 'moved:' + e.dataTransfer.getData('text/plain');"
    " await fetch('/dropped', {method: 'POST', body}); document.body.append('Dropped'); });"
    "</script></body></html>";

TEST_F(ExtensionInChromium, AFileAndAnElementReachAPageThatTakesThemOnlyByHtml5Drop) {
  site_->server().set_answer("/drop", html_answer(kDropPage));
  const fs::path file = dir_ / "notes.txt";
  std::ofstream(file) << "dropped by Tarvo";
  const std::string tab = act("open_tab", {{"url", page("/drop")}})["tab"]["id"];
  const json read = act("observe", {{"tab_id", tab}});
  const json card = element(read, "button", "Card seven");
  const json zone = element(read, "button", "Drop zone");

  const json dropped = act("drag", {{"tab_id", tab}, {"to_element_id", zone["element_id"]}, {"files", {file.string()}}});
  EXPECT_EQ(dropped["kind"], "files") << dropped.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/dropped").size() == 1; })) << dropped.dump();
  EXPECT_EQ(seen("POST", "/dropped").front().body, "notes.txt:dropped by Tarvo");

  const json moved = act("drag", {{"tab_id", tab}, {"element_id", card["element_id"]}, {"to_element_id", zone["element_id"]}});
  EXPECT_EQ(moved["dragged"], true) << moved.dump();
  EXPECT_EQ(moved["kind"], "html5") << moved.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/dropped").size() == 2; })) << moved.dump();
  EXPECT_EQ(seen("POST", "/dropped").back().body, "moved:card-7");
}

// The same page read two ways, side by side in one run: an observation
// through the desktop's dispatcher, the host and the extension, and the
// extension's page script evaluated by a bare DevTools client. Both read the
// same page; the times of each round are printed for comparison (timings
// are no pass/fail gate here: the benchmarks' figures are read, not gated).
class ObserveBeside : public ExtensionInChromium {
 protected:
  std::string extra_flags() const override { return "--remote-debugging-port=0"; }
};

std::string big_page() {
  std::string body = "<html><head><title>Big</title></head><body>";
  for (int i = 0; i < 200; ++i) {
    body += "<p>Paragraph " + std::to_string(i) + " of the page, with some words to read.</p><a href=\"/item/" +
            std::to_string(i) + "\">Item " + std::to_string(i) + "</a><input name=\"f" + std::to_string(i) + "\">";
  }
  return body + "</body></html>";
}

double median_ms(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST_F(ObserveBeside, ThroughTheDesktopAndByABareEvaluateThePageReadsTheSame) {
  const std::string body = big_page();
  site_->server().set_answer("/big", {200, body, {{"Content-Type", "text/html; charset=utf-8"}}});
  json opened = act("open_tab", {{"url", page("/big")}});
  const std::string tab = opened["tab"]["id"];

  std::string port_file;
  ASSERT_TRUE(wait_until([&] {
    port_file = tarvo::testing::read_file(dir_ / "profile" / "DevToolsActivePort");
    return port_file.find('\n') != std::string::npos;
  }));
  std::istringstream lines(port_file);
  int port = 0;
  std::string browser_path;
  lines >> port >> browser_path;
  CdpSocket browser_socket(port, browser_path);
  std::string target;
  const json targets = browser_socket.call("Target.getTargets", json::object());
  for (const auto& each : targets["targetInfos"]) {
    if (each["type"] == "page" && each["url"] == page("/big")) target = each["targetId"];
  }
  ASSERT_FALSE(target.empty());
  CdpSocket page_socket(port, "/devtools/page/" + target);
  std::string script = tarvo::testing::read_file(fs::path(TARVO_BROWSER_EXTENSION) / "page_agent.js");
  script.replace(script.find("export function"), 15, "function");
  const std::string expression = "(() => {" + script + "\nreturn pageAgent('observe', {}); })()";

  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> through_desktop;
  std::vector<double> bare;
  for (int round = 0; round < 15; ++round) {
    auto started = Clock::now();
    json observed = act("observe", {{"tab_id", tab}, {"max_tokens", 4000}});
    through_desktop.push_back(ms(Clock::now() - started));
    ASSERT_EQ(observed["element_count"], 400) << observed.dump().substr(0, 300);

    started = Clock::now();
    json evaluated = page_socket.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    bare.push_back(ms(Clock::now() - started));
    const json& bare_read = evaluated["result"]["value"];
    ASSERT_EQ(bare_read["element_count"], 400) << evaluated.dump().substr(0, 300);
    EXPECT_EQ(observed["text"], bare_read["text"]);
    ASSERT_EQ(observed["elements"].size(), bare_read["elements"].size());
    for (std::size_t i = 0; i < bare_read["elements"].size(); ++i) {
      EXPECT_EQ(observed["elements"][i]["name"], bare_read["elements"][i]["name"]) << i;
      EXPECT_EQ(observed["elements"][i]["role"], bare_read["elements"][i]["role"]) << i;
    }
  }
  std::string series;
  for (std::size_t i = 0; i < bare.size(); ++i) {
    series += fmt::format(" {:.1f}/{:.1f}", through_desktop[i], bare[i]);
  }
  const double ratio = median_ms(through_desktop) / median_ms(bare);
  // The figure is printed with its target as the benches print theirs; a
  // test does not fail on a time the machine's load moves.
  std::printf("observe through desktop/host/extension vs bare Runtime.evaluate (ms):%s\nmedians %.1f / %.1f\n"
              "observe round trip = %.3gx a bare evaluate, target <= 2x: %s\n",
              series.c_str(), median_ms(through_desktop), median_ms(bare), ratio, ratio <= 2.0 ? "MET" : "MISSED");
}

}  // namespace
}  // namespace tarvo::browser::host
