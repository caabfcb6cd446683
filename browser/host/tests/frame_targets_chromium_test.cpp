// Element ids and budgets across a tab's frames, in Chromium with the
// shipped extension: an id from a whole-tab observation acts on the element
// it was read from, in whatever frame, without frame_id; an id of another
// frame or of a document the frame held before is refused; frames of
// another site inside shadow roots are acted in, and frames of every
// process take files; and a tab of a hundred frames of three hundred
// buttons is observed within the bound one large document gets, its cursor
// walking on through the frames.

#include "browser/host/tests/extension_fixture.hpp"

#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

namespace tarvo::browser::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::testing::wait_until;

class FrameTargets : public ExtensionInChromium {};

// The top page: its own button, a same-site frame and a cross-site one
// (localhost is another site than 127.0.0.1), and a button that loads the
// cross-site frame's page again.
std::string two_frames_page(int port) {
  return "<html><head><title>Two frames</title></head><body><h1>Outer page</h1>"
         "<button onclick=\"fetch('/pressed-outer', {method: 'POST', body: 'outer'})\">Press outer</button>"
         "<button onclick=\"const f = document.getElementById('cross'); f.src = f.src;\">Reload the cross frame</button>"
         "<iframe id=\"same\" src=\"/inner-same\" style=\"width:400px;height:150px\"></iframe>"
         "<iframe id=\"cross\" src=\"http://localhost:" + std::to_string(port) + "/inner-cross\""
         " style=\"width:400px;height:150px\"></iframe></body></html>";
}

TEST_F(FrameTargets, AnIdFromTheWholeTabActsOnItsElementAndAForeignOrOlderOneIsRefused) {
  site_->server().set_answer("/two-frames", html_answer(two_frames_page(site_->server().port())));
  site_->server().set_answer("/inner-same", html_answer(frame_page("same")));
  site_->server().set_answer("/inner-cross", html_answer(frame_page("cross")));
  const std::string tab = act("open_tab", {{"url", page("/two-frames")}})["tab"]["id"];
  json read;
  ASSERT_TRUE(wait_until([&] {
    read = act("observe", {{"tab_id", tab}});
    return read.value("frames", json::array()).size() == 2;
  })) << read.dump();
  const json outer = element(read, "button", "Press outer");
  const json same = element(frame_of(read, "/inner-same"), "button", "Press same");
  const json cross = element(frame_of(read, "/inner-cross"), "button", "Press cross");
  const json cross_field = element(frame_of(read, "/inner-cross"), "textbox", "Field cross");
  const int cross_frame = frame_of(read, "/inner-cross")["frame_id"];
  EXPECT_EQ(std::set<std::string>({outer["element_id"], same["element_id"], cross["element_id"]}).size(), 3u)
      << "each id names one element in the tab";

  const auto presses = [&] {
    return std::vector<std::size_t>{seen("POST", "/pressed-outer").size(), seen("POST", "/pressed-same").size(),
                                    seen("POST", "/pressed-cross").size()};
  };
  // Without frame_id, each click lands on the element it was observed as.
  struct Click {
    json element;
    std::vector<std::size_t> after;
  };
  for (const Click& click : {Click{cross, {0, 0, 1}}, Click{same, {0, 1, 1}}, Click{outer, {1, 1, 1}}}) {
    json clicked = act("click", {{"tab_id", tab}, {"element_id", click.element["element_id"]}});
    EXPECT_EQ(clicked["clicked"], true) << clicked.dump();
    ASSERT_TRUE(wait_until([&] { return presses() == click.after; })) << clicked.dump();
  }
  json typed = act("type", {{"tab_id", tab}, {"element_id", cross_field["element_id"]}, {"text", "by id alone"}});
  EXPECT_EQ(typed["element"]["value"], "by id alone") << typed.dump();

  // An id of one frame with another frame's frame_id, or a frame_id that is
  // no frame's, is refused; nothing is pressed.
  struct Refused {
    json arguments;
    std::string code;
  };
  const std::vector<Refused> refused = {
      {{{"element_id", cross["element_id"]}, {"frame_id", 0}}, "stale_element"},
      {{{"element_id", outer["element_id"]}, {"frame_id", cross_frame}}, "stale_element"},
      {{{"element_id", "1"}}, "stale_element"},
      {{{"element_id", cross["element_id"]}, {"frame_id", -1}}, "invalid_frame_id"},
      {{{"element_id", cross["element_id"]}, {"frame_id", 1000000000000}}, "invalid_frame_id"},
  };
  for (const Refused& each : refused) {
    json arguments = each.arguments;
    arguments["tab_id"] = tab;
    json answer = act("click", arguments);
    EXPECT_EQ(answer["code"], each.code) << arguments.dump() << ": " << answer.dump();
    EXPECT_FALSE(answer.contains("clicked")) << answer.dump();
  }

  // The cross-site frame loads its page again: the ids of the document it
  // held before name nothing, even once the new one was observed and its
  // elements numbered from the start again.
  act("click", {{"tab_id", tab}, {"element_id", element(read, "button", "Reload the cross frame")["element_id"]}});
  ASSERT_TRUE(wait_until([&] { return seen("GET", "/inner-cross").size() == 2; }));
  json again;
  json cross_again;
  ASSERT_TRUE(wait_until([&] {
    again = act("observe", {{"tab_id", tab}});
    for (const auto& frame : again.value("frames", json::array())) {
      if (frame.value("url", "").ends_with("/inner-cross") && !frame["elements"].empty()) cross_again = frame;
    }
    return cross_again.is_object();
  })) << again.dump();
  const json new_cross = element(cross_again, "button", "Press cross");
  EXPECT_NE(new_cross["element_id"], cross["element_id"]);
  for (const char* action : {"click", "type"}) {
    json old = act(action, {{"tab_id", tab}, {"element_id", action == std::string("click") ? cross["element_id"] : cross_field["element_id"]},
                                  {"text", "late"}});
    EXPECT_EQ(old["code"], "stale_element") << action << ": " << old.dump();
  }
  EXPECT_EQ(presses(), (std::vector<std::size_t>{1, 1, 1}));
  json fresh = act("click", {{"tab_id", tab}, {"element_id", new_cross["element_id"]}});
  EXPECT_EQ(fresh["clicked"], true) << fresh.dump();
  ASSERT_TRUE(wait_until([&] { return presses() == std::vector<std::size_t>{1, 1, 2}; })) << fresh.dump();
  EXPECT_EQ(seen("POST", "/pressed-cross").back().body, "") << "the new document's field was never typed into";
}

// A frame's page whose file input sends the file it was given to
// /uploaded-<name>, with `inside` after its own elements.
std::string taking_frame_page(const std::string& name, const std::string& inside = "") {
  return "<html><head><title>Inner " + name + "</title></head><body style=\"margin:20px\">"
         "<input aria-label=\"Field " + name + "\" id=\"field\">"
         "<button onclick=\"fetch('/pressed-" + name + "', {method: 'POST', body: document.getElementById('field').value})\">"
         "Press " + name + "</button><input type=\"file\" aria-label=\"Attach " + name + "\""
         " onchange=\"this.files[0].text().then((text) => fetch('/uploaded-" + name + "', {method: 'POST', body: text}))\">" +
         inside + "</body></html>";
}

// Frames of another site (localhost) where the page's own list of frames
// does not show them, inside an open and a closed shadow root below some
// of the page's own content; beside them, one in the page itself that
// holds a frame of the top page's site again.
std::string shadowed_frames_page(int port) {
  const std::string other = "http://localhost:" + std::to_string(port);
  return "<html><head><title>Shadowed frames</title></head><body><h1>Shadowed frames</h1>"
         "<div id=\"open-host\"></div><div id=\"closed-host\"></div>"
         "<iframe src=\"" + other + "/holder\" style=\"width:500px;height:320px\"></iframe><script>"
         "document.getElementById('open-host').attachShadow({mode: 'open'}).innerHTML ="
         " '<p style=\"height:60px\">Above the frame</p><iframe src=\"" + other + "/inner-open\""
         " style=\"width:400px;height:150px;border:6px solid;padding:4px\"></iframe>';"
         "document.getElementById('closed-host').attachShadow({mode: 'closed'}).innerHTML ="
         " '<iframe src=\"" + other + "/inner-closed\" style=\"width:400px;height:150px\"></iframe>';"
         "</script></body></html>";
}

TEST_F(FrameTargets, FramesOfAnotherSiteInShadowRootsAreActedInAndFramesOfAnyProcessTakeFiles) {
  site_->server().set_answer("/shadowed", html_answer(shadowed_frames_page(site_->server().port())));
  for (const char* name : {"open", "closed", "back"}) {
    site_->server().set_answer(std::string("/inner-") + name, html_answer(taking_frame_page(name)));
  }
  site_->server().set_answer(
      "/holder", html_answer(taking_frame_page("holder", "<iframe src=\"" + page("/inner-back") + "\" style=\"width:400px;height:150px\"></iframe>")));
  const std::string tab = act("open_tab", {{"url", page("/shadowed")}})["tab"]["id"];
  json read;
  ASSERT_TRUE(wait_until([&] {
    read = act("observe", {{"tab_id", tab}});
    std::size_t filled = 0;
    for (const auto& frame : read.value("frames", json::array())) filled += frame.value("elements", json::array()).size() == 3 ? 1 : 0;
    return filled == 4;
  })) << read.dump();

  // In the shadow roots: pressed, typed into and given a file.
  for (const std::string name : {"open", "closed"}) {
    const json frame = frame_of(read, "/inner-" + name);
    json typed = act("type", {{"tab_id", tab}, {"element_id", element(frame, "textbox", "Field " + name)["element_id"]},
                              {"text", "typed in " + name}});
    EXPECT_EQ(typed["element"]["value"], "typed in " + name) << typed.dump();
    json clicked = act("click", {{"tab_id", tab}, {"element_id", element(frame, "button", "Press " + name)["element_id"]}});
    EXPECT_EQ(clicked.value("clicked", false), true) << name << ": " << clicked.dump();
    ASSERT_TRUE(wait_until([&] { return seen("POST", "/pressed-" + name).size() == 1; })) << clicked.dump();
    EXPECT_EQ(seen("POST", "/pressed-" + name).front().body, "typed in " + name);
  }

  // A file into a frame of another site, one in a shadow root, and one of
  // the top page's site inside a frame of another: each page gets the
  // bytes of the file it was given.
  for (const std::string name : {"holder", "open", "back"}) {
    const fs::path file = dir_ / ("for-" + name + ".txt");
    std::ofstream(file) << "bytes for " << name;
    json uploaded = act("upload", {{"tab_id", tab}, {"element_id", element(frame_of(read, name == "holder" ? "/holder" : "/inner-" + name), "button", "Attach " + name)["element_id"]},
                                   {"files", {file.string()}}});
    EXPECT_EQ(uploaded.value("uploaded", 0), 1) << name << ": " << uploaded.dump();
    EXPECT_EQ(uploaded["element"]["value"], "for-" + name + ".txt") << uploaded.dump();
    ASSERT_TRUE(wait_until([&] { return seen("POST", "/uploaded-" + name).size() == 1; })) << name;
    EXPECT_EQ(seen("POST", "/uploaded-" + name).front().body, "bytes for " + name);
  }
  for (const char* name : {"holder", "back"}) EXPECT_TRUE(seen("POST", std::string("/pressed-") + name).empty()) << name;
}

constexpr int kFrames = 100;
constexpr int kButtonsPerFrame = 300;

std::string buttons_page(int frame) {
  std::string body = "<html><head><title>Frame " + std::to_string(frame) + "</title></head><body>";
  for (int button = 0; button < kButtonsPerFrame; ++button) {
    const std::string name = std::to_string(frame) + "-" + std::to_string(button);
    body += "<button onclick=\"fetch('/hit-" + name + "', {method: 'POST'})\">Button " + name + "</button>";
  }
  return body + "</body></html>";
}

// A hundred small frames, every other one of another site.
std::string many_frames_page(int port) {
  std::string body = "<html><head><title>Many frames</title></head><body><h1>Many frames</h1>";
  for (int frame = 0; frame < kFrames; ++frame) {
    const std::string origin = frame % 2 ? "http://localhost:" + std::to_string(port) : "";
    body += "<iframe src=\"" + origin + "/buttons-" + std::to_string(frame) + "\" style=\"width:200px;height:120px\"></iframe>";
  }
  return body + "</body></html>";
}

// Twenty thousand buttons in one document, their names no shorter than
// the frames' buttons' names.
std::string one_big_page() {
  std::string body = "<html><head><title>One page</title></head><body>";
  for (int button = 0; button < 20000; ++button) body += "<button>Button 99-" + std::to_string(button) + "</button>";
  return body + "</body></html>";
}

// The elements and text characters an observation shows, its frames' included.
std::pair<std::size_t, std::size_t> shown(const json& read) {
  EXPECT_TRUE(read.contains("elements")) << read.dump().substr(0, 2000);
  std::size_t elements = read.value("elements", json::array()).size();
  std::size_t text = read.value("text", "").size();
  for (const auto& frame : read.value("frames", json::array())) {
    elements += frame.value("elements", json::array()).size();
    text += frame.value("text", "").size();
  }
  return {elements, text};
}

TEST_F(FrameTargets, AHundredFramesOfButtonsAreObservedWithinOneDocumentsBoundAndTheCursorReachesThemAll) {
  site_->server().set_answer("/one-page", html_answer(one_big_page()));
  site_->server().set_answer("/many", html_answer(many_frames_page(site_->server().port())));
  for (int frame = 0; frame < kFrames; ++frame) {
    site_->server().set_answer("/buttons-" + std::to_string(frame), html_answer(buttons_page(frame)));
  }
  const std::string single = act("open_tab", {{"url", page("/one-page")}})["tab"]["id"];
  act("wait_for_load", {{"tab_id", single}, {"timeout_ms", 20000}});
  json single_read = act("observe", {{"tab_id", single}});
  ASSERT_EQ(single_read["element_count"], 20000) << single_read.dump().substr(0, 300);
  const std::size_t single_bound = single_read.dump().size();
  const std::size_t single_small = act("observe", {{"tab_id", single}, {"max_tokens", 500}}).dump().size();

  const std::string tab = act("open_tab", {{"url", page("/many")}})["tab"]["id"];
  json read;
  ASSERT_TRUE(wait_until([&] {
    read = act("observe", {{"tab_id", tab}});
    return read["coverage"].value("of", 0) == kFrames * kButtonsPerFrame;
  }, 60s)) << read.dump().substr(0, 2000);
  EXPECT_EQ(read["coverage"]["frames"], kFrames);
  EXPECT_LE(read.dump().size(), single_bound) << read.dump().substr(0, 2000);
  EXPECT_LE(shown(read).first, 300u);
  json small = act("observe", {{"tab_id", tab}, {"max_tokens", 500}});
  // Beside what one document shows, only the entry of the frame it read.
  EXPECT_LE(small.dump().size(), single_small + 1024) << small.dump().substr(0, 2000);
  EXPECT_LE(shown(small).second, 500u * 4) << "max_tokens holds for the frames' text too";
  EXPECT_LE(shown(small).first, 20u) << "and for the elements";
  EXPECT_LE(act("observe", {{"tab_id", single}, {"max_tokens", 500}})["elements"].size(), 20u);

  // The cursor walks on through the frames, each page within the bound,
  // until the button far past the first page.
  json target;
  json cursor = read.value("cursor", json());
  for (int pages = 0; pages < 2 * kFrames && target.is_null() && cursor.is_string(); ++pages) {
    json next = act("observe", {{"tab_id", tab}, {"cursor", cursor}});
    EXPECT_LE(next.dump().size(), single_bound) << pages;
    EXPECT_LE(shown(next).first, 300u) << pages;
    for (const auto& frame : next.value("frames", json::array())) {
      for (const auto& each : frame.value("elements", json::array())) {
        if (each.value("name", "") == "Button 57-250") target = each;
      }
    }
    cursor = next.value("cursor", json());
  }
  ASSERT_TRUE(target.is_object()) << "the cursor reaches frame 57";
  json clicked = act("click", {{"tab_id", tab}, {"element_id", target["element_id"]}});
  EXPECT_EQ(clicked.value("clicked", false), true) << clicked.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/hit-57-250").size() == 1; })) << clicked.dump();
  std::size_t hits = 0;
  for (const auto& request : site_->server().requests()) hits += request.path.starts_with("/hit-") ? 1 : 0;
  EXPECT_EQ(hits, 1u) << "no other button was pressed";
}

}  // namespace
}  // namespace tarvo::browser::host
