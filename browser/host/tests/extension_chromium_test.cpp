// The shipped extension in Chromium, driven through the desktop's browser
// tool path: a page served on loopback is opened, read, clicked through, a
// form filled and sent, shot, a file downloaded and the tab closed; each
// step is checked against what the server was asked for. A password's value
// never comes back, and a click that ran past its deadline never lands.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/host/tests/cdp_socket.hpp"
#include "browser/host/tests/extension_fixture.hpp"

#include "common/text/base64.hpp"
#include "platform/owned_fd.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

// Drives the extension in Chromium against pages from the test server and judges a step by the
// JSON it returns, by the requests the server recorded, or by both. Tests that act on elements
// observe the tab first, because the ids in that observation are what click, type and drag take. A
// page made for one test is set as the server's answer before the tab opens. Requests from a page
// arrive in their own time and are awaited, and their counts run over the whole test. This first
// test follows one tab from opening to closing.
TEST_F(ExtensionInChromium, ATaskTabIsReadClickedFilledShotDownloadedAndClosed) {
  json opened = act("open_tab", {{"url", page("/")}});
  ASSERT_TRUE(opened["tab"].is_object()) << opened.dump();
  const std::string tab = opened["tab"]["id"];
  EXPECT_EQ(opened["tab"]["control"], "agent");
  // Exactly one request: opening the tab loads the page once and open_tab does not return before
  // the server has seen it.
  EXPECT_EQ(seen("GET", "/").size(), 1u);

  json listed = act("list_tabs", json::object());
  const auto& tabs = listed["tabs"];
  // Searched rather than compared as a whole, because the list also holds tabs that the session
  // did not open.
  EXPECT_TRUE(std::any_of(tabs.begin(), tabs.end(), [&](const json& t) { return t["id"] == tab && t["control"] == "agent"; }))
      << listed.dump();

  json start = act("observe", {{"tab_id", tab}});
  // The default of value() turns a missing text into an empty string, so the check fails with the
  // dump instead of throwing.
  EXPECT_NE(start.value("text", "").find("Welcome aboard"), std::string::npos) << start.dump();
  json link = element(start, "link", "Open the form");
  EXPECT_EQ(link["href"], page("/form"));
  ASSERT_TRUE(link["rect"].is_object());

  json clicked = act("click", {{"tab_id", tab}, {"element_id", link["element_id"]}});
  EXPECT_EQ(clicked["clicked"], true) << clicked.dump();
  // clicked only says that the click was made; the server's record shows that the link was
  // followed. The request reaches the server before the new document is complete, which is why
  // wait_for_load comes before the next observation.
  ASSERT_TRUE(wait_until([&] { return seen("GET", "/form").size() == 1; }));
  json loaded = act("wait_for_load", {{"tab_id", tab}, {"timeout_ms", 10000}});
  EXPECT_EQ(loaded["ready_state"], "complete") << loaded.dump();

  json form = act("observe", {{"tab_id", tab}});
  EXPECT_EQ(form["tab"]["title"], "Form") << form.dump();
  // The click led to a new document, so the elements are looked up again in its own observation;
  // nothing from the first page is reused.
  json name = element(form, "textbox", "Full name");
  json colour = element(form, "combobox", "Colour");
  json agree = element(form, "checkbox", "I agree");
  json password = element(form, "textbox", "Password");
  EXPECT_EQ(password["sensitive"], true);
  EXPECT_EQ(password["value"], nullptr) << "a password's value is redacted";
  // Searches the whole answer, so the value may not slip out under another key either, such as the
  // page's text.
  EXPECT_EQ(form.dump().find("hunter2"), std::string::npos) << form.dump();

  json typed = act("type", {{"tab_id", tab}, {"element_id", name["element_id"]}, {"text", "Ada Lovelace"}});
  EXPECT_EQ(typed["element"]["value"], "Ada Lovelace") << typed.dump();
  json selected = act("select_option", {{"tab_id", tab}, {"element_id", colour["element_id"]}, {"value", "green"}});
  EXPECT_EQ(selected["element"]["value"], "green") << selected.dump();
  json checked = act("check", {{"tab_id", tab}, {"element_id", agree["element_id"]}, {"checked", true}});
  EXPECT_EQ(checked["element"]["checked"], true) << checked.dump();
  json retyped = act("type", {{"tab_id", tab}, {"element_id", password["element_id"]}, {"text", "s3cret-typed"}});
  // Looks for the beginning of the typed text only, so a shortened echo is caught as well. That
  // the full text did reach the field is shown further down, by the body the server received.
  EXPECT_EQ(retyped.dump().find("s3cret"), std::string::npos) << retyped.dump();

  json send = element(act("observe", {{"tab_id", tab}}), "button", "Send");
  act("click", {{"tab_id", tab}, {"element_id", send["element_id"]}});
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/submitted").size() == 1; }));
  const std::string body = seen("POST", "/submitted").front().body;
  // A form body writes a blank as a plus sign, so Ada Lovelace arrives as Ada+Lovelace. The on
  // sent for agree is what a ticked checkbox submits by default.
  EXPECT_NE(body.find("q=Ada+Lovelace"), std::string::npos) << body;
  EXPECT_NE(body.find("colour=green"), std::string::npos) << body;
  EXPECT_NE(body.find("agree=on"), std::string::npos) << body;
  EXPECT_NE(body.find("secret=s3cret-typed"), std::string::npos) << body;
  // The POST is recorded before its answer is shown, so the screenshot and the next observation
  // wait until the thank-you text is on the page.
  act("wait", {{"tab_id", tab}, {"text", "Thanks, received."}, {"timeout_ms", 10000}});

  json shot = act("screenshot", {{"tab_id", tab}});
  const std::string data_url = shot.value("data_url", "");
  ASSERT_TRUE(data_url.starts_with("data:image/png;base64,")) << shot.dump().substr(0, 200);
  // The prefix checked above is 22 characters long, counting its comma, so the image data begins
  // at index 22.
  const auto png = common::base64_decode(data_url.substr(22));
  ASSERT_TRUE(png.has_value());
  // A PNG begins with a signature of eight bytes whose second to fourth are the letters PNG. The
  // size check stands first because the indexing relies on it, and it asks for content beyond the
  // signature.
  EXPECT_TRUE(png->size() > 8 && (*png)[1] == 'P' && (*png)[2] == 'N' && (*png)[3] == 'G');

  json thanks = act("observe", {{"tab_id", tab}});
  json report = element(thanks, "link", "Download the report");
  json started = act("download", {{"tab_id", tab}, {"url", report["href"]}});
  // The answer comes when the download has started, not when it is done; its id is what
  // download_status is polled with.
  ASSERT_TRUE(started["download_id"].is_number_integer()) << started.dump();
  json status;
  ASSERT_TRUE(wait_until(
      [&] {
        // Assigned to the variable outside the wait, so that after 30 seconds without success the
        // failure message shows the last state seen.
        status = act("download_status", {{"download_id", started["download_id"]}});
        return status.value("state", "") == "complete";
      },
      30s))
      << status.dump();
  // One request in all: neither polling the status nor saving the file made Chromium fetch the
  // report a second time.
  EXPECT_EQ(seen("GET", "/report.bin").size(), 1u);
  EXPECT_EQ(tarvo::testing::read_file(status["filename"].get<std::string>()), kTaskReportBytes);
  EXPECT_TRUE(fs::path(status["filename"].get<std::string>()).string().starts_with((dir_ / "home").string()))
      << "downloads stay in the test's own folder";

  // Only what a link of the page offers may be downloaded.
  json elsewhere = act("download", {{"tab_id", tab}, {"url", page("/elsewhere.bin")}});
  EXPECT_EQ(elsewhere["code"], "url_not_on_page") << elsewhere.dump();
  // The refusal alone would not show that nothing was fetched; the server's record does.
  EXPECT_TRUE(seen("GET", "/elsewhere.bin").empty());

  json closed = act("close_tab", {{"tab_id", tab}});
  EXPECT_EQ(closed["closed"], true) << closed.dump();
  json after = act("list_tabs", json::object());
  for (const auto& each : after["tabs"]) EXPECT_NE(each["id"], tab);

  // A closed tab is told apart from one that exists but is not the session's, which the next test
  // sees as tab_not_claimed.
  json gone = act("observe", {{"tab_id", tab}});
  EXPECT_EQ(gone["code"], "tab_not_found") << gone.dump();
}

// Times a click against a button that the page keeps disabled until the server answers a held
// request. The click is given up first and the button enabled afterwards, so a click still pending
// somewhere would have its chance to land.
TEST_F(ExtensionInChromium, AClickPastItsDeadlineNeverLandsAndUserTabsStayTheUsers) {
  // Has to be in place before the tab opens, since the page's request for this path could
  // otherwise be answered at once and the button enabled too early.
  site_->server().hold("/release");
  json opened = act("open_tab", {{"url", page("/late")}});
  const std::string tab = opened["tab"]["id"];
  // Once the request is known to be held, the button cannot become enabled until the test releases
  // it.
  ASSERT_TRUE(site_->server().wait_until_held());
  json button = element(act("observe", {{"tab_id", tab}}), "button", "Press late");
  EXPECT_EQ(button["disabled"], true);

  // The dispatcher's budget for this click is its timeout and a second; the
  // button is still disabled when that passes.
  auto late = browser_navigate_request(session_, "click",
                                       {{"action", "click"}, {"provider", "auto"}, {"tab_id", tab},
                                        {"element_id", button["element_id"]}, {"timeout_ms", 100}},
                                       never_cancelled);
  // With a timeout of 100 ms the budget is 1.1 seconds. Whichever side gives up first, the refusal
  // may be an error of the call or a JSON object with a code, and both count.
  const bool refused = !late.has_value() || (late->is_object() && late->contains("code"));
  EXPECT_TRUE(refused) << (late ? late->dump() : late.error().message());

  site_->server().release_held();
  // The page reports that the button is enabled. From this moment a late click would work, so the
  // watch for one starts only here.
  ASSERT_TRUE(wait_until([&] { return seen("GET", "/enabled").size() == 1; }));
  // That something does not happen can be checked only over a span of time: 1.5 seconds without
  // the text end in timeout, which is the wanted outcome.
  json no_click = act("wait", {{"tab_id", tab}, {"text", "Clicked once"}, {"timeout_ms", 1500}});
  EXPECT_EQ(no_click["code"], "timeout") << no_click.dump();
  EXPECT_TRUE(seen("GET", "/clicked").empty()) << "the abandoned click never reached the page";

  // The same click in time lands: the page's handler was able to see one.
  act("click", {{"tab_id", tab}, {"element_id", button["element_id"]}});
  // Exactly one: had the abandoned click landed after all, this one would bring the count to two.
  EXPECT_TRUE(wait_until([&] { return seen("GET", "/clicked").size() == 1; }));

  // A tab the user opened is theirs: not readable, claimable or closable
  // until the user offers it in the browser.
  json listed = act("list_tabs", json::object());
  std::string user_tab;
  for (const auto& each : listed["tabs"]) {
    if (each["control"] == "user") user_tab = each["id"];
  }
  // Without such a tab the requests below would carry an empty id and be refused for the wrong
  // reason.
  ASSERT_FALSE(user_tab.empty()) << listed.dump();
  EXPECT_EQ(act("observe", {{"tab_id", user_tab}})["code"], "tab_not_claimed");
  // Claiming fails with a code of its own: reading and closing lack a claim, while the claim
  // itself lacks the user's approval.
  EXPECT_EQ(act("claim_tab", {{"tab_id", user_tab}})["code"], "approval_required");
  EXPECT_EQ(act("close_tab", {{"tab_id", user_tab}})["code"], "tab_not_claimed");
  json stopped = act("stop_session", json::object());
  EXPECT_EQ(stopped["stopped"], true) << stopped.dump();
  json after = act("list_tabs", json::object());
  bool user_tab_kept = false;
  for (const auto& each : after["tabs"]) {
    EXPECT_NE(each["id"], tab) << "the session's task tab closes with it";
    // Finding the tab is not enough. It must still be under the user's control after the stop, so
    // a tab that had changed hands leaves this false.
    if (each["id"] == user_tab) user_tab_kept = each["control"] == "user";
  }
  EXPECT_TRUE(user_tab_kept) << after.dump();
}

// Once a session reached its instance, its requests go straight there: the
// host's record is not read again (here it is moved away, and the session
// still works), while a new session, which must look, finds none.
TEST_F(ExtensionInChromium, AKnownSessionGoesStraightToItsInstance) {
  // This first request is what ties the session to its instance, so it has to be made while the
  // record is still in place.
  const std::string tab = act("open_tab", {{"url", page("/")}})["tab"]["id"];
  const auto live = list_live_endpoints();
  ASSERT_EQ(live.size(), 1u);
  const fs::path record = connections_dir(runtime_) / (live.front().instance_id + ".json");
  // Moved aside within the test's folder rather than deleted, so that the same record can be put
  // back at the end.
  fs::rename(record, dir_ / "record-aside.json");
  const json read = act("observe", {{"tab_id", tab}});
  EXPECT_NE(read.value("text", "").find("Welcome aboard"), std::string::npos) << read.dump();
  // Another session id, so nothing remembered for the first session applies and the dispatcher has
  // to look for an instance.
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

// Two drags onto the same zone, told apart by what the page posts: a file from disk arrives as its
// name and text, an element as the data its dragstart set.
TEST_F(ExtensionInChromium, AFileAndAnElementReachAPageThatTakesThemOnlyByHtml5Drop) {
  site_->server().set_answer("/drop", html_answer(kDropPage));
  const fs::path file = dir_ / "notes.txt";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // drag names the file.
  std::ofstream(file) << "dropped by Tarvo";
  const std::string tab = act("open_tab", {{"url", page("/drop")}})["tab"]["id"];
  const json read = act("observe", {{"tab_id", tab}});
  const json card = element(read, "button", "Card seven");
  const json zone = element(read, "button", "Drop zone");

  // Names no element to drag from: the files take its place, and only the target is an element.
  const json dropped = act("drag", {{"tab_id", tab}, {"to_element_id", zone["element_id"]}, {"files", {file.string()}}});
  EXPECT_EQ(dropped["kind"], "files") << dropped.dump();
  // The drop handler first reads the file asynchronously and posts afterwards, so the request may
  // come later than the answer to the drag.
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/dropped").size() == 1; })) << dropped.dump();
  EXPECT_EQ(seen("POST", "/dropped").front().body, "notes.txt:dropped by Tarvo");

  const json moved = act("drag", {{"tab_id", tab}, {"element_id", card["element_id"]}, {"to_element_id", zone["element_id"]}});
  EXPECT_EQ(moved["dragged"], true) << moved.dump();
  EXPECT_EQ(moved["kind"], "html5") << moved.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/dropped").size() == 2; })) << moved.dump();
  // The second request is the last one. Its moved: prefix shows that the page found no file in
  // this drop and took the text instead, so nothing was left over from the first drag.
  EXPECT_EQ(seen("POST", "/dropped").back().body, "moved:card-7");
}

// The outer page: a same-origin frame, a cross-origin one (localhost is
// another site than 127.0.0.1, so Chromium runs it in a process of its
// own) placed below a long spacer inside a bordered, padded box, a frame
// whose address refuses connections (its error page is closed to
// extensions), and a button that removes the same-origin frame.
std::string frames_page(int port, int refusing_port) {
  // With 7 px of border and 13 px of padding, the cross-origin document starts 20 px inside its
  // frame's box on each side. A click placed from the box's corner without those 20 px would be
  // off, and the 1,600 px spacer adds the need to scroll.
  return "<html><head><title>Frames</title></head><body><h1>Outer page</h1>"
         "<button onclick=\"document.getElementById('same').remove()\">Remove the first frame</button>"
         "<iframe id=\"same\" src=\"/inner-same\" style=\"width:400px;height:150px\"></iframe>"
         "<div style=\"height:1600px\">Spacer</div>"
         "<iframe id=\"cross\" src=\"http://localhost:" + std::to_string(port) + "/inner-cross\""
         " style=\"width:400px;height:150px;border:7px solid black;padding:13px\"></iframe>"
         "<iframe src=\"http://127.0.0.1:" + std::to_string(refusing_port) + "/\" style=\"width:100px;height:50px\"></iframe>"
         "</body></html>";
}

// Goes through both readable frames with the same steps, then removes one and asks for it again.
// Each frame's page posts what its field holds when its button is pressed, which ties the typing
// and the click to one frame.
TEST_F(ExtensionInChromium, SameAndCrossOriginFramesAreObservedClickedAndTypedIntoByTheirFrameId) {
  // A bound socket that never listens: connections to its port are refused.
  const int refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is zero in the cleared address, so the system picks a free one; getsockname then
  // reads back which it was, in network byte order, hence the ntohs below.
  ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Owned until the test ends, which keeps the port taken: no other program can start listening
  // there while the page is in use.
  const platform::OwnedFd refusing_socket(refusing);
  site_->server().set_answer("/frames", html_answer(frames_page(site_->server().port(), ntohs(address.sin_port))));
  site_->server().set_answer("/inner-same", html_answer(frame_page("same")));
  site_->server().set_answer("/inner-cross", html_answer(frame_page("cross")));
  const std::string tab = act("open_tab", {{"url", page("/frames")}})["tab"]["id"];
  json read;
  ASSERT_TRUE(wait_until([&] {
    read = act("observe", {{"tab_id", tab}});
    // Frames load in their own time, so the tab is observed until both readable ones are listed
    // and the failed one is reported as a gap. The last observation is kept and supplies all ids
    // used below.
    return read.value("frames", json::array()).size() == 2 && read.value("frame_gaps", json::array()).size() == 1;
  })) << read.dump();
  // The outer document has frame id 0, which is why the two inner frames are expected to have any
  // other number.
  EXPECT_EQ(read["frame_id"], 0);
  EXPECT_NE(read.value("text", "").find("Outer page"), std::string::npos);
  ASSERT_EQ(read["frame_gaps"].size(), 1u) << read.dump();
  EXPECT_NE(read["frame_gaps"][0].value("reason", "").find("failed to load"), std::string::npos) << read.dump();
  EXPECT_EQ(read["coverage"]["frames"], 3) << read.dump();

  for (const std::string name : {"same", "cross"}) {
    SCOPED_TRACE(name);
    const json frame = frame_of(read, "/inner-" + name);
    ASSERT_TRUE(frame["frame_id"].is_number_integer()) << frame.dump();
    const int frame_id = frame["frame_id"];
    EXPECT_NE(frame_id, 0);
    const json field = element(frame, "textbox", "Field " + name);
    const json button = element(frame, "button", "Press " + name);
    // An element of frame 5, for example, has an id that begins with 5 and a colon, so ids from
    // different frames cannot be mixed up.
    EXPECT_TRUE(field.value("element_id", "").starts_with(std::to_string(frame_id) + ":")) << "the id names its frame";

    const json typed = act("type", {{"tab_id", tab}, {"frame_id", frame_id}, {"element_id", field["element_id"]},
                                    {"text", "typed into " + name}});
    EXPECT_EQ(typed["element"]["value"], "typed into " + name) << typed.dump();
    const json clicked = act("click", {{"tab_id", tab}, {"frame_id", frame_id}, {"element_id", button["element_id"]}});
    EXPECT_EQ(clicked["clicked"], true) << clicked.dump();
    ASSERT_TRUE(wait_until([&] { return seen("POST", "/pressed-" + name).size() == 1; })) << clicked.dump();
    // The text typed into this frame's field comes back from its button, so both actions reached
    // the same document.
    EXPECT_EQ(seen("POST", "/pressed-" + name).front().body, "typed into " + name);

    if (name == "same") {
      const fs::path file = dir_ / "frame-notes.txt";
      std::ofstream(file) << "for the frame";
      const json attach = element(frame, "button", "Attach same");
      const json uploaded = act("upload", {{"tab_id", tab}, {"frame_id", frame_id}, {"element_id", attach["element_id"]},
                                           {"files", {file.string()}}});
      // The field shows the bare file name, not the path in the test's folder that was handed to
      // upload.
      EXPECT_EQ(uploaded["element"]["value"], "frame-notes.txt") << uploaded.dump();
    }

    const json alone = act("observe", {{"tab_id", tab}, {"frame_id", frame_id}});
    // Asked for by its id, the frame is the subject of the whole answer: frame_id, url and
    // elements stand at the top level instead of inside frames.
    EXPECT_EQ(alone["frame_id"], frame_id);
    EXPECT_TRUE(alone.value("url", "").ends_with("/inner-" + name)) << alone.dump();
    EXPECT_EQ(element(alone, "textbox", "Field " + name)["value"], "typed into " + name);
  }

  // A frame that went away is said to be gone, whatever is asked of it.
  const json same_frame = frame_of(read, "/inner-same");
  // The number and the button's id come from the observation made while the frame was still there,
  // so both are outdated once the frame has been removed.
  const int same = same_frame["frame_id"];
  const json same_button = element(same_frame, "button", "Press same");
  const json remove = element(read, "button", "Remove the first frame");
  act("click", {{"tab_id", tab}, {"element_id", remove["element_id"]}});
  for (const char* action : {"observe", "click"}) {
    const json gone = act(action, {{"tab_id", tab}, {"frame_id", same}, {"element_id", same_button["element_id"]}});
    EXPECT_EQ(gone["code"], "frame_not_found") << action << ": " << gone.dump();
    EXPECT_NE(gone.value("error", "").find("not in the tab any more"), std::string::npos) << gone.dump();
  }
  // Still the one press from the loop above: the click sent to the removed frame was not carried
  // out anywhere else.
  EXPECT_EQ(seen("POST", "/pressed-same").size(), 1u);
}

// A cross-origin frame under a clear layer of its parent that takes every
// press: the frame's own document sees its button unobstructed, yet the
// browser's hit test meets the layer there. The click is refused, and
// nothing is pressed.
std::string covered_frame_page(int port) {
  // The layer has the frame's 400 by 150 px, is positioned over it and follows it in the document,
  // so no part of the button is left uncovered. Its handler both posts and writes into the page,
  // which gives the test two traces of a press.
  return "<html><head><title>Covered</title></head><body><h1>Covered frame</h1>"
         "<div style=\"position:relative;width:400px;height:150px\">"
         "<iframe id=\"cross\" src=\"http://localhost:" + std::to_string(port) + "/inner-covered\""
         " style=\"width:400px;height:150px;border:0\"></iframe>"
         "<div id=\"layer\" style=\"position:absolute;left:0;top:0;width:400px;height:150px\""
         " onmousedown=\"fetch('/layer-pressed', {method: 'POST'}); document.body.append('Layer pressed')\"></div></div></body></html>";
}

// Expects a refusal that names what is in the way, then looks for traces of a press in three
// places: the outer page's text, the layer's request and the button's own request.
TEST_F(ExtensionInChromium, AClickThatAParentsLayerWouldTakeIsRefusedAndNothingPressed) {
  site_->server().set_answer("/covered", html_answer(covered_frame_page(site_->server().port())));
  site_->server().set_answer("/inner-covered", html_answer(frame_page("covered")));
  const std::string tab = act("open_tab", {{"url", page("/covered")}})["tab"]["id"];
  json read;
  ASSERT_TRUE(wait_until([&] {
    read = act("observe", {{"tab_id", tab}});
    return read.value("frames", json::array()).size() == 1;
  })) << read.dump();
  const json frame = frame_of(read, "/inner-covered");
  const json button = element(frame, "button", "Press covered");
  const json clicked = act("click", {{"tab_id", tab}, {"frame_id", frame["frame_id"]}, {"element_id", button["element_id"]}});
  EXPECT_EQ(clicked["code"], "not_actionable") << clicked.dump();
  // The defaults yield an empty tag when no cover is reported, so a refusal for some other reason
  // fails here without throwing.
  EXPECT_EQ(clicked.value("cover", json::object()).value("tag", ""), "div") << clicked.dump();
  // The key must be missing altogether; a refusal does not carry clicked with the value false.
  EXPECT_FALSE(clicked.contains("clicked")) << clicked.dump();
  // The layer's handler runs within the press's own dispatch: had it been
  // pressed, the page would say so now.
  const json after = act("observe", {{"tab_id", tab}});
  EXPECT_EQ(after.value("text", "").find("Layer pressed"), std::string::npos) << after.dump();
  EXPECT_TRUE(seen("POST", "/layer-pressed").empty());
  EXPECT_TRUE(seen("POST", "/pressed-covered").empty());
}

// HTML5 drag on a page that must scroll: a card 3,000 px above its drop
// zone, and a sortable list whose draggable items take drops. Every
// dragstart and drop is posted back with what it carried.
constexpr const char* kFarDragPage =
    "<html><head><title>Far drag</title></head><body>"
    "<button id=\"card\" draggable=\"true\">Card seven</button>"
    "<div style=\"height:3000px\">Spacer</div>"
    "<div id=\"zone\" role=\"button\" tabindex=\"0\" style=\"width:300px;height:150px\">Drop zone</div>"
    "<ul id=\"list\"><li draggable=\"true\">One</li><li draggable=\"true\">Two</li><li draggable=\"true\">Three</li>"
    "<li draggable=\"true\">Four</li></ul><script>"
    "const post = (path, body) => fetch(path, {method: 'POST', body});"
    "document.getElementById('card').addEventListener('dragstart', (e) => { e.dataTransfer.setData('text/plain', 'card-7');"
    " post('/dragstart', 'card-7'); });"
    "const zone = document.getElementById('zone');"
    "zone.addEventListener('dragover', (e) => e.preventDefault());"
    "zone.addEventListener('drop', (e) => { e.preventDefault(); post('/dropped', 'moved:' + e.dataTransfer.getData('text/plain')); });"
    "for (const item of document.querySelectorAll('li')) {"
    " item.addEventListener('dragstart', (e) => { e.dataTransfer.setData('text/plain', item.textContent);"
    " post('/dragstart', item.textContent); });"
    " item.addEventListener('dragover', (e) => e.preventDefault());"
    " item.addEventListener('drop', (e) => { e.preventDefault();"
    " post('/dropped', 'sorted:' + e.dataTransfer.getData('text/plain') + '>' + item.textContent); }); }"
    "</script></body></html>";

// Source and target are too far apart to be in view together, so the page has to scroll between
// picking up and dropping. The list adds a target that is itself draggable.
TEST_F(ExtensionInChromium, Html5DragReachesATargetFarDownThePageAndASortableListsItem) {
  site_->server().set_answer("/far-drag", html_answer(kFarDragPage));
  const std::string tab = act("open_tab", {{"url", page("/far-drag")}})["tab"]["id"];
  const json read = act("observe", {{"tab_id", tab}});
  const json card = element(read, "button", "Card seven");
  const json zone = element(read, "button", "Drop zone");
  // List items are found by role and text here; the page gives them no id or label, only the
  // draggable attribute.
  const json one = element(read, "listitem", "One");
  const json four = element(read, "listitem", "Four");
  EXPECT_EQ(one["draggable"], true) << one.dump();

  const json moved = act("drag", {{"tab_id", tab}, {"element_id", card["element_id"]}, {"to_element_id", zone["element_id"]}});
  EXPECT_EQ(moved["kind"], "html5") << moved.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/dropped").size() == 1; })) << moved.dump();
  EXPECT_EQ(seen("POST", "/dragstart").front().body, "card-7");
  // The text set in dragstart is read back in drop, so a single data transfer lasted across the
  // scrolling.
  EXPECT_EQ(seen("POST", "/dropped").front().body, "moved:card-7");

  // Back to the top first, so the list lies far below the view again.
  act("scroll", {{"tab_id", tab}, {"delta_y", -10000}});
  const json sorted = act("drag", {{"tab_id", tab}, {"element_id", one["element_id"]}, {"to_element_id", four["element_id"]}});
  EXPECT_EQ(sorted["kind"], "html5") << sorted.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/dropped").size() == 2; })) << sorted.dump();
  EXPECT_EQ(seen("POST", "/dragstart").back().body, "One");
  // Dragging the first item to the fourth gives One before the sign and Four after it. Had the
  // drop landed on a neighbour, the second name would be Two or Three.
  EXPECT_EQ(seen("POST", "/dropped").back().body, "sorted:One>Four");
}

// A switch that shows its new state only after its click handler's timer
// fired, as widgets that render on the next frame do.
constexpr const char* kLateSwitchPage =
    "<html><head><title>Switch</title></head><body>"
    "<div id=\"switch\" role=\"checkbox\" aria-checked=\"false\" tabindex=\"0\" aria-label=\"Late switch\""
    " style=\"width:80px;height:30px\"></div><script>"
    "const box = document.getElementById('switch');"
    "box.addEventListener('click', () => setTimeout(() => box.setAttribute('aria-checked',"
    " box.getAttribute('aria-checked') === 'true' ? 'false' : 'true'), 150));"
    "</script></body></html>";

// The click starts a timer of 150 ms, and only then does aria-checked change from false to true.
// An answer read straight after the click would still say false, so check has to wait for the new
// state; the second call needs the same for the way back.
TEST_F(ExtensionInChromium, CheckReadsTheStateOnceTheClickHasTakenEffect) {
  site_->server().set_answer("/switch", html_answer(kLateSwitchPage));
  const std::string tab = act("open_tab", {{"url", page("/switch")}})["tab"]["id"];
  const json box = element(act("observe", {{"tab_id", tab}}), "checkbox", "Late switch");
  const json on = act("check", {{"tab_id", tab}, {"element_id", box["element_id"]}, {"checked", true}});
  EXPECT_EQ(on["checked"], true) << on.dump();
  EXPECT_EQ(on["element"]["checked"], true) << on.dump();
  // Starts from the true that the first call left, so it takes a real second click to get to
  // false.
  const json off = act("check", {{"tab_id", tab}, {"element_id", box["element_id"]}, {"checked", false}});
  EXPECT_EQ(off["element"]["checked"], false) << off.dump();
}

// Shadow roots as pages build them: an open one holding a button, a field,
// a file input, a link to a file and a frame; a closed one holding a button; and words
// that only a script holds, which the page never shows.
constexpr const char* kShadowPage =
    "<html><head><title>Shadow</title></head><body><h1>Shadow page</h1>"
    "<div id=\"open-host\"></div><div id=\"closed-host\"></div>"
    "<script>const note = 'Only in a script';</script><script>"
    "const post = (path) => fetch(path, {method: 'POST'});"
    "const open = document.getElementById('open-host').attachShadow({mode: 'open'});"
    "open.innerHTML = '<button id=\"inside\">Shadow button</button><input aria-label=\"Shadow field\">'"
    " + '<input type=\"file\" aria-label=\"Shadow file\">'"
    " + '<a href=\"/report.bin\">Shadow report</a><iframe src=\"/inner-shadowed\" style=\"width:400px;height:150px\"></iframe>';"
    "open.getElementById('inside').addEventListener('click', () => post('/shadow-pressed'));"
    "const closed = document.getElementById('closed-host').attachShadow({mode: 'closed'});"
    "closed.innerHTML = '<button>Closed button</button>';"
    "closed.querySelector('button').addEventListener('click', () => post('/closed-pressed'));"
    "</script></body></html>";

// Answers whether a name is listed at all, for the place below where its absence is the expected
// result. A missing elements array or name counts as not found.
bool lists(const json& observation, const std::string& name) {
  for (const auto& each : observation.value("elements", json::array())) {
    if (each.value("name", "") == name) return true;
  }
  return false;
}

// Uses one observation for everything in the open root, and a second, deeper one for the closed
// root. Each press is confirmed by the page's own request.
TEST_F(ExtensionInChromium, ElementsInShadowRootsAreClickedTypedIntoLocatedAndDownloadedFrom) {
  site_->server().set_answer("/shadow", html_answer(kShadowPage));
  site_->server().set_answer("/inner-shadowed", html_answer(frame_page("shadowed")));
  const std::string tab = act("open_tab", {{"url", page("/shadow")}})["tab"]["id"];
  json read;
  // Waits for the frame inside the shadow root, whose entry is needed further down; the elements
  // next to it come from the same observation.
  ASSERT_TRUE(wait_until([&] {
    read = act("observe", {{"tab_id", tab}});
    return read.value("frames", json::array()).size() == 1;
  })) << read.dump();

  // The id from the observation is enough to reach the button; nothing in the request says that it
  // lies in a shadow root.
  json clicked = act("click", {{"tab_id", tab}, {"element_id", element(read, "button", "Shadow button")["element_id"]},
                                     {"timeout_ms", 5000}});
  EXPECT_EQ(clicked.value("clicked", false), true) << clicked.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/shadow-pressed").size() == 1; })) << clicked.dump();
  json typed = act("type", {{"tab_id", tab}, {"element_id", element(read, "textbox", "Shadow field")["element_id"]},
                                  {"text", "in the shadow"}});
  EXPECT_EQ(typed["element"]["value"], "in the shadow") << typed.dump();
  const fs::path file = dir_ / "shadow-notes.txt";
  std::ofstream(file) << "for the shadow";
  // The file input is listed with the role button, so that is the role to look it up by.
  json uploaded = act("upload", {{"tab_id", tab}, {"element_id", element(read, "button", "Shadow file")["element_id"]},
                                       {"files", {file.string()}}});
  EXPECT_EQ(uploaded["element"]["value"], "shadow-notes.txt") << uploaded.dump();
  // A plain querySelector on the document does not look into shadow roots, so finding this id
  // shows that the locator searches them as well.
  json located = act("click", {{"tab_id", tab}, {"locator", {{"selector", "#inside"}}}});
  EXPECT_EQ(located.value("clicked", false), true) << located.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/shadow-pressed").size() == 2; })) << located.dump();

  // The frame inside the shadow root is placed by its owner there.
  json framed = act("click", {{"tab_id", tab}, {"element_id", element(frame_of(read, "/inner-shadowed"), "button",
                                                                              "Press shadowed")["element_id"]}});
  EXPECT_EQ(framed.value("clicked", false), true) << framed.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/pressed-shadowed").size() == 1; })) << framed.dump();

  // A link inside the open root counts as offered by the page, so its address passes the rule that
  // turned down /elsewhere.bin in the first test.
  json download = act("download", {{"tab_id", tab}, {"url", element(read, "link", "Shadow report")["href"]}});
  EXPECT_TRUE(download["download_id"].is_number_integer()) << download.dump();

  // Only rendered text answers a text locator.
  json unseen = act("wait", {{"tab_id", tab}, {"locator", {{"text", "Only in a script"}}}, {"timeout_ms", 300}});
  // The words do occur in the document, as the content of a script element, so a search over raw
  // text would find them. The heading below is the counterpart that must be found.
  EXPECT_EQ(unseen["code"], "timeout") << unseen.dump();
  json shown = act("wait", {{"tab_id", tab}, {"locator", {{"text", "Shadow page"}}}, {"timeout_ms", 3000}});
  EXPECT_EQ(shown["found"], true) << shown.dump();

  // A closed shadow root is read when include_ax asks, and acted in.
  EXPECT_FALSE(lists(read, "Closed button")) << read.dump();
  // The page's script cannot get at a closed root through its host, so a plain observation leaves
  // the button out. The id from this deeper reading can be clicked like any other.
  json deep = act("observe", {{"tab_id", tab}, {"include_ax", true}});
  ASSERT_TRUE(lists(deep, "Closed button")) << deep.dump();
  json closed = act("click", {{"tab_id", tab}, {"element_id", element(deep, "button", "Closed button")["element_id"]}});
  EXPECT_EQ(closed.value("clicked", false), true) << closed.dump();
  ASSERT_TRUE(wait_until([&] { return seen("POST", "/closed-pressed").size() == 1; })) << closed.dump();
}

// Fields whose values are secrets by their type, their autocomplete or a
// word of their name, id or label, beside fields whose names only hold
// such letters inside other words.
struct SecretField {
  std::string html;
  // The same text as in the markup, kept apart so the test can search for it. It must not appear
  // in the field's name, id or label, where the observation may show it.
  std::string value;
  bool sensitive;
};
// The order of the rows is the order of the fields on the page, and the test pairs them by index.
// The first row has to remain a secret input, because the test also types into it. Rows such as
// userpin and spinner both contain pin, yet only the former is secret.
const std::vector<SecretField>& secret_fields() {
  static const std::vector<SecretField> fields = {
      {"<input name=\"pin\" value=\"s-pin-9931\">", "s-pin-9931", true},
      {"<input id=\"userPin\" value=\"s-camel-pin\">", "s-camel-pin", true},
      {"<input name=\"code\" autocomplete=\"one-time-code\" value=\"s-one-time\">", "s-one-time", true},
      {"<input name=\"n\" autocomplete=\"billing cc-number\" value=\"s-cc-number\">", "s-cc-number", true},
      {"<input name=\"card_number\" value=\"s-card-number\">", "s-card-number", true},
      {"<label>CVV <input name=\"x1\" value=\"s-cvv-label\"></label>", "s-cvv-label", true},
      {"<input aria-label=\"Security code\" value=\"s-security-code\">", "s-security-code", true},
      {"<input name=\"ssn\" value=\"s-ssn\">", "s-ssn", true},
      {"<input name=\"api_token\" value=\"s-token\">", "s-token", true},
      {"<input name=\"otp2\" value=\"s-otp-digit\">", "s-otp-digit", true},
      {"<input type=\"password\" name=\"q\" value=\"s-password\">", "s-password", true},
      {"<textarea name=\"recovery-secret\">s-textarea-secret</textarea>", "s-textarea-secret", true},
      {"<input name=\"userpin\" value=\"s-userpin\">", "s-userpin", true},
      {"<label>Kennwort <input name=\"k\" value=\"s-kennwort\"></label>", "s-kennwort", true},
      {"<label>密码 <input name=\"m\" value=\"s-mima\"></label>", "s-mima", true},
      {"<input placeholder=\"Contraseña\" value=\"s-contrasena\">", "s-contrasena", true},
      {"<input aria-label=\"Mot de passe\" value=\"s-mot-de-passe\">", "s-mot-de-passe", true},
      {"<div contenteditable=\"true\" aria-label=\"PIN\">s-editable-pin</div>", "s-editable-pin", true},
      {"<textarea aria-label=\"Einmalcode\">s-einmal-code</textarea>", "s-einmal-code", true},
      {"<input name=\"spinner\" value=\"plain-spinner\">", "plain-spinner", false},
      {"<input name=\"shipping\" value=\"plain-shipping\">", "plain-shipping", false},
      {"<label>Zip code <input name=\"z\" value=\"plain-zip\"></label>", "plain-zip", false},
      {"<input name=\"postcode\" value=\"plain-postcode\">", "plain-postcode", false},
      {"<div contenteditable=\"true\" aria-label=\"Notes\">plain-notes</div>", "plain-notes", false},
      {"<input name=\"pinterest_url\" value=\"plain-pinterest\">", "plain-pinterest", false},
      {"<input name=\"topic\" value=\"plain-topic\">", "plain-topic", false},
      {"<input name=\"tokenizer\" value=\"plain-tokenizer\">", "plain-tokenizer", false},
  };
  return fields;
}

TEST_F(ExtensionInChromium, ASecretFieldsValueNeverComesBackWhateverMarksItSecret) {
  std::string body = "<html><head><title>Secrets</title></head><body>";
  for (const SecretField& field : secret_fields()) body += "<div>" + field.html + "</div>";
  site_->server().set_answer("/secrets", html_answer(body + "</body></html>"));
  const std::string tab = act("open_tab", {{"url", page("/secrets")}})["tab"]["id"];
  act("wait_for_load", {{"tab_id", tab}, {"timeout_ms", 10000}});
  json read = act("observe", {{"tab_id", tab}});
  const std::string dump = read.dump();
  // The pairing by index below holds only if each row produced exactly one element, so a differing
  // count ends the test here.
  ASSERT_EQ(read["elements"].size(), secret_fields().size()) << dump;
  for (std::size_t i = 0; i < secret_fields().size(); ++i) {
    const SecretField& field = secret_fields()[i];
    SCOPED_TRACE(field.html);
    EXPECT_EQ(read["elements"][i].value("sensitive", false), field.sensitive) << read["elements"][i].dump();
    // Compares two truths: the value is in the answer exactly when the field is not sensitive.
    // s-pin-9931 must be missing while plain-zip must be there, so hiding every value would fail
    // as well.
    EXPECT_EQ(dump.find(field.value) != std::string::npos, !field.sensitive);
  }
  // Typed into and checked with expect, the PIN's value is still not shown.
  json typed = act("type", {{"tab_id", tab}, {"element_id", read["elements"][0]["element_id"]}, {"text", "s-typed-4242"},
                                  {"expect", {{{"field", "value"}, {"value", "s-typed-4242"}}}}});
  EXPECT_EQ(typed.value("typed", false), true) << typed.dump();
  // The expectation was compared with the real value, since it is met, but the value it was
  // compared with is given back as null.
  EXPECT_EQ(typed["expectations"][0]["met"], true) << typed.dump();
  EXPECT_EQ(typed["expectations"][0]["actual"], nullptr) << typed.dump();
  EXPECT_EQ(typed["element"].dump().find("s-typed-4242"), std::string::npos) << typed.dump();
}

// The same page read two ways, side by side in one run: an observation
// through the desktop's dispatcher, the host and the extension, and the
// extension's page script evaluated by a bare DevTools client. Both read the
// same page; the times of each round are printed for comparison (timings
// are no pass/fail gate here: the benchmarks' figures are read, not gated).
class ObserveBeside : public ExtensionInChromium {
 protected:
  // Port 0 lets Chromium choose a free port, which it writes to a file in its profile; the test
  // reads it from there.
  std::string extra_flags() const override { return "--remote-debugging-port=0"; }
};

// Each of the 200 rounds adds one link and one input, which makes the 400 elements the test
// expects. The paragraphs add text but no elements.
std::string big_page() {
  std::string body = "<html><head><title>Big</title></head><body>";
  for (int i = 0; i < 200; ++i) {
    body += "<p>Paragraph " + std::to_string(i) + " of the page, with some words to read.</p><a href=\"/item/" +
            std::to_string(i) + "\">Item " + std::to_string(i) + "</a><input name=\"f" + std::to_string(i) + "\">";
  }
  return body + "</body></html>";
}

// Takes a copy, so sorting leaves the caller's rounds in their order for printing. With 15 values
// the middle one is at index 7. The list must not be empty.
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
    // The file appears some time after Chromium starts, and the port is on its first line, so
    // reading goes on until that line is complete.
    return port_file.find('\n') != std::string::npos;
  }));
  std::istringstream lines(port_file);
  int port = 0;
  std::string browser_path;
  lines >> port >> browser_path;
  // This connection speaks to the browser as a whole and serves only to find the page's target id;
  // the measured calls use a second connection that leads to the page itself.
  CdpSocket browser_socket(port, browser_path);
  std::string target;
  const json targets = browser_socket.call("Target.getTargets", json::object());
  for (const auto& each : targets["targetInfos"]) {
    if (each["type"] == "page" && each["url"] == page("/big")) target = each["targetId"];
  }
  ASSERT_FALSE(target.empty());
  CdpSocket page_socket(port, "/devtools/page/" + target);
  std::string script = tarvo::testing::read_file(fs::path(TARVO_BROWSER_EXTENSION) / "page_agent.js");
  // An export is not allowed inside a function body, where the script is placed next. The replaced
  // text, export function, is 15 characters long: six, a blank and eight.
  script.replace(script.find("export function"), 15, "function");
  // Wrapped in a function of its own, so that what the script declares does not pile up in the
  // page over the rounds. The limit of 4,000 tokens equals the one in the request through the
  // desktop; different limits could cut the text at different places.
  const std::string expression = "(() => {" + script + "\nreturn pageAgent('observe', {max_tokens: 4000}); })()";

  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> through_desktop;
  std::vector<double> bare;
  for (int round = 0; round < 15; ++round) {
    auto started = Clock::now();
    json observed = act("observe", {{"tab_id", tab}, {"max_tokens", 4000}});
    // The time is taken before any check runs, so comparing and dumping JSON does not count
    // towards either side.
    through_desktop.push_back(ms(Clock::now() - started));
    ASSERT_EQ(observed["element_count"], 400) << observed.dump().substr(0, 300);

    started = Clock::now();
    // returnByValue brings the whole observation back as JSON; without it the answer would hold
    // only a reference to an object in the page.
    json evaluated = page_socket.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    bare.push_back(ms(Clock::now() - started));
    const json& bare_read = evaluated["result"]["value"];
    ASSERT_EQ(bare_read["element_count"], 400) << evaluated.dump().substr(0, 300);
    EXPECT_EQ(observed["text"], bare_read["text"]);
    // The loop below indexes both lists by the length of one, so they have to be equally long
    // before it starts.
    ASSERT_EQ(observed["elements"].size(), bare_read["elements"].size());
    for (std::size_t i = 0; i < bare_read["elements"].size(); ++i) {
      EXPECT_EQ(observed["elements"][i]["name"], bare_read["elements"][i]["name"]) << i;
      EXPECT_EQ(observed["elements"][i]["role"], bare_read["elements"][i]["role"]) << i;
    }
  }
  std::string series;
  for (std::size_t i = 0; i < bare.size(); ++i) {
    // One pair per round, desktop first and bare second, so that a single slow round can be told
    // from a general difference.
    series += fmt::format(" {:.1f}/{:.1f}", through_desktop[i], bare[i]);
  }
  // Medians, so a few slow rounds out of 15 hardly move the figure. With medians of 8 and 5 ms the
  // ratio is 1.6 and prints as MET.
  const double ratio = median_ms(through_desktop) / median_ms(bare);
  // The figure is printed with its target as the benches print theirs; a
  // test does not fail on a time the machine's load moves.
  std::printf("observe through desktop/host/extension vs bare Runtime.evaluate (ms):%s\nmedians %.1f / %.1f\n"
              "observe round trip = %.3gx a bare evaluate, target <= 2x: %s\n",
              series.c_str(), median_ms(through_desktop), median_ms(bare), ratio, ratio <= 2.0 ? "MET" : "MISSED");
}

}  // namespace
}  // namespace tarvo::browser::host
