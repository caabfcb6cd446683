// The rebuilt request of a deck turn: when it is declined, which tools and
// allow-list it offers, the input it sends, and the checkpoint entries.

#include "assistant/chat/ppt_resume/presentation_rerequest.hpp"

#include "assistant/offer/strict_schema.hpp"
#include "documents/presentation/compact/compact_pages_schema.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Each tool gets the same small schema, since the tests look at names, order and the changes made
// to create_presentation. The expected tool lists below follow this order, with read_file left
// out.
std::vector<ToolDefinition> catalogue() {
  std::vector<ToolDefinition> tools;
  for (const char* name : {"read_file", "create_presentation", "download_image", "view_image", "discover_image_sources",
                           "inspect_presentation"}) {
    tools.push_back({name, std::string("Use ") + name,
                     {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}});
  }
  return tools;
}

// Builds a log entry in the shape the rebuild and the checkpoint read: the tool's name, its
// arguments and a summary of its result.
json step(const char* name, json arguments, json summary) {
  return {{"name", name}, {"arguments", std::move(arguments)}, {"result_summary", std::move(summary)}};
}

// Owns the values of one outgoing request. The rebuild works through pending() and its changes are
// read back from these fields, so the object must outlive the call. An empty allowed means that no
// allow-list is set.
struct Request {
  std::optional<std::vector<std::string>> allowed;
  std::vector<json> tools = {{{"type", "function"}, {"name", "read_file"}}, {{"type", "web_search"}}};
  std::vector<json> input = {{{"role", "user"}, {"content", "later"}}};
  std::optional<std::string> previous = "resp_1";

  PendingPresentationRequest pending() { return {allowed, tools, input, previous}; }
};

// Built-in tools such as web_search carry no name, so their type stands in for it.
std::vector<std::string> tool_names(const std::vector<json>& tools) {
  std::vector<std::string> names;
  for (const json& tool : tools) names.push_back(tool.value("name", tool.value("type", "")));
  return names;
}

const json kBase = {{"role", "developer"}, {"content", "storyboard"}};

// A state with base input, which the rebuild needs: a state without it is declined in both modes.
PresentationRetryState deck_turn() {
  PresentationRetryState state;
  state.base_input = std::vector<json>{kBase};
  return state;
}

TEST(PresentationRerequest, ChoosesToolsFromWhatTheTurnAlreadyHas) {
  const std::vector<ToolDefinition> tools = catalogue();
  const json draft = step("create_presentation", {{"path", "/w/d.pptx"}}, {{"path", "/w/d.pptx"}});
  const json media = step("download_image", {{"url", "u"}}, {{"path", "/w/a.png"}, {"error", nullptr}});
  // Has the same path as the good download, but the error member keeps it from counting as media.
  const json failed_media = step("download_image", {{"url", "u"}}, {{"path", "/w/a.png"}, {"error", "404"}});
  const json sheet = step("inspect_pdf_images", {{"mode", "sheet"}}, {{"path", "/w/s.png"}});
  struct Case {
    const char* name;
    bool overflow;
    std::vector<json> log;
    std::optional<std::vector<std::string>> allowed;
    bool rebuilt;
    std::vector<std::string> offered;
  };
  // With a draft and media in hand, creating, downloading, source discovery and web search are no
  // longer offered. With a draft, a request can be rebuilt even if no tool remains; without one,
  // an allow-list that bars create_presentation makes the rebuild pointless and it is declined.
  const std::vector<Case> cases = {
      {"nothing done yet", true, {}, std::nullopt, true,
       {"create_presentation", "download_image", "view_image", "discover_image_sources", "inspect_presentation",
        "web_search"}},
      {"a draft and media", true, {draft, media}, std::nullopt, true, {"view_image", "inspect_presentation"}},
      {"failed download and sheet are no media", false, {failed_media, sheet}, std::nullopt, true,
       {"create_presentation", "download_image", "view_image", "discover_image_sources", "inspect_presentation",
        "web_search"}},
      {"draft with no retry tool allowed", true, {draft, media}, std::vector<std::string>{"read_file"}, true, {}},
      {"no draft and create not allowed", true, {}, std::vector<std::string>{"view_image"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case, because a rebuild marks the state as retried and would affect
    // the next one.
    PresentationRetryState state = deck_turn();
    Request request;
    request.allowed = c.allowed;
    const Request before = request;
    EXPECT_EQ(rerequest_presentation(state, c.overflow, c.log, {}, tools, request.pending()), c.rebuilt);
    // Declining must leave the request exactly as it was, so that the caller can carry on with it.
    if (!c.rebuilt) {
      EXPECT_EQ(request.tools, before.tools);
      EXPECT_EQ(request.input, before.input);
      EXPECT_EQ(request.previous, before.previous);
      EXPECT_FALSE(state.retried);
      continue;
    }
    EXPECT_EQ(tool_names(request.tools), c.offered);
    std::vector<std::string> allowed = c.offered;
    // The allow-list holds function names, so the built-in web_search is taken off the end. The
    // empty check comes first because back() on an empty vector is undefined.
    if (!allowed.empty() && allowed.back() == "web_search") allowed.pop_back();
    EXPECT_EQ(request.allowed, allowed);
    // The rebuilt input stands on its own, so the link to the earlier response is dropped.
    EXPECT_FALSE(request.previous);
    EXPECT_TRUE(state.retried);
  }
}

TEST(PresentationRerequest, EachModeOnceAndTheCompactFormAfterAnOverflow) {
  const std::vector<ToolDefinition> tools = catalogue();
  PresentationRetryState plain;
  Request request;
  // No base input means no rebuild, whether after an overflow (true) or for a continuation
  // (false).
  EXPECT_FALSE(rerequest_presentation(plain, true, {}, {}, tools, request.pending()));
  EXPECT_FALSE(rerequest_presentation(plain, false, {}, {}, tools, request.pending()));

  PresentationRetryState state = deck_turn();
  // A continuation replaces a chained request, so with no previous response it is declined. The
  // overflow mode below works without one.
  request.previous.reset();
  EXPECT_FALSE(rerequest_presentation(state, false, {}, {}, tools, request.pending()));

  const json image = {{"type", "input_image"}, {"image_url", "data:x"}};
  const json citation = {{"type", "url_citation"}, {"url", "https://s"}};
  request.input.push_back({{"role", "user"}, {"content", {image}}});
  const std::vector<json> citations = {citation};
  ASSERT_TRUE(rerequest_presentation(state, true, {}, citations, tools, request.pending()));
  // Each mode has its own flag, while retried is set as well. The continuation is therefore still
  // available afterwards.
  EXPECT_TRUE(state.overflow_retried && state.retried && !state.continuation_retried);
  const json& create = request.tools[0];
  EXPECT_EQ(create["name"], "create_presentation");
  EXPECT_EQ(create["description"], kCompactCreateDescription);
  // The catalogue's create_presentation knows only path, so this property was put in by the
  // rebuild, in strict form.
  EXPECT_EQ(create["parameters"]["properties"]["presentation"], make_schema_strict(documents::compact_presentation_schema()));
  // The order is base input, carried images, the continue notice, the checkpoint with citations,
  // then the compact notice. The "later" message of the old input is dropped, as only its image
  // message is carried over.
  const std::vector<json> expected_input = {
      kBase,
      {{"role", "user"}, {"content", {image}}},
      {{"role", "developer"}, {"content", std::string(kContinueAuthoringNotice) + std::string(kDeckStoryboardNotice)}},
      {{"role", "user"}, {"content", R"({"local_checkpoint":[],"source_citations":[{"type":"url_citation","url":"https://s"}]})"}},
      {{"role", "developer"}, {"content", kCompactPagesNotice}},
  };
  EXPECT_EQ(request.input, expected_input);

  // The overflow mode has been used up.
  EXPECT_FALSE(rerequest_presentation(state, true, {}, {}, tools, request.pending()));
  // The continuation after an overflow keeps the compact form; the image
  // already carried in the input is not carried twice.
  request.previous = "resp_2";
  ASSERT_TRUE(rerequest_presentation(state, false, {}, {}, tools, request.pending()));
  EXPECT_EQ(request.tools[0]["description"], kCompactCreateDescription);
  // Base, image, notice, checkpoint and compact notice make 5; carrying the image a second time
  // would make 6.
  ASSERT_EQ(request.input.size(), 5u);
  EXPECT_EQ(request.input[1], expected_input[1]);
  // Citations come from the argument of this call, which is empty now, and are not remembered from
  // the first rebuild.
  EXPECT_EQ(request.input[3]["content"], R"({"local_checkpoint":[],"source_citations":[]})");
  EXPECT_EQ(request.input.back(), expected_input.back());
  request.previous = "resp_3";
  // A new previous response does not renew the continuation: it too is granted once per state.
  EXPECT_FALSE(rerequest_presentation(state, false, {}, {}, tools, request.pending()));
}

TEST(PresentationRerequest, CheckpointEntriesKeepTheUsefulMembers) {
  // Each entry tries one rule: extra members such as bytes are dropped, a null path is left out,
  // and a failed download keeps its URL. A plan's steps come from the arguments and not from the
  // summary, and a summary that is no object adds nothing.
  const std::vector<json> log = {
      step("create_presentation", {{"path", "/w/d.pptx"}},
           {{"path", "/w/d.pptx"}, {"status", "ok"}, {"native_draft", {{"current", true}}}, {"bytes", 10}}),
      step("download_image", {{"url", "https://x/a"}}, {{"path", nullptr}, {"error", "404"}}),
      step("update_plan", {{"explanation", "x"}}, {{"steps", {"kept?"}}}),
      step("discover_image_sources", {{"query", "q"}}, {{"results", 3}}),
      {{"name", "web_search"}, {"summary", {{"query", "q"}}}, {"result_summary", {{"status", "completed"}}}},
      step("view_image", {{"path", "/w/r.png"}}, "not an object"),
  };
  std::vector<json> entries;
  CheckpointCursor cursor{log};
  while (auto entry = next_checkpoint_entry(cursor)) entries.push_back(std::move(*entry));
  // Six log entries give five here, because discover_image_sources is skipped. The plan has no
  // steps in its arguments, so they appear as null.
  const std::vector<json> expected = {
      {{"tool", "create_presentation"}, {"path", "/w/d.pptx"}, {"status", "ok"}, {"native_draft", {{"current", true}}}},
      {{"tool", "download_image"}, {"error", "404"}, {"attempted_url", "https://x/a"}},
      {{"tool", "update_plan"}, {"steps", nullptr}},
      {{"tool", "web_search"}, {"status", "completed"}, {"action", {{"query", "q"}}}},
      {{"tool", "view_image"}},
  };
  EXPECT_EQ(entries, expected);
  // An exhausted cursor stays exhausted when asked again.
  EXPECT_FALSE(next_checkpoint_entry(cursor));
}

}  // namespace
}  // namespace tarvo::assistant
