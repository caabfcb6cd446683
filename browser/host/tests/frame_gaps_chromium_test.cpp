// A tab no frame or load can deny, in Chromium with the shipped extension:
// a frame of another site that loops forever beside healthy frames is a
// gap and the rest is read; a page whose loading never ends is read as it
// stands; a navigation a beforeunload dialog holds answers at once with the
// dialog; frames that hold text but no controls are kept; and a file goes
// to the 75th of 80 frames of another site by its element's id.

#include "browser/host/tests/extension_fixture.hpp"

#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace tarvo::browser::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::testing::wait_until;

// Each test puts its pages on the loopback server with set_answer, sends a tab there through act
// and checks the JSON that comes back. The answers have to be set before the tab asks for them.
// Frames and uploads settle after the action that caused them, so those checks poll with
// wait_until, most of them keeping the last observation for the failure message. other_site
// reaches the same server and port under the name localhost, so one server plays both the tab's
// own site and the foreign one; its path must start with a slash, as it is appended straight to
// the port.
class FrameGaps : public ExtensionInChromium {
 protected:
  std::string other_site(const std::string& path) const {
    return "http://localhost:" + std::to_string(site_->server().port()) + path;
  }
};

TEST_F(FrameGaps, AFrameThatNeverAnswersIsAGapAndTheRestOfTheTabIsRead) {
  // The endless script keeps its renderer's main thread busy for good. The page below therefore
  // embeds it through other_site: a frame of the page's own site would share that thread and stall
  // the top page and the healthy frames too.
  site_->server().set_answer("/hung", html_answer("<html><body><p>Spinning</p><script>for (;;) {}</script></body></html>"));
  site_->server().set_answer("/healthy-a", html_answer(frame_page("a")));
  site_->server().set_answer("/healthy-b", html_answer(frame_page("b")));
  site_->server().set_answer(
      "/with-hung", html_answer("<html><head><title>With a hung frame</title></head><body><h1>Top text</h1>"
                                "<iframe src=\"/healthy-a\"></iframe><iframe src=\"" + other_site("/hung") + "\"></iframe>"
                                "<iframe src=\"/healthy-b\"></iframe><button>Top button</button></body></html>"));
  // Its loading never ends: the tab is opened first, then sent there.
  const std::string tab = act("open_tab", {{"url", "about:blank"}})["tab"]["id"];
  // The result is not checked, as this load cannot complete; timeout_ms only bounds the wait
  // before observing starts.
  act("navigate", {{"tab_id", tab}, {"url", page("/with-hung")}, {"timeout_ms", 2000}});
  json read;
  // The page has three iframes, so a settled reading is two frames plus one gap. An earlier one
  // may lack some of them, hence both counts are required together.
  ASSERT_TRUE(wait_until([&] {
    read = act("observe", {{"tab_id", tab}});
    return read.value("frames", json::array()).size() == 2 && read.value("frame_gaps", json::array()).size() == 1;
  }, 60s)) << read.dump();
  element(read, "button", "Top button");
  element(frame_of(read, "/healthy-a"), "button", "Press a");
  element(frame_of(read, "/healthy-b"), "button", "Press b");
  const json gap = read["frame_gaps"][0];
  EXPECT_TRUE(gap.value("url", "").ends_with("/hung")) << gap.dump();
  EXPECT_NE(gap.value("reason", "").find("did not answer"), std::string::npos) << gap.dump();
  // A healthy frame beside it is acted in.
  json clicked = act("click", {{"tab_id", tab}, {"element_id", element(frame_of(read, "/healthy-a"), "button", "Press a")["element_id"]}});
  EXPECT_EQ(clicked.value("clicked", false), true) << clicked.dump();
  // The button posts with fetch, which can reach the server after the click has been answered. A
  // count of exactly one also rules out a doubled click, as far as it shows by then.
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/pressed-a").size() == 1; }));
}

TEST_F(FrameGaps, APageThatNeverFinishesLoadingIsReadAsItStands) {
  site_->server().hold("/never.js");
  // A plain script tag with a src blocks the parser until it arrives. With /never.js held, the
  // heading and button before it exist, the paragraph after it does not, and readyState stays at
  // loading.
  site_->server().set_answer("/endless", html_answer("<html><head><title>Endless</title></head><body><h1>Half a page</h1>"
                                                     "<button>Early button</button><script src=\"/never.js\"></script>"
                                                     "<p>Never parsed</p></body></html>"));
  const std::string tab = act("open_tab", {{"url", "about:blank"}})["tab"]["id"];
  const json navigated = act("navigate", {{"tab_id", tab}, {"url", page("/endless")}, {"timeout_ms", 1500}});
  EXPECT_EQ(navigated["code"], "timeout") << navigated.dump();
  const json read = act("observe", {{"tab_id", tab}});
  EXPECT_EQ(read.value("ready_state", ""), "loading") << read.dump();
  EXPECT_NE(read.value("text", "").find("Half a page"), std::string::npos) << read.dump();
  element(read, "button", "Early button");
  // The checks above are EXPECTs, so a failed one still gets here and lets the held request go.
  site_->server().release_held();
}

TEST_F(FrameGaps, ANavigationABeforeunloadDialogHoldsAnswersWithTheDialog) {
  site_->server().set_answer("/leaving", html_answer("<html><head><title>Leaving</title></head><body>"
                                                     "<button onclick=\"document.body.append('Edited')\">Edit</button>"
                                                     "<script>addEventListener('beforeunload', (event) => {"
                                                     " event.preventDefault(); event.returnValue = ''; });</script></body></html>"));
  const std::string tab = act("open_tab", {{"url", page("/leaving")}})["tab"]["id"];
  const json read = act("observe", {{"tab_id", tab}});
  // A page asks before it is left only once the user acted on it.
  EXPECT_EQ(act("click", {{"tab_id", tab}, {"element_id", element(read, "button", "Edit")["element_id"]}})["clicked"], true);
  const json held = act("navigate", {{"tab_id", tab}, {"url", page("/")}, {"timeout_ms", 15000}});
  // This has to stop the test on failure, because the next line indexes into the dialog, and a
  // const json must not be indexed by a missing key.
  ASSERT_TRUE(held.contains("dialog")) << held.dump();
  EXPECT_EQ(held["dialog"]["type"], "beforeunload") << held.dump();
  // Accepting lets the held navigation go on, so it comes before the wait for the load.
  EXPECT_EQ(act("dialog", {{"tab_id", tab}, {"accept", true}})["handled"], true);
  const json loaded = act("wait_for_load", {{"tab_id", tab}, {"timeout_ms", 10000}});
  EXPECT_EQ(loaded["ready_state"], "complete") << loaded.dump();
  EXPECT_NE(act("observe", {{"tab_id", tab}}).value("text", "").find("Welcome aboard"), std::string::npos);
}

TEST_F(FrameGaps, FramesOfTextWithoutControlsAreKeptInTheObservation) {
  site_->server().set_answer("/text-1", html_answer("<html><body><p>First notice text</p></body></html>"));
  site_->server().set_answer("/text-2", html_answer("<html><body><p>Second notice text</p></body></html>"));
  site_->server().set_answer("/controls", html_answer(frame_page("controls")));
  // One text frame is of the page's own site and one of the other, both ahead of the frame with
  // controls, so the two kinds are covered in one reading.
  site_->server().set_answer("/leading-text",
                             html_answer("<html><body><iframe src=\"/text-1\"></iframe><iframe src=\"" + other_site("/text-2") +
                                         "\"></iframe><iframe src=\"/controls\"></iframe></body></html>"));
  const std::string tab = act("open_tab", {{"url", page("/leading-text")}})["tab"]["id"];
  json read;
  ASSERT_TRUE(wait_until([&] {
    read = act("observe", {{"tab_id", tab}});
    return read.value("frames", json::array()).size() == 3;
  })) << read.dump();
  EXPECT_NE(frame_of(read, "/text-1").value("text", "").find("First notice text"), std::string::npos) << read.dump();
  EXPECT_NE(frame_of(read, "/text-2").value("text", "").find("Second notice text"), std::string::npos) << read.dump();
  element(frame_of(read, "/controls"), "button", "Press controls");
}

// Frames are numbered from 0 to 79, so "Attach 74" is in the 75th, with 74 frames before it and
// five after.
constexpr int kManyFrames = 80;

TEST_F(FrameGaps, AFileGoesToTheFrameItsIdNamesHoweverManyFramesOfAnotherSiteComeFirst) {
  std::string body = "<html><body>";
  for (int frame = 0; frame < kManyFrames; ++frame) {
    const std::string name = std::to_string(frame);
    // Each frame posts the chosen file's text to a path with its own number, so the request shows
    // which frame got the file as well as its content.
    site_->server().set_answer(
        "/taking-" + name,
        html_answer("<html><body><input type=\"file\" aria-label=\"Attach " + name + "\" onchange=\"this.files[0].text()"
                    ".then((text) => fetch('/uploaded-" + name + "', {method: 'POST', body: text}))\"></body></html>"));
    body += "<iframe src=\"" + other_site("/taking-" + name) + "\" style=\"width:120px;height:60px\"></iframe>";
  }
  site_->server().set_answer("/taking", html_answer(body + "</body></html>"));
  const std::string tab = act("open_tab", {{"url", page("/taking")}, {"timeout_ms", 30000}})["tab"]["id"];
  json target;
  // Every try starts again without a cursor and follows the cursors through at most ten pages. It
  // ends early once the target is found or a page brings no string cursor, and a try without the
  // target leads to a fresh one.
  ASSERT_TRUE(wait_until([&] {
    json cursor;
    for (int pages = 0; pages < 10 && target.is_null(); ++pages) {
      json arguments = {{"tab_id", tab}};
      if (cursor.is_string()) arguments["cursor"] = cursor;
      const json read = act("observe", arguments);
      for (const auto& frame : read.value("frames", json::array())) {
        for (const auto& each : frame.value("elements", json::array())) {
          if (each.value("name", "") == "Attach 74") target = each;
        }
      }
      cursor = read.value("cursor", json());
      if (!cursor.is_string()) break;
    }
    return target.is_object();
  }, 60s));
  const fs::path file = dir_ / "for-74.txt";
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the upload names it.
  std::ofstream(file) << "bytes for 74";
  const json uploaded = act("upload", {{"tab_id", tab}, {"element_id", target["element_id"]}, {"files", {file.string()}}});
  EXPECT_EQ(uploaded.value("uploaded", 0), 1) << uploaded.dump();
  // Waiting for the request first also makes front() below valid, since it may not be called on an
  // empty vector.
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/uploaded-74").size() == 1; }));
  EXPECT_EQ(seen("POST", "/uploaded-74").front().body, "bytes for 74");
}

}  // namespace
}  // namespace tarvo::browser::host
