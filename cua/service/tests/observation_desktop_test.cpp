// Observations of real GTK windows: a private Xvfb with openbox, a private
// session bus with its accessibility bus, the test program and
// gtk3-widget-factory read through AT-SPI by the service program.

#include "cua/service/tests/accessible_desktop.hpp"

#include "common/text/base64.hpp"
#include "cua/service/dispatch/dispatcher.hpp"
#include "cua/service/guardian/guardian_child.hpp"
#include "cua/service/observation/app_observation.hpp"
#include "cua/service/observation/observation_budget.hpp"
#include "cua/service/observation/tree_walk.hpp"
#include "platform/desktop/png_rgba.hpp"
#include "platform/desktop/window_capture_x11.hpp"
#include "platform/desktop/windows_x11.hpp"
#include "platform/session/program_path.hpp"
#include "tests/support/accessibility_bus.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "cua/service/tests/input_sender.hpp"

#include <X11/Xutil.h>
#include <signal.h>

namespace tarvo::cua::service::testing {
namespace {

using namespace std::chrono_literals;

// Checks what the service reports about real GTK windows: the element listing and its revision,
// the screenshot, the verification of an element's fields, and the errors given when an
// observation cannot stand. Some tests start the service program and read its JSON replies; others
// call the tree walk, the capturer or get_app_state in the test process, where hooks and a movable
// clock can act in the middle of a walk. An observation depends on the ones before it, since an
// unchanged window is answered with one sentence and a token serves one verification, so the order
// of calls within a test matters. The free functions between the tests reduce listings, records
// and pictures to counts or strings that can be compared.
class CuaObservation : public AccessibleDesktop {
 protected:
  // The test program's window with a capturer and the window's item.
  struct CaptureTarget {
    // Kept with the capturer and the item because both refer to this process's window; a test also
    // needs the pid to stop and continue the program.
    std::unique_ptr<tarvo::testing::ChildProcess> app;
    unsigned long window = 0;
    // Optional because the target is filled in step by step: the capturer comes from open(), which
    // can fail, and the item can be asked for once the capturer and the window are there.
    std::optional<platform::WindowCapturer> capturer;
    std::optional<platform::CaptureItem> item;
  };
  // Failures come back as text instead of being asserted here, since a fatal gtest assertion can
  // be used just in functions that return void. The calling test asserts on the result and prints
  // the text.
  tl::expected<CaptureTarget, std::string> start_capture_target() {
    CaptureTarget target;
    target.app = start_app(bin_ / "cua_test_app");
    target.window = window_of(static_cast<std::uint32_t>(target.app->pid()));
    auto capturer = platform::WindowCapturer::open();
    if (!capturer) return tl::unexpected(capturer.error().text());
    // Moved into the target before item_for is called, so that the item is made by the same
    // capturer that later grabs it.
    target.capturer.emplace(std::move(*capturer));
    auto item = target.capturer->item_for(target.window);
    if (!item) return tl::unexpected(item.error().text());
    target.item = *item;
    return target;
  }

};

// The screenshot's PNG, from its data URL.
std::vector<std::uint8_t> screenshot_png(const nlohmann::json& state) {
  const std::string url = state["screenshot_data_url"];
  const std::string prefix = "data:image/png;base64,";
  // A wrong prefix is recorded as a failure and decoding still goes on, as a function with a
  // return value cannot use the fatal form. A URL shorter than the prefix makes substr throw,
  // which also fails the test.
  EXPECT_TRUE(url.starts_with(prefix));
  auto bytes = common::base64_decode(std::string_view(url).substr(prefix.size()));
  EXPECT_TRUE(bytes.has_value());
  // Bytes that do not decode give an empty vector, so the caller's reading of the PNG header has
  // something to work on and the failure recorded above names the cause.
  return bytes.value_or(std::vector<std::uint8_t>());
}

// Counts the lines whose first character after the indentation is an opening bracket. The search
// starts behind a newline, so the header on the first line is never counted: "AT-SPI: ...\n[1]
// frame\n  [2] text" gives 2, and a reply that ends in "UI unchanged; ..." gives 0.
std::size_t element_lines(const std::string& text) {
  std::size_t count = 0;
  std::size_t at = 0;
  while ((at = text.find('\n', at)) != std::string::npos) {
    ++at;
    // On a blank line this finds the next newline, which is no bracket; after a trailing newline
    // it finds npos, which must be tested before text is indexed.
    const std::size_t open = text.find_first_not_of(' ', at);
    if (open != std::string::npos && text[open] == '[') ++count;
  }
  return count;
}

// Presses and releases one key per character through XTest, so the text goes to whatever has the
// keyboard focus. Each character is looked up as a keysym name, which works for letters and digits
// but not for a space or punctuation, whose names are words. No Shift is held, so a capital letter
// would arrive as a small one.
void type_text(const std::string& text) {
  Display* display = XOpenDisplay(nullptr);
  // Ends this function and not the test that called it; the test runs on with the failure
  // recorded.
  ASSERT_NE(display, nullptr);
  for (char c : text) {
    const char name[2] = {c, 0};
    const unsigned code = XKeysymToKeycode(display, XStringToKeysym(name));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  // Waits until the server has processed the key events, so that they are delivered before the
  // connection is closed.
  XSync(display, False);
  XCloseDisplay(display);
}

TEST_F(CuaObservation, TestProgramIsObservedThenDiffedAfterTyping) {
  auto app = start_app(bin_ / "cua_test_app", {"--password", "hunter2"});
  auto service = connect();
  const std::string path = (bin_ / "cua_test_app").string();
  const nlohmann::json first = app_state(*service, path);
  ASSERT_TRUE(first.contains("result")) << first.dump();
  const nlohmann::json& state = first["result"];
  const std::string text = state["text"];
  // The text begins with this header and the revision follows it up to the end of the line, which
  // is how the revision is cut out further down.
  const std::string header = "AT-SPI: cua_test_app pid=" + std::to_string(app->pid()) + " revision=";
  EXPECT_TRUE(text.starts_with(header)) << text;
  EXPECT_NE(line_with(text, "automation_id=\"name-entry\"").find("] text name="), std::string::npos) << text;
  EXPECT_NE(line_with(text, "automation_id=\"password-entry\"").find("value=\"[protected]\""), std::string::npos) << text;
  EXPECT_NE(line_with(text, "automation_id=\"ok\"").find("push button name=\"Press me\""), std::string::npos) << text;
  const std::string whole = state.dump();
  // Looks through the whole reply, controls included, for the password and for the two bullet
  // characters an entry can show in its place, as a row of bullets would still tell the length.
  // dump() writes UTF-8 unescaped by default, so the bullets would be found as they are.
  for (const char* secret : {"hunter2", "\u25cf", "\u2022"}) EXPECT_EQ(whole.find(secret), std::string::npos) << secret;
  EXPECT_EQ(state["png"], nlohmann::json::array());
  EXPECT_EQ(state["controls_scope"], "observed_window");
  // The token has the form of a random (version 4) UUID: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(state["observation_token"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << state["observation_token"];
  for (const auto& control : state["controls"]) EXPECT_NE(control["role"], "password text") << control.dump();

  // The picture has to be as large as the client window, pixel for pixel. That holds while neither
  // side of the window is above 1280, which the last of these checks confirms for the picture.
  const auto bounds = platform::read_client_window(window_of(static_cast<std::uint32_t>(app->pid())))->bounds;
  const auto size = platform::png_header_size(screenshot_png(state));
  ASSERT_TRUE(size.has_value()) << size.error();
  EXPECT_EQ(size->first, static_cast<std::uint32_t>(bounds.width));
  EXPECT_EQ(size->second, static_cast<std::uint32_t>(bounds.height));
  EXPECT_EQ(state["width"], size->first);
  EXPECT_LE(std::max(size->first, size->second), 1280u);

  const nlohmann::json second = app_state(*service, path);
  // Everything between the header and the first newline. The next expectation reuses it, so the
  // second observation must carry the same revision and put one sentence in place of the listing.
  const std::string revision = text.substr(header.size(), text.find('\n') - header.size());
  EXPECT_EQ(second["result"]["text"], header + revision + "\nUI unchanged; use the fresh screenshot for visual state.");
  // The token is new even when nothing in the window changed: it belongs to the observation and
  // not to the content.
  EXPECT_NE(second["result"]["observation_token"], state["observation_token"]);

  type_text("hi");
  std::string changed;
  // The typing is the test's own XTest input, which the guardian counts as
  // the user's: an observation it lands in answers an error, and the one
  // after that error lists the window afresh rather than as a change.
  bool voided = false;
  // Polls because the program takes the keys in its own time. An observation may fall between the
  // two letters; the loop then goes on until one shows the full text, and that reply is the one
  // kept for the checks below.
  ASSERT_TRUE(wait_until([&] {
    const nlohmann::json reply = app_state(*service, path);
    if (!reply.contains("result")) {
      voided = true;
      return false;
    }
    changed = reply["result"]["text"].get<std::string>();
    return changed.find("value=\"hi\"") != std::string::npos;
  })) << changed;
  if (!voided) {
    // The entry is the one element that changed, so the change lists one line. After a voided
    // observation the listing is full again and the count says nothing, hence the condition.
    EXPECT_EQ(element_lines(changed), 1u) << changed;
  }
  EXPECT_NE(line_with(changed, "value=\"hi\"").find("automation_id=\"name-entry\""), std::string::npos) << changed;
  EXPECT_EQ(service->finish().exit_code, 0);
}

// Every field of every record, as one line each.
std::string records_text(const SemanticObservation& observation) {
  // Truncation goes first, so two walks that list the same elements but end for different reasons
  // do not compare equal.
  std::string text = "truncation=" + observation.truncation.value_or("none") + "\n";
  for (const SemanticElement& e : observation.elements) {
    // The runtime id is part of the line, so a later walk must find the same objects in the same
    // order and not merely elements that look alike. The flags for exactness, value and known
    // state are included because a wrongly remembered answer could show in them alone.
    text += e.runtime_id + "|" + e.role + "|" + e.name + "|" + std::to_string(e.name_exact) + "|" + e.automation_id + "|" +
            std::to_string(e.automation_id_exact) + "|" + e.value + "|" + std::to_string(e.has_value) + "|" +
            std::to_string(e.is_password) + "|" + std::to_string(e.enabled) + std::to_string(e.enabled_known) + "|" +
            window_bounds_text(e.bounds) + "|" + std::to_string(e.depth) + "\n";
  }
  return text;
}

// Between walks libatspi keeps only what an object keeps for its life (its
// interfaces), and the walk asks for the rest several calls at a time: a
// walk after others reads every record as the first walk, over a window
// nothing was cached of, did.
TEST_F(CuaObservation, LaterWalksReadTheWindowAsTheFirstDid) {
  auto app = start_app(bin_ / "cua_test_app", {"--password", "hunter2", "--hidden", "20", "--rows", "5"});
  const auto pid = static_cast<std::int32_t>(app->pid());
  // Starts as an error so that a wait that runs out has a message to print even if no walk
  // succeeded.
  tl::expected<SemanticObservation, std::string> first = tl::unexpected(std::string("not observed"));
  // The program's tree may reach the accessibility bus later than its window reaches the screen,
  // so the first walk is repeated until it succeeds.
  ASSERT_TRUE(wait_until([&] {
    first = observe_semantic_tree(pid, "cua_test_app");
    return first.has_value();
  })) << first.error();
  const std::string expected = records_text(*first);
  // Makes sure the comparison is about something: the password entry and the name entry are in the
  // first walk, so equal texts cannot just be two nearly empty ones.
  EXPECT_NE(expected.find("|password text|"), std::string::npos) << expected;
  EXPECT_NE(expected.find("|name-entry|"), std::string::npos) << expected;
  for (int walk = 0; walk < 3; ++walk) {
    const auto again = observe_semantic_tree(pid, "cua_test_app");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(records_text(*again), expected) << "walk " << walk;
    EXPECT_EQ(again->revision, first->revision);
  }
}

// Hidden parts of a window (a program's closed menus and other pages) are
// not walked: behind more hidden labels than the walk may visit, the
// window's controls are all seen and the observation is complete.
TEST_F(CuaObservation, HiddenPartsLeaveTheVisitsToTheShownControls) {
  auto app = start_app(bin_ / "cua_test_app", {"--hidden", "400"});
  auto service = connect();
  const nlohmann::json state = app_state(*service, (bin_ / "cua_test_app").string())["result"];
  const std::string text = state["text"];
  // Three signs of a complete observation belong together here: no partial notice in the text,
  // none of the hidden labels listed, and controls_complete true. The check for the agree control
  // shows that the walk did reach the shown part of the window.
  EXPECT_EQ(text.find("partial snapshot"), std::string::npos) << text.substr(0, 400);
  EXPECT_EQ(text.find("Hidden"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("automation_id=\"agree\""), std::string::npos) << text;
  EXPECT_EQ(state["controls_complete"], true);
}

TEST_F(CuaObservation, ManyRowsGiveAPartialSnapshotListedInFull) {
  auto app = start_app(bin_ / "cua_test_app", {"--rows", "400"});
  auto service = connect();
  const std::string path = (bin_ / "cua_test_app").string();
  // The second round matters because an unchanged window is normally answered with one sentence,
  // for which element_lines gives 0. A partial snapshot cannot vouch for what it left out, so it
  // is listed again with all of its 160 lines.
  for (int round = 0; round < 2; ++round) {
    const nlohmann::json state = app_state(*service, path)["result"];
    const std::string text = state["text"];
    EXPECT_NE(text.find("\nAT-SPI partial snapshot (node_limit); omitted controls are unknown, not absent. Re-observe "
                        "before relying on completeness.\n"),
              std::string::npos)
        << text.substr(0, 400);
    EXPECT_EQ(element_lines(text), 160u) << "round " << round;
    EXPECT_EQ(state["controls_complete"], false);
    EXPECT_EQ(state["indexed_target_projection"]["omitted"], true);
  }
}

TEST_F(CuaObservation, ElementsBelowDepth32AreLeftOut) {
  // The frame is depth 0 and its box depth 1: a label under N more boxes
  // sits at depth N + 2.
  struct Case {
    const char* nest;
    bool listed;
  };
  // With 30 boxes the label sits at depth 32 and is listed with no truncation; with 31 it sits at
  // depth 33, is left out, and the reason becomes depth_limit.
  for (const Case c : {Case{"30", true}, Case{"31", false}}) {
    auto app = start_app(bin_ / "cua_test_app", {"--nest", c.nest});
    auto observed = observe_semantic_tree(app->pid(), "cua_test_app");
    ASSERT_TRUE(observed.has_value()) << observed.error();
    const bool listed = std::any_of(observed->elements.begin(), observed->elements.end(),
                                    [](const SemanticElement& e) { return e.automation_id == "deep-label"; });
    EXPECT_EQ(listed, c.listed) << c.nest;
    EXPECT_EQ(observed->truncation, c.listed ? std::nullopt : std::optional<std::string>("depth_limit")) << c.nest;
    // Checked in both cases, so the limit holds for whatever else is in the window and not just
    // for the label.
    for (const SemanticElement& e : observed->elements) EXPECT_LE(e.depth, 32u);
  }
}

// A box says nothing of its own unless it has a name or a value: the named
// one is recorded with its place on the screen, the nameless ones are not
// (an id alone does not make a box worth a line).
TEST_F(CuaObservation, PlainContainersAreRecordedOnlyWhenTheySaySomething) {
  auto app = start_app(bin_ / "cua_test_app", {"--nest", "3"});
  auto observed = observe_semantic_tree(app->pid(), "cua_test_app");
  ASSERT_TRUE(observed.has_value()) << observed.error();
  const auto& elements = observed->elements;
  const auto box = std::find_if(elements.begin(), elements.end(),
                                [](const SemanticElement& e) { return e.automation_id == "nest-box"; });
  ASSERT_NE(box, elements.end());
  EXPECT_EQ(box->name, "Nest");
  // Either role name is accepted for a box; the test is about whether the box is recorded and not
  // about what the toolkit calls it.
  EXPECT_TRUE(box->role == "filler" || box->role == "panel") << box->role;
  const auto deep = std::find_if(elements.begin(), elements.end(),
                                 [](const SemanticElement& e) { return e.automation_id == "deep-label"; });
  ASSERT_NE(deep, elements.end());
  // The box holds the label, so it lies around it.
  EXPECT_GT(box->bounds.width, 0);
  EXPECT_GT(box->bounds.height, 0);
  // The four comparisons check containment edge by edge, right and bottom computed as position
  // plus size. They need both bounds in the same coordinates, so a box recorded relative to its
  // parent would not pass here as a rule.
  EXPECT_LE(box->bounds.x, deep->bounds.x);
  EXPECT_LE(box->bounds.y, deep->bounds.y);
  EXPECT_GE(box->bounds.x + box->bounds.width, deep->bounds.x + deep->bounds.width);
  EXPECT_GE(box->bounds.y + box->bounds.height, deep->bounds.y + deep->bounds.height);
  // Starts at 1 because the first element is the root of the walk and is listed whatever it says.
  // The id is left out of the condition on purpose: a plain box with an id but no name or value
  // must not appear.
  for (std::size_t i = 1; i < elements.size(); ++i) {
    const SemanticElement& e = elements[i];
    const bool plain = e.role == "filler" || e.role == "panel" || e.role == "grouping";
    EXPECT_FALSE(plain && e.name.empty() && e.value.empty()) << e.role << " at " << i;
  }
  EXPECT_EQ(observed->truncation, std::nullopt);
}

TEST_F(CuaObservation, WideAndForeignPartsEndTheWalkWithTheirReason) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> truncation;
    const char* automation_id;
    bool listed;
  };
  // The limit lies at 160 children. With 159 the walk is complete, with 160 the last child is
  // still listed although child_limit is recorded, and with 161 the last child is gone. The
  // embedded part of another process is named by its own reason, foreign_owner.
  const Case cases[] = {
      // One box with N children, the last of them the label.
      {{"--wide", "159"}, std::nullopt, "wide-last", true},
      // 160 children are all queued, and the limit is recorded all the same.
      {{"--wide", "160"}, "child_limit", "wide-last", true},
      {{"--wide", "161"}, "child_limit", "wide-last", false},
      // The label another process draws into the window is not walked.
      {{"--plug"}, "foreign_owner", "plugged-label", false},
  };
  for (const Case& c : cases) {
    // Names the failing case by its arguments, such as "--wide 160", or "--plug" alone, since
    // front and back would be the same string there.
    SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments.back() : std::string()));
    auto app = start_app(bin_ / "cua_test_app", c.arguments);
    tl::expected<SemanticObservation, std::string> observed = tl::unexpected(std::string("not observed"));
    // The tree, and the part another process embeds, show once their
    // programs are up.
    ASSERT_TRUE(wait_until([&] {
      // Waits for the expected reason and not merely for a walk that succeeds: before the other
      // process has embedded its label, a walk can succeed with no truncation at all.
      observed = observe_semantic_tree(app->pid(), "cua_test_app");
      return observed && observed->truncation == c.truncation;
    })) << (observed ? observed->truncation.value_or("none") : observed.error());
    const auto has = [&](const char* id) {
      return std::any_of(observed->elements.begin(), observed->elements.end(),
                         [&](const SemanticElement& e) { return e.automation_id == id; });
    };
    EXPECT_EQ(has(c.automation_id), c.listed);
    // A limit on one branch must not end the whole walk, so the button outside that branch is
    // still found in each case.
    EXPECT_TRUE(has("ok")) << "the walk goes on past them";
  }
}

TEST_F(CuaObservation, WidgetFactoryIsObservedWithoutHiddenParts) {
  const auto factory = platform::find_program_on_path("gtk3-widget-factory");
  ASSERT_TRUE(factory.has_value());
  auto app = start_app(*factory);
  auto service = connect();
  const nlohmann::json reply = app_state(*service, *factory);
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  const std::string text = reply["result"]["text"];
  // The upper bound is the element limit the test with many rows reaches. The lower one keeps an
  // almost empty listing from passing the checks for absent text that follow.
  EXPECT_LE(element_lines(text), 160u);
  EXPECT_GT(element_lines(text), 10u) << text;
  // These are the digits of the smallest 32-bit integer without its sign; as a coordinate they
  // would mean an element that has no place on the screen.
  EXPECT_EQ(text.find("2147483648"), std::string::npos) << "nothing listed at INT_MIN";
  EXPECT_EQ(line_with(text, "] scroll bar ").find("bounds=(-"), std::string::npos);
  const auto size = platform::png_header_size(screenshot_png(reply["result"]));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(reply["result"]["width"], size->first);
}

TEST_F(CuaObservation, CaptureBudgetAndResizeAreRefused) {
  struct Case {
    std::int64_t width, height;
    bool fits;
  };
  // Two limits meet here. 16384 x 2048 is 33,554,432 pixels and fits, while one more row does not.
  // 16385 x 1 is tiny in area, so it is the length of the side that refuses it. A width of zero is
  // refused as well.
  for (const Case c : {Case{16384, 2048, true}, Case{16384, 2049, false}, Case{16385, 1, false}, Case{0, 5, false}}) {
    EXPECT_EQ(platform::capture_size_fits(c.width, c.height), c.fits) << c.width << "x" << c.height;
  }
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Windows that are never mapped hold no pixels, whatever their size.
  for (const auto& [width, height] : {std::pair{16384u, 2049u}, std::pair{16385u, 1u}}) {
    const Window big = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    // The window must exist on the server before the capturer asks for it, because the capturer is
    // not handed this connection and the request could still be waiting in its buffer.
    XSync(display, False);
    auto item = platform::WindowCapturer::open()->item_for(big);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ("capture failed: " + item.error().text(),
              "capture failed: X11 capture item size: invalid window dimensions");
    XDestroyWindow(display, big);
  }

  auto target = start_capture_target();
  ASSERT_TRUE(target.has_value()) << target.error();
  const unsigned long window = target->window;
  auto& capturer = target->capturer;
  const auto& item = target->item;
  auto picture = capturer->grab(*item);
  ASSERT_TRUE(picture) << picture.error().text();
  EXPECT_EQ(picture->width, item->size.width);
  // Every fourth byte is alpha and must be opaque. The fatal form stops at the first wrong pixel
  // instead of reporting each one.
  for (std::size_t i = 3; i < picture->pixels.size(); i += 4) ASSERT_EQ(picture->pixels[i], 255);

  XResizeWindow(display, window, 500, 420);
  XSync(display, False);
  // The window manager carries out the resize, so the sync above does not mean it has happened. A
  // fresh item with another width proves it has, and then the old item is certain to be out of
  // date.
  ASSERT_TRUE(wait_until([&] {
    auto now = capturer->item_for(window);
    return now && now->size.width != item->size.width;
  }));
  // The old item still holds the size from before. The grab must notice the difference and refuse,
  // rather than return a picture of a size its caller does not expect.
  auto resized = capturer->grab(*item);
  ASSERT_FALSE(resized.has_value());
  EXPECT_EQ(resized.error().text(), "X11 frame content size: window resized during capture");
  XCloseDisplay(display);
}

// The share of pixels two pictures of one size have the same.
double same_share(const platform::RgbaPicture& a, const platform::RgbaPicture& b) {
  // Pictures of different sizes, or empty ones, count as having nothing in common. This also keeps
  // the comparison inside both buffers and the division away from zero.
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0;
  std::size_t same = 0;
  // A pixel counts as the same when its four bytes are all equal. Of 200 pixels with 10 different,
  // the share is 190 / 200 = 0.95, the least the covered window test accepts.
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) same += std::equal(&a.pixels[i], &a.pixels[i + 4], &b.pixels[i]);
  return static_cast<double>(same) / static_cast<double>(a.pixels.size() / 4);
}

// Magenta is the colour the covers are painted with, so any count above zero means that the cover
// got into the picture. Alpha is not looked at.
std::size_t magenta_pixels(const platform::RgbaPicture& picture) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
    count += picture.pixels[i] == 255 && picture.pixels[i + 1] == 0 && picture.pixels[i + 2] == 255;
  }
  return count;
}

// One pixel of a plain read of a window, 0xRRGGBB.
unsigned long pixel_at(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  // A failed read gives a value above the 24 bits of a colour, so it never equals a pixel that was
  // really read.
  if (image == nullptr) return 0xffffffffu;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

TEST_F(CuaObservation, ACoveredWindowIsCapturedFromItsOwnPixmap) {
  auto target = start_capture_target();
  ASSERT_TRUE(target.has_value()) << target.error();
  auto& capturer = target->capturer;
  const auto& item = target->item;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XWindowAttributes frame{};
  // The frame's position places the covers relative to the window and finds its points on the root
  // window.
  ASSERT_NE(XGetWindowAttributes(display, item->frame, &frame), 0);
  ASSERT_TRUE(wait_until([&] { return pixel_at(display, item->frame, 2, 2) != 0; })) << "the title bar is drawn";
  struct Case {
    const char* name;
    int x, y;
    unsigned width, height;  // of the cover, relative to the frame
  };
  // The first cover starts 10 pixels outside the frame and is 20 larger each way, so it reaches 10
  // pixels past every edge. The second leaves most of the window visible, so its picture has to
  // join covered and uncovered parts. Both lie over the point (2, 2) that is probed below.
  const Case cases[] = {
      {"all of it", -10, -10, item->size.width + 20, item->size.height + 20},
      {"its top left corner", -10, -10, item->size.width / 2, item->size.height / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A magenta window over it that no window manager moves.
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    const Window cover = XCreateWindow(display, DefaultRootWindow(display), frame.x + c.x, frame.y + c.y, c.width,
                                       c.height, 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                       &unmanaged);
    XMapRaised(display, cover);
    const GC paint = XCreateGC(display, cover, 0, nullptr);
    XSetForeground(display, paint, 0xff00ff);
    XFillRectangle(display, cover, paint, 0, 0, c.width, c.height);
    XFreeGC(display, paint);
    // The cover has to be mapped and painted on the server before the reads below and before the
    // capture.
    XSync(display, False);
    // This and the next line establish the situation being tested: the cover is really on the
    // screen at that point, and an ordinary read of the frame cannot see past it.
    EXPECT_EQ(pixel_at(display, DefaultRootWindow(display), frame.x + 2, frame.y + 2), 0xff00ffu) << "on the screen";
    EXPECT_EQ(pixel_at(display, item->frame, 2, 2), 0u) << "a plain read gives nothing where it is covered";

    auto covered = capturer->grab(*item);
    ASSERT_TRUE(covered) << covered.error().text();
    EXPECT_EQ(magenta_pixels(*covered), 0u) << "nothing of the screen is taken for the window";
    // (2 * width + 2) * 4 is the first byte of the pixel at (2, 2), the same point where the plain
    // read gave nothing.
    EXPECT_NE(covered->pixels[(2 * covered->width + 2) * 4], 0) << "the title bar is in the picture";
    // While a window is redirected it has storage of its own, and a plain read would give its
    // title bar even under the cover. Reading 0 again shows that the capture has put the window
    // back as it was.
    EXPECT_EQ(pixel_at(display, item->frame, 2, 2), 0u) << "no redirect is left behind";

    // Uncovered again, the window looks as it was captured, but for what
    // moves by itself: a blinking text cursor, the entry's focus ring fading
    // in (together under 2%; the smaller cover hides a sixth of the window).
    XDestroyWindow(display, cover);
    XSync(display, False);
    // Repeated because the program and the window manager repaint the uncovered part in their own
    // time.
    ASSERT_TRUE(wait_until([&] {
      auto shown = capturer->grab(*item);
      return shown && same_share(*shown, *covered) >= 0.95;
    }));
  }

  // A program that draws nothing gives no picture of what is covered.
  ::kill(target->app->pid(), SIGSTOP);
  // Stopped: state "T" after the command name in /proc/<pid>/stat.
  ASSERT_TRUE(wait_until([&] {
    // The signal takes effect some time after it is sent, and the program could still repaint
    // until then. The state follows the last closing parenthesis because the command name may
    // contain one itself: in "42 (cua_test_app) T 1 ..." it is two characters after it.
    std::ifstream stat("/proc/" + std::to_string(target->app->pid()) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
  }));
  XSetWindowAttributes unmanaged{};
  unmanaged.override_redirect = True;
  const Window cover = XCreateWindow(display, DefaultRootWindow(display), frame.x + 10, frame.y + 40, 100, 100, 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &unmanaged);
  XMapRaised(display, cover);
  XSync(display, False);
  // The frame as it is now: a size change the program asked for before it
  // stopped may have been carried out since the item was made.
  const auto stopped = capturer->item_for(target->window);
  ASSERT_TRUE(stopped) << stopped.error().text();
  // The result is kept and asserted on after the program has been continued, so that a failing
  // assertion does not leave it stopped.
  auto stalled = capturer->grab(*stopped);
  ::kill(target->app->pid(), SIGCONT);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().text(), "X11 TryGetNextFrame: no frame arrived within 2000 ms");
  XDestroyWindow(display, cover);
  XCloseDisplay(display);
}

TEST_F(CuaObservation, VerificationComparesLiveFieldsOncePerToken) {
  auto app = start_app(bin_ / "cua_test_app", {"--password", "hunter2"});
  auto service = connect();
  const std::string path = (bin_ / "cua_test_app").string();
  nlohmann::json state = app_state(*service, path)["result"];
  type_text("hello");
  ASSERT_TRUE(wait_until([&] {
    state = app_state(*service, path)["result"];
    // Matches the JSON member of a control and not the listing: inside the dumped text the
    // listing's quotes are escaped and an equals sign stands where this has a colon.
    return state.dump().find("\"value\":\"hello\"") != std::string::npos;
  }));
  // An index of 0 means that the element was not found; listed elements are numbered from 1.
  const std::uint32_t entry = index_of(state, "name-entry");
  ASSERT_NE(entry, 0u);
  // Gives back the whole reply, since the cases below look for a result in some and for an error
  // in others. A call without a reply is recorded as a failure and yields a null value.
  const auto verify = [&](const nlohmann::json& token, std::uint32_t index, nlohmann::json expected) {
    auto reply = service->call("verifyIndexedState", {{"app", path},
                                                     {"elementIndex", index},
                                                     {"observationToken", token},
                                                     {"expected", std::move(expected)}});
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(nlohmann::json());
  };
  const nlohmann::json token = state["observation_token"];
  const nlohmann::json passed = verify(token, entry, {{"value", "hello"}});
  ASSERT_TRUE(passed.contains("result")) << passed.dump();
  const nlohmann::json& record = passed["result"]["verification"];
  EXPECT_EQ(record["status"], "passed");
  EXPECT_EQ(record["reason"], "matched");
  EXPECT_EQ(record["raw_native_fields_exact"], true);
  // Collects the names of all members, so that an added one fails as surely as a missing one. The
  // library iterates an object in key order, which is why the expected list is alphabetical.
  std::vector<std::string> members;
  for (const auto& [key, value] : record.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"expected", "observation_token", "raw_native_fields_exact",
                                               "raw_text_verified", "reason", "status", "verification_scope",
                                               "verification_target_key"}));
  // The same request that has just passed is now refused: the first verification used the token
  // up, whatever its outcome would be the second time.
  EXPECT_EQ(verify(token, entry, {{"value", "hello"}})["error"]["message"],
            "invalid computer-use action: Stale verification observation; obtain fresh app state");

  struct Case {
    const char* name;
    // A function and not a number, because the button and the password entry are looked up in the
    // listing taken for that case.
    std::function<std::uint32_t(const nlohmann::json&)> index;
    nlohmann::json expected;
    std::string status, reason;
  };
  // A comparison that does not hold is an answer with status failed, not an error; this includes a
  // boolean compared with text. For the password entry even the correct text gives
  // native_unavailable, so the reply does not tell whether a guess was right.
  const Case cases[] = {
      {"other value", [&](const nlohmann::json&) { return entry; }, {{"value", "x"}}, "failed", "value_mismatch"},
      {"boolean is not text", [&](const nlohmann::json&) { return entry; }, {{"value", true}}, "failed", "value_mismatch"},
      {"enabled and value", [&](const nlohmann::json&) { return entry; }, {{"value", "hello"}, {"enabled", true}},
       "passed", "matched"},
      {"button name", [&](const nlohmann::json& s) { return index_of(s, "ok"); }, {{"nativeName", "Press me"}},
       "passed", "matched"},
      {"password field", [&](const nlohmann::json& s) { return password_index(s["text"]); }, {{"value", "hunter2"}},
       "failed", "native_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an observation of its own because verifying uses up the token. The full
    // listing is asked for since an unchanged window would otherwise be answered with one
    // sentence, in which the password entry's line could not be found.
    const nlohmann::json fresh = app_state(*service, path, {{"disableDiff", true}})["result"];
    const nlohmann::json answer = verify(fresh["observation_token"], c.index(fresh), c.expected);
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["result"]["verification"]["status"], c.status);
    EXPECT_EQ(answer["result"]["verification"]["reason"], c.reason);
    EXPECT_EQ(answer["result"]["verification"]["expected"], c.expected);
  }
  const nlohmann::json fresh = app_state(*service, path)["result"];
  // An expected value of 5000 characters is refused as a request, with an error in place of a
  // verification record.
  EXPECT_EQ(verify(fresh["observation_token"], entry, {{"value", std::string(5000, 'a')}})["error"]["message"],
            "indexed expectation exceeds field budget");

  // A window moved by a pixel is still the observed one; by two it is not.
  Display* display = XOpenDisplay(nullptr);
  const unsigned long window = window_of(static_cast<std::uint32_t>(app->pid()));
  // Each round observes first, moves the window and then verifies with the token from before the
  // move. The shifts do not add up, as the second round starts from a new observation of the moved
  // window.
  for (const auto& [shift, reason] : {std::pair{1, "matched"}, std::pair{2, "native_unavailable"}}) {
    const nlohmann::json before = app_state(*service, path)["result"];
    const auto at = platform::read_client_window(window)->bounds;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    Window child = 0;
    int x = 0;
    int y = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XMoveWindow(display, window, static_cast<int>(at.x) + shift, static_cast<int>(at.y));
    XSync(display, False);
    // The window manager carries out the move, so the verification waits until the new position
    // can be read; otherwise it might still see the old one and match for the wrong reason.
    ASSERT_TRUE(wait_until([&] { return platform::read_client_window(window)->bounds.x != at.x; }));
    const nlohmann::json answer = verify(before["observation_token"], entry, {{"value", "hello"}});
    EXPECT_EQ(answer["result"]["verification"]["reason"], reason) << shift << " " << answer.dump();
  }
  XCloseDisplay(display);
}

// The monotonic clock moved on by what a test adds, never by sleeping.
class ShiftedClock final : public ObservationClock {
 public:
  // Real time still runs underneath, so measured spans are at least what was added. Checks on them
  // use a lower bound and not equality.
  ObservationInstant now() override { return std::chrono::steady_clock::now() + shift; }
  // Returns at once and moves the clock by the full duration, so code that waits through this
  // clock sees its time pass without the test taking that long.
  void sleep_for(std::chrono::nanoseconds duration) override { shift += duration; }
  std::chrono::nanoseconds shift{0};
};

TEST_F(CuaObservation, ASlowProviderCallEndsTheWalkAtTheDeadline) {
  auto app = start_app(bin_ / "cua_test_app");
  ShiftedClock clock;
  int children_read = 0;
  // The tenth child read takes four seconds of the test's clock; the call
  // itself is the real one.
  ScopedObservationTestHooks hooks(&clock, [&](std::string_view stage) -> std::optional<std::string> {
    // First-child and next-child reads share one counter, and the comparison with exactly 10 adds
    // the four seconds once.
    if ((stage == "walk_first" || stage == "walk_next") && ++children_read == 10) clock.shift += 4s;
    return std::nullopt;
  });
  auto observed = observe_semantic_tree(app->pid(), "cua_test_app");
  ASSERT_TRUE(observed.has_value()) << observed.error();
  // Running out of time is a truncation and not a failure: what had been read by then is kept.
  // With the jump at the tenth child read, fewer than ten elements can have been recorded.
  EXPECT_EQ(observed->truncation, "deadline");
  EXPECT_FALSE(observed->elements.empty());
  EXPECT_LT(observed->elements.size(), 10u);

  // Once the budget is spent no walk starts at all.
  BudgetScope spent;
  // The scope was opened before the clock moves, so these three seconds count against its budget
  // and the calls below find nothing left.
  clock.shift += 3s;
  EXPECT_EQ(observe_semantic_tree(app->pid(), "cua_test_app").error(), kBudgetExhausted);
  // The same condition seen one level up, where it becomes the message a caller of the service
  // gets.
  EXPECT_EQ(walk_tree_until_window(app->pid(), "cua_test_app").error().message(),
            "semantic UI state is unavailable: AT-SPI observation budget exhausted; no further provider query started");
}

TEST_F(CuaObservation, UserInputDuringTheWalkVoidsTheObservation) {
  auto app = start_app(bin_ / "cua_test_app");
  const std::string path = (bin_ / "cua_test_app").string();
  // Both variables point into the test's own directory, so looking up the application does not
  // depend on what the machine has installed. They must be set before the application is resolved.
  tarvo::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "data").string());
  tarvo::testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (dir_ / "none").string());
  auto guardian = InputGuardian::start(TARVO_CUA_SERVICE);
  ASSERT_TRUE(guardian.has_value()) << guardian.error();
  InputSender sender;
  ASSERT_TRUE(sender.ready());
  ServiceSession session(1280);
  // The session gets a plain pointer. The guardian is declared before the session and is therefore
  // destroyed after it.
  session.guardian = guardian->get();
  auto record = resolve_approved_app(session, path, true);
  ASSERT_TRUE(record.has_value()) << record.error();
  // Shows that the same session and record give an observation when nobody types, so the refusal
  // below can be put down to the key press.
  ASSERT_TRUE(get_app_state(session, *record, false).has_value()) << "a quiet observation stands";

  // The user presses a key while the walk reads the window's first element.
  const unsigned code = sender.keycode("a");
  bool pressed = false;
  ScopedObservationTestHooks hooks(nullptr, [&](std::string_view stage) -> std::optional<std::string> {
    // The stage comes up again for later elements; the flag lets the key be pressed once.
    if (stage != "metadata_cache" || pressed) return std::nullopt;
    pressed = true;
    // Read before the key is sent, so that the wait below can tell this press from earlier
    // activity. Without that wait the walk could finish before the guardian had counted the key,
    // and the observation would stand.
    const std::uint64_t before = (*guardian)->activity_count();
    sender.user_key(code, true);
    sender.user_key(code, false);
    wait_until([&] { return (*guardian)->activity_count() != before; });
    return std::nullopt;
  });
  auto voided = get_app_state(session, *record, false);
  ASSERT_FALSE(voided.has_value());
  EXPECT_EQ(voided.error().message(),
            "invalid computer-use action: Real user input interrupted capture; obtain fresh app state");
  // The earlier quiet observation had left a token and a state. After the interruption neither
  // remains, so nothing can be verified against a window the user has been changing.
  const AppObservationState& state = session.app_states.at(app_identity_key(*record));
  EXPECT_FALSE(state.observation_token.has_value());
  EXPECT_FALSE(state.observed);
}

TEST_F(CuaObservation, AfterAResetTheObservationWaitsAndSettles) {
  auto app = start_app(bin_ / "cua_test_app");
  const std::string path = (bin_ / "cua_test_app").string();
  tarvo::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "data").string());
  tarvo::testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (dir_ / "none").string());
  auto guardian = InputGuardian::start(TARVO_CUA_SERVICE);
  ASSERT_TRUE(guardian.has_value()) << guardian.error();
  ServiceSession session(1280);
  session.guardian = guardian->get();
  auto record = resolve_approved_app(session, path, true);
  ASSERT_TRUE(record.has_value()) << record.error();

  ShiftedClock clock;
  int walks = 0;
  ScopedObservationTestHooks hooks(&clock, [&](std::string_view stage) -> std::optional<std::string> {
    // The root stage comes once per walk, so this counts the walks an observation makes.
    if (stage == "root") ++walks;
    return std::nullopt;
  });
  ASSERT_TRUE(get_app_state(session, *record, false).has_value());
  EXPECT_EQ(walks, 1) << "a first observation does not settle";
  ASSERT_TRUE(get_app_state(session, *record, false).has_value());
  EXPECT_EQ(walks, 2) << "nor does one right after it";

  reset_app_observation(session, *record);
  // Taken after the reset and before the observation, so the span covers the wait and the settle
  // loop. The walks are counted anew for the same reason.
  const auto before = clock.now();
  walks = 0;
  auto settled = get_app_state(session, *record, false);
  ASSERT_TRUE(settled.has_value()) << settled.error().message();
  // Without an earlier revision to compare, three equal revisions in a row
  // end the settle loop; the 250 ms after the reset were waited out first.
  EXPECT_EQ(walks, 3);
  // Three walks have two pauses of 35 ms between them, so together with the first wait at least
  // 250 + 70 = 320 ms must have passed on the test's clock.
  EXPECT_GE(clock.now() - before, 250ms + 2 * 35ms);
  EXPECT_TRUE(settled->at("text").get<std::string>().find("\n[1] frame") != std::string::npos)
      << "after a reset the listing is full";
}

TEST_F(CuaObservation, TimingLineOnlyForExactlyOne) {
  auto app = start_app(bin_ / "cua_test_app");
  const std::string path = (bin_ / "cua_test_app").string();
  // The setting is compared as a whole: neither the word true nor a 1 followed by a space turns
  // the line on.
  for (const auto& [setting, written] : {std::pair{"1", true}, std::pair{"true", false}, std::pair{"1 ", false}}) {
    // A new service for each setting, since the variable is part of the environment the process is
    // started with.
    auto service = connect({{"TARVO_CUA_DIAGNOSTICS", setting}});
    EXPECT_TRUE(app_state(*service, path).contains("result"));
    // The error output is collected by ending the service, so this has to come after the
    // observation whose timing is looked for.
    const std::string error = service->finish().error;
    EXPECT_EQ(error.find("tarvo-cua timing app=" + path + " running=") != std::string::npos, written)
        << setting << ": " << error;
  }
}

TEST(CaptureReadback, ConvertsBgraRowsAndRefusesShortStrides) {
  // Two pixels a row with four bytes of padding; alpha in the source ignored.
  const std::vector<std::uint8_t> rows = {1, 2, 3, 0, 4, 5, 6, 7, 9, 9, 9, 9, 10, 20, 30, 40, 50, 60, 70, 80, 9, 9, 9, 9};
  // The stride of 12 is two pixels of four bytes plus the padding. The bytes 1, 2, 3, 0 become 3,
  // 2, 1, 255: blue and red change places and alpha is set to opaque. The 9s do not reach the
  // result.
  auto picture = platform::convert_readback(rows.data(), 12, 2, 2);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->pixels, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 30, 20, 10, 255, 70, 60, 50, 255}));
  // Two pixels need 8 bytes, so a stride of 7 is refused. The next call has a sufficient stride
  // and is refused for its null pointer, with the same message.
  EXPECT_EQ(platform::convert_readback(rows.data(), 7, 2, 2).error().text(),
            "X11 readback stride: invalid mapped texture");
  EXPECT_EQ(platform::convert_readback(nullptr, 8, 2, 2).error().text(),
            "X11 readback stride: invalid mapped texture");
  // The stride of 1,048,576 is ample for 16384 x 4 = 65,536 bytes, so it is the size that is
  // refused. This must happen before any row is read, as the buffer holds just 24 bytes.
  EXPECT_EQ(platform::convert_readback(rows.data(), 1 << 20, 16384, 2049).error().text(),
            "X11 readback size: window exceeds capture budget");
}

}  // namespace
}  // namespace tarvo::cua::service::testing
