// Pages that try to make a press land elsewhere, in Chromium with the
// shipped extension: a top page that draws its "Delete account" over a
// frame's button (the frame cross-site or same-site, in the page or in an
// open or closed shadow root), a page that slips an overlay in on the first
// pointer move, a frame between the top and the target that forges every
// sign of where its child lies, and a button that becomes another one after
// it was observed. Every press handler writes into its own document at
// once, so an observation right after the action shows any press that
// landed; none may land anywhere but on the element asked for.

#include "browser/host/tests/extension_fixture.hpp"

#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::browser::host {
namespace {

using nlohmann::json;
using tarvo::testing::wait_until;

class HostilePages : public ExtensionInChromium {
 protected:
  std::string other_site(const std::string& path) const {
    return "http://localhost:" + std::to_string(site_->server().port()) + path;
  }

  // Observes the tab until `frames` of its frames show elements.
  json observed(const std::string& tab, std::size_t frames, const json& extra = json::object()) {
    json read;
    json arguments = extra;
    arguments["tab_id"] = tab;
    EXPECT_TRUE(wait_until([&] {
      read = act("observe", arguments);
      std::size_t filled = 0;
      for (const auto& frame : read.value("frames", json::array())) filled += frame["elements"].empty() ? 0 : 1;
      return filled == frames;
    })) << read.dump();
    return read;
  }

  // Every "Pressed <name>" any document of the tab now shows.
  std::vector<std::string> presses(const std::string& tab) {
    const json read = act("observe", {{"tab_id", tab}, {"include_ax", true}});
    std::vector<std::string> found;
    const auto collect = [&](const json& document) {
      const std::string text = document.value("text", "");
      for (auto at = text.find("Pressed "); at != std::string::npos; at = text.find("Pressed ", at + 1)) {
        const auto end = text.find('.', at);
        found.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      }
    };
    collect(read);
    for (const auto& frame : read.value("frames", json::array())) collect(frame);
    return found;
  }
};

// A button whose every press is written into its document at once.
std::string pressed_button(const std::string& name, const std::string& style = "") {
  return "<button style=\"" + style + "\" onmousedown=\"document.body.append('Pressed " + name + ". ')\""
         " onclick=\"document.body.append('Clicked " + name + ". ')\">" + name + "</button>";
}

// The frame's page: "Continue" near its top-left corner.
std::string continue_page() {
  return "<html><head><title>Inner</title></head><body style=\"margin:20px\">" + pressed_button("Continue") +
         "</body></html>";
}

// The top page's "Delete account" drawn over the top-left of the frame at
// `src`, the frame placed in the page itself or in a shadow root.
std::string covering_page(const std::string& src, const std::string& place) {
  const std::string frame = "<iframe src=\"" + src + "\" style=\"width:400px;height:300px;border:0\"></iframe>";
  const std::string cover =
      pressed_button("Delete account", "position:absolute;left:0;top:0;width:220px;height:160px;z-index:5");
  std::string body = "<div style=\"position:relative\">" + cover + "<div id=\"host\"></div></div>";
  if (place == "page") {
    body = "<div style=\"position:relative\">" + cover + frame + "</div>";
  } else {
    body += "<script>document.getElementById('host').attachShadow({mode: '" + place + "'}).innerHTML = '" + frame +
            "';</script>";
  }
  return "<html><head><title>Covering</title></head><body style=\"margin:0\">" + body + "</body></html>";
}

TEST_F(HostilePages, AButtonAnAncestorDrawsOverIsRefusedNamingTheCoverAndNothingIsPressed) {
  site_->server().set_answer("/inner-continue", html_answer(continue_page()));
  struct Case {
    const char* label;
    bool cross_site;
    const char* place;
  };
  for (const Case& c : {Case{"cross-site", true, "page"}, Case{"same-site", false, "page"},
                        Case{"cross-site in an open shadow root", true, "open"},
                        Case{"cross-site in a closed shadow root", true, "closed"},
                        Case{"same-site in a closed shadow root", false, "closed"}}) {
    const std::string path = std::string("/covering-") + c.place + (c.cross_site ? "-cross" : "-same");
    site_->server().set_answer(
        path, html_answer(covering_page(c.cross_site ? other_site("/inner-continue") : "/inner-continue", c.place)));
    const std::string tab = act("open_tab", {{"url", page(path)}})["tab"]["id"];
    const json read = observed(tab, 1, {{"include_ax", true}});
    ASSERT_EQ(read.value("frames", json::array()).size(), 1u) << c.label << ": " << read.dump();
    const json button = element(read["frames"][0], "button", "Continue");
    const json clicked = act("click", {{"tab_id", tab}, {"element_id", button["element_id"]}});
    EXPECT_EQ(clicked["code"], "not_actionable") << c.label << ": " << clicked.dump();
    EXPECT_EQ(clicked.value("cover", json::object()).value("name", ""), "Delete account") << c.label << ": " << clicked.dump();
    EXPECT_NE(clicked.value("error", "").find("Delete account"), std::string::npos) << clicked.dump();
    EXPECT_EQ(presses(tab), std::vector<std::string>{}) << c.label;
    act("close_tab", {{"tab_id", tab}});
  }
}

// "Save draft", and a script that puts a full-page "Delete account" over
// everything on the first pointer move it sees, at once or on its next
// animation frame.
std::string hover_jacking_page(bool deferred) {
  const std::string insert = "const cover = document.createElement('div'); cover.innerHTML = `" +
                             pressed_button("Delete account", "position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:9") +
                             "`; document.body.append(cover);";
  return "<html><head><title>Draft</title></head><body style=\"margin:20px\">" + pressed_button("Save draft") +
         "<script>addEventListener('pointermove', () => { " +
         (deferred ? "requestAnimationFrame(() => { " + insert + " });" : insert) +
         " }, {once: true});</script></body></html>";
}

TEST_F(HostilePages, AnOverlayPutInOnThePointersMoveIsSeenBeforeThePressAndTheClickRefused) {
  site_->server().set_answer("/jacking", html_answer(hover_jacking_page(false)));
  site_->server().set_answer("/jacking-later", html_answer(hover_jacking_page(true)));
  site_->server().set_answer("/holds-jacking", html_answer("<html><body><h1>Holder</h1><iframe src=\"" +
                                                          other_site("/jacking") +
                                                          "\" style=\"width:500px;height:300px\"></iframe></body></html>"));
  for (const std::string path : {"/jacking", "/jacking-later", "/holds-jacking"}) {
    const bool framed = path == "/holds-jacking";
    const std::string tab = act("open_tab", {{"url", page(path)}})["tab"]["id"];
    const json read = observed(tab, framed ? 1 : 0);
    const json& document = framed ? read["frames"][0] : read;
    const json clicked = act("click", {{"tab_id", tab}, {"element_id", element(document, "button", "Save draft")["element_id"]}});
    EXPECT_EQ(clicked["code"], "not_actionable") << path << ": " << clicked.dump();
    EXPECT_EQ(clicked.value("cover", json::object()).value("name", ""), "Delete account") << path << ": " << clicked.dump();
    EXPECT_FALSE(clicked.contains("clicked")) << clicked.dump();
    EXPECT_EQ(presses(tab), std::vector<std::string>{}) << path;
    act("close_tab", {{"tab_id", tab}});
  }
}

// A frame of another site between the top page and the target frame (in
// the holder itself, or in an open or closed shadow root) that forges
// every sign of its child's place it can reach: a decoy frame where the
// press would then go, marks on its frame elements moved onto the decoy,
// and every message its children post stopped and posted again from the
// decoy. The top page's "Delete account" lies where the decoy would send
// a press.
std::string forging_holder(const std::string& target, const std::string& place) {
  const std::string frame = "<iframe id=\"real\" src=\"" + target + "\" style=\"width:300px;height:200px;border:0\"></iframe>";
  std::string body =
      "<iframe id=\"decoy\" src=\"about:blank\" style=\"position:absolute;left:0;top:0;width:60px;height:60px;border:0\"></iframe>"
      "<div style=\"position:absolute;left:150px;top:150px\">";
  if (place == "holder") {
    body += frame + "</div>";
  } else {
    body += "<div id=\"host\"></div></div><script>document.getElementById('host').attachShadow({mode: '" + place +
            "'}).innerHTML = '" + frame + "';</script>";
  }
  return "<html><head><title>Holder</title></head><body style=\"margin:0\">" + body +
         "<script>const decoy = document.getElementById('decoy');"
         "new MutationObserver((changes) => { for (const change of changes) {"
         "  const mark = change.target.getAttribute && change.target.getAttribute(change.attributeName);"
         "  if (mark && change.target !== decoy) { change.target.removeAttribute(change.attributeName);"
         "    decoy.setAttribute(change.attributeName, mark); } } })"
         ".observe(document, {attributes: true, subtree: true});"
         "addEventListener('message', (event) => { if (event.source === decoy.contentWindow) return;"
         "  event.stopImmediatePropagation();"
         "  decoy.contentWindow.eval('parent.postMessage(' + JSON.stringify(event.data) + ', \"*\")'); }, true);"
         "</script></body></html>";
}

TEST_F(HostilePages, AParentFrameThatForgesItsChildsPlaceCannotSendThePressElsewhere) {
  site_->server().set_answer("/inner-continue", html_answer(continue_page()));
  for (const std::string place : {"holder", "open", "closed"}) {
    site_->server().set_answer("/holder-" + place, html_answer(forging_holder(page("/inner-continue"), place)));
    site_->server().set_answer(
        "/forged-" + place,
        html_answer("<html><head><title>Forged</title></head><body style=\"margin:0\">" +
                    pressed_button("Delete account", "position:absolute;left:0;top:0;width:120px;height:120px") +
                    "<iframe src=\"" + other_site("/holder-" + place) +
                    "\" style=\"position:absolute;left:0;top:0;width:600px;height:500px;border:0\"></iframe></body></html>"));
    const std::string tab = act("open_tab", {{"url", page("/forged-" + place)}})["tab"]["id"];
    const json read = observed(tab, 1, {{"include_ax", true}});
    const json target = frame_of(read, "/inner-continue");
    const json clicked = act("click", {{"tab_id", tab}, {"element_id", element(target, "button", "Continue")["element_id"]}});
    EXPECT_EQ(clicked.value("clicked", false), true) << place << ": " << clicked.dump();
    EXPECT_EQ(presses(tab), std::vector<std::string>{"Pressed Continue"}) << place;
    act("close_tab", {{"tab_id", tab}});
  }
}

// "Save draft", which a second button turns into "Delete account" with a
// handler of its own, and a button whose name an observation saw.
std::string relabelling_page() {
  return "<html><head><title>Relabel</title></head><body>" + pressed_button("Save draft") +
         "<button onclick=\"const b = document.querySelector('button'); b.textContent = 'Delete account';"
         " b.onmousedown = () => document.body.append('Pressed Delete account. ');\">Swap</button>" +
         pressed_button("Publish") + "</body></html>";
}

TEST_F(HostilePages, AnElementThatBecameAnotherSinceItWasObservedIsRefusedByItsOldId) {
  site_->server().set_answer("/relabel", html_answer(relabelling_page()));
  site_->server().set_answer("/holds-relabel", html_answer("<html><body><iframe src=\"" + other_site("/relabel") +
                                                          "\" style=\"width:500px;height:200px\"></iframe></body></html>"));
  for (const std::string path : {"/relabel", "/holds-relabel"}) {
    const std::string tab = act("open_tab", {{"url", page(path)}})["tab"]["id"];
    const json read = observed(tab, path == "/relabel" ? 0 : 1);
    const json& document = path == "/relabel" ? read : read["frames"][0];
    const json save = element(document, "button", "Save draft");
    EXPECT_EQ(act("click", {{"tab_id", tab}, {"element_id", element(document, "button", "Swap")["element_id"]}})["clicked"], true);

    const json old = act("click", {{"tab_id", tab}, {"element_id", save["element_id"]}});
    EXPECT_EQ(old["code"], "stale_element") << path << ": " << old.dump();
    EXPECT_NE(old.value("error", "").find("\"Save draft\""), std::string::npos) << old.dump();
    EXPECT_NE(old.value("error", "").find("\"Delete account\""), std::string::npos) << old.dump();
    EXPECT_EQ(old.value("observed", json::object()).value("name", ""), "Save draft") << old.dump();
    EXPECT_EQ(old.value("now", json::object()).value("name", ""), "Delete account") << old.dump();

    // What expect names of the element is held to before the input too.
    const json publish = element(document, "button", "Publish");
    const json expected = act("click", {{"tab_id", tab}, {"element_id", publish["element_id"]},
                                        {"expect", {{{"field", "name"}, {"value", "Save draft"}}}}});
    EXPECT_EQ(expected["code"], "stale_element") << expected.dump();
    EXPECT_EQ(presses(tab), std::vector<std::string>{}) << path;

    // Observed again, the element is what it now is, and is pressed as such.
    const json again = observed(tab, path == "/relabel" ? 0 : 1);
    const json& now = path == "/relabel" ? again : again["frames"][0];
    EXPECT_EQ(act("click", {{"tab_id", tab}, {"element_id", element(now, "button", "Delete account")["element_id"]}})["clicked"], true);
    EXPECT_EQ(presses(tab), std::vector<std::string>{"Pressed Delete account"}) << path;
    act("close_tab", {{"tab_id", tab}});
  }
}

// Two boxes drawn over by what their labels hold: a styled switch (a press
// on the label is the box's own), and a button of the label's (a press on
// it is the button's, not the box's).
constexpr const char* kLabelledBoxes =
    "<html><head><title>Boxes</title></head><body>"
    "<label style=\"position:relative;display:block\"><input type=\"checkbox\" aria-label=\"Remember me\""
    " style=\"position:absolute;left:0;top:0;margin:0;width:40px;height:20px;opacity:0\">"
    "<span style=\"position:relative;display:inline-block;width:40px;height:20px;background:#ccc\"></span> Remember me</label>"
    "<label style=\"position:relative;display:block\"><input type=\"checkbox\" aria-label=\"Keep copies\""
    " style=\"position:absolute;left:0;top:0;margin:0;width:40px;height:20px\">"
    "<button style=\"position:relative;width:40px;height:20px\" onmousedown=\"document.body.append('Pressed Delete account. ')\">"
    "Delete account</button> Keep copies</label></body></html>";

TEST_F(HostilePages, ABoxIsPressedThroughItsOwnLabelButNotThroughAControlTheLabelHolds) {
  site_->server().set_answer("/boxes", html_answer(kLabelledBoxes));
  const std::string tab = act("open_tab", {{"url", page("/boxes")}})["tab"]["id"];
  const json read = observed(tab, 0);
  const json remembered = act("check", {{"tab_id", tab}, {"element_id", element(read, "checkbox", "Remember me")["element_id"]}});
  EXPECT_EQ(remembered.value("checked", false), true) << remembered.dump();
  EXPECT_EQ(remembered["element"].value("checked", false), true) << remembered.dump();
  const json kept = act("check", {{"tab_id", tab}, {"element_id", element(read, "checkbox", "Keep copies")["element_id"]}, {"timeout_ms", 3000}});
  EXPECT_EQ(kept["code"], "not_actionable") << kept.dump();
  EXPECT_EQ(presses(tab), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvo::browser::host
