// The tool round of a chat turn, run on a turn state made by the test over a
// store file and a registry of test tools: what the model gets back for calls
// that may not or cannot run, the turn ending on a repeated invalid request
// and on a browser that is not ready, patch call outputs, pictures within
// the round's image budget, outcomes of a parallel batch taken in call order,
// and where the round's outputs go in the next model input.

#include "assistant/chat/turn_loop/tool_round.hpp"

#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/tests/images/image_fixtures.hpp"
#include "documents/tests/timing/manual_timing_clock.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Calls run_tool_round directly, without streaming a response. The fixture builds a turn state
// over a temporary store, gives it tools whose handlers count their runs, and lets a test pass in
// calls as if the model had just made them. Results are read from the state's next model input and
// tool steps, from the events sent to the sink, and from the timing log. State carries over
// between runs in one test, so later rounds start from what earlier ones left unless the test
// resets it.
const json kPathSchema = {{"type", "object"},
                          {"properties", {{"path", {{"type", "string"}}}}},
                          {"required", {"path"}},
                          {"additionalProperties", false}};

// The arguments stay a raw string, as the model sends them, so a test can pass text that does not
// parse, such as `{"path":`.
json function_call(std::string name, std::string call_id, std::string arguments) {
  return {{"type", "function_call"},
          {"name", std::move(name)},
          {"call_id", std::move(call_id)},
          {"arguments", std::move(arguments)}};
}

// Builds arguments that satisfy kPathSchema: the path /r becomes `{"path":"/r"}`, with escaping
// left to dump.
json path_call(std::string name, std::string call_id, std::string path) {
  return function_call(std::move(name), std::move(call_id), json{{"path", std::move(path)}}.dump());
}

// The output the model reads for a function call output item: its text, or
// for cua_repl the text of its last part.
json model_output(const json& item) {
  // A missing output or text that is not JSON throws here, so an item of the wrong shape fails the
  // test instead of comparing as null.
  const json& output = item.at("output");
  return json::parse(output.is_array() ? output.back().at("text").get<std::string>() : output.get<std::string>());
}

// Member order matters. dir_ precedes the store and the timing log opened inside it and so
// outlives them, and current_ follows timing_ so that the scope ends before the handle is
// destroyed.
class ToolRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_store_at(dir_.path() / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    // The inputs and the state are optionals because they can be built only once the store is
    // open, and the state takes the inputs.
    inputs_.emplace(TurnInputs{.store = *store_,
                               .conversation_id = 7,
                               .model = "model",
                               .session_token = "token",
                               .base_url = "https://backend.test",
                               .turn = turn_,
                               .events = sink_});
    state_.emplace(*inputs_);
    state_->tool_round.session_key.owner_key = "chat-owner-7";

    // Each test tool answers with what its "answers" entry says, else echoes
    // its path.
    for (const char* name : {"read_file", "list_dir", "view_image", "write_file", "audit_deck", "browser", "cua_repl",
                             "update_plan", "apply_patch"}) {
      // The handler keeps its own copy of the name but reaches answers_ through `this`, so an
      // answer set after SetUp still takes effect.
      const std::string tool = name;
      state_->request.turn_tools.push_back(
          {tool, "", kPathSchema,
           std::make_shared<const ToolHandler>(
               [this, tool](store::Connection&, json arguments) -> tl::expected<json, std::string> {
                 {
                   std::lock_guard lock(ran_mutex_);  // batches run on workers
                   ++ran_[tool];
                 }
                 // This read is outside the lock. Handlers do not change answers_, and a test must
                 // fill it before run(), not while a batch is on its workers.
                 if (auto answer = answers_.find(tool); answer != answers_.end()) {
                   json result = answer->second;
                   // A path in a prepared answer is a placeholder, replaced by the path of the
                   // call. One view_image entry can thus serve four different pictures.
                   if (result.is_object() && result.contains("path")) result["path"] = arguments.value("path", "");
                   return result;
                 }
                 // Echoing the path tells outputs apart: a call for /one yields `{"read":"/one"}`.
                 return json{{"read", arguments.value("path", "")}};
               })});
    }
    // Relies on apply_patch being the last name in the loop above; a name added after it would
    // lose its schema instead.
    state_->request.turn_tools.back().parameters = json::object();  // apply_patch checks its operation instead
    // A call to a tool missing from the offer is refused with tool_not_offered, so a tool that a
    // test adds needs its name here too.
    for (const auto& tool : state_->request.turn_tools) state_->rounds.offer.names.push_back(tool.name);
    state_->rounds.offer.names.push_back("grep_files");  // offered, but the turn has no such tool
    // Built from the tool list, so it comes after the last change to the tools. A test that adds
    // tools builds it again.
    state_->tool_round.value_maps = new_tool_recovery_state(state_->request.turn_tools);
    // By default the response counts as stored and has an id, so the next input is chained to
    // resp_1 and holds just the round's outputs.
    response_.stored = true;
    response_.response_id = "resp_1";
  }

  // Replaces the calls and keeps the rest of response_ and state_, so consecutive runs act as
  // successive rounds of one turn. An error result means the turn ends.
  tl::expected<void, ChatError> run(std::vector<json> calls) {
    response_.function_calls = std::move(calls);
    return run_tool_round(*state_, response_);
  }

  // Reads the input prepared for the next request, in its order. Picture messages have a role but
  // no output type, so they are left out.
  std::vector<json> outputs() const {
    std::vector<json> found;
    for (const auto& item : state_->request.full_input) {
      if (item.value("type", "") == "function_call_output" || item.value("type", "") == "apply_patch_call_output")
        found.push_back(item);
    }
    return found;
  }

  std::vector<json> events_of(std::string_view kind) const {
    std::vector<json> found;
    for (const auto& event : events_) {
      if (event.value("kind", "") == kind) found.push_back(event);
    }
    return found;
  }

  // Finishes the task before reading its log, so call it after the last run of a test.
  std::vector<json> timing_events(std::string_view name) {
    timing_.finish("ok");
    return documents::testing::events_named(documents::testing::read_events(*documents::task_timing_folder(*timing_.log()) / documents::kEventsFileName), name);
  }

  tarvo::testing::TempDir dir_;
  std::optional<store::Store> store_;
  ChatCancellation turn_;
  std::vector<json> events_;
  TurnEventSink sink_ = [this](json event) { events_.push_back(std::move(event)); };
  std::optional<TurnInputs> inputs_;
  std::optional<TurnLoopState> state_;
  ResponseStreamState response_;
  std::map<std::string, json> answers_;
  std::mutex ran_mutex_;
  std::map<std::string, int> ran_;
  documents::TaskTimingHandle timing_ =
      documents::task_timing_open(dir_.path() / "logs", "chat", 7, "model",
                       {.clock = nullptr, .heartbeat_period = documents::kHeartbeatPeriod, .submit_diagnostics = [](json) {}});
  // run_tool_round gets no timing argument; the round's stages reach this log because it is the
  // current one.
  documents::TaskTimingScope current_ = documents::task_timing_set_current(timing_.log());
};

TEST_F(ToolRoundTest, CallsThatMayNotOrCannotRunAreAnsweredAndTheRoundGoesOn) {
  // Each case fails at a different check. write_file is offered but missing from this list,
  // grep_files is listed but has no definition, and cua_repl is allowed but gets a path where it
  // needs code. The valid read_file call comes last to show that refusals do not stop the round.
  state_->request.allowed_tools = std::vector<std::string>{"read_file", "cua_repl", "grep_files"};
  struct Case {
    json call;
    std::string error;
  };
  const Case cases[] = {
      {path_call("write_file", "c1", "/w"), "tool `write_file` is not allowed for this capability route"},
      {path_call("grep_files", "c2", "/g"), "unknown tool: grep_files"},
      {path_call("cua_repl", "c3", "/c"), "cua_repl requires JavaScript string in `code`"},
  };
  std::vector<json> calls;
  for (const Case& c : cases) calls.push_back(c.call);
  calls.push_back(path_call("read_file", "c4", "/r"));

  ASSERT_TRUE(run(calls));

  const auto items = outputs();
  ASSERT_EQ(items.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].error);
    EXPECT_EQ(items[i]["call_id"], cases[i].call["call_id"]);
    EXPECT_EQ(model_output(items[i])["error"], cases[i].error);
    EXPECT_EQ(model_output(items[i])["ok"], false) << "the failure is recorded for the model";
  }
  // Compared as a raw string, which also fixes the compact form of the serialized result.
  EXPECT_EQ(items.back()["output"], R"({"read":"/r"})");
  EXPECT_EQ(ran_["write_file"], 0);
  EXPECT_EQ(ran_["read_file"], 1);
  // Refused calls leave a step and a result event as well: three refusals and one run make four.
  EXPECT_EQ(state_->request.tool_steps.size(), std::size(cases) + 1);
  EXPECT_EQ(events_of("tool_call_result").size(), std::size(cases) + 1);
}

// Calls that never ran (unreadable or invalid arguments) are answered each
// time, however many copies come; a request that ran and failed is not run
// again, and its second suppressed repeat ends the turn.
TEST_F(ToolRoundTest, CallsThatNeverRanAreAnsweredEachTimeAndARepeatedFailureEndsTheTurn) {
  // This text breaks off after the colon and does not parse. The next one parses but has a number
  // where the schema wants a string. Both get the same code, and three copies of each give six
  // outputs.
  const json broken = function_call("write_file", "c1", R"({"path":)");
  const json invalid = function_call("write_file", "c2", R"({"path": 5})");
  auto first = run({broken, broken, broken, invalid, invalid, invalid});
  ASSERT_TRUE(first) << first.error().detail();
  ASSERT_EQ(outputs().size(), 6u);
  for (const json& item : outputs()) {
    const json refused = model_output(item);
    EXPECT_EQ(refused["code"], "invalid_tool_arguments") << refused;
    EXPECT_EQ(refused["recovery"]["action"], "change_arguments") << refused;
    EXPECT_FALSE(refused["recovery"].contains("duplicate_rejected")) << refused;
  }
  EXPECT_TRUE(model_output(outputs()[0])["error"].get<std::string>().starts_with("Invalid tool arguments JSON: "));
  EXPECT_EQ(ran_["write_file"], 0);
  EXPECT_TRUE(state_->tool_round.value_maps.failure_records.empty()) << "nothing that never ran is remembered";

  state_->request.full_input.clear();
  answers_["write_file"] = json{{"ok", false}, {"error", "disk full"}};
  const json failing = path_call("write_file", "c3", "/w");
  // The first copy runs and fails with `disk full`, the second is answered with duplicate_rejected
  // without running, and the third ends the turn. That leaves one run and two outputs.
  auto again = run({failing, failing, failing});
  ASSERT_FALSE(again);
  const auto* halted = again.error().get_if<ChatError::ToolFailed>();
  ASSERT_NE(halted, nullptr) << again.error().detail();
  EXPECT_EQ(halted->tool, "write_file");
  EXPECT_EQ(halted->reason,
            "Repeated identical invalid tool request after recovery feedback; no duplicate action executed");
  ASSERT_EQ(outputs().size(), 2u) << "the halting call sends no output";
  EXPECT_EQ(model_output(outputs()[1])["recovery"]["duplicate_rejected"], true);
  EXPECT_EQ(ran_["write_file"], 1) << "a failed request is not run again";
}

TEST_F(ToolRoundTest, APatchCallThatFailsGetsAFailedOutputItem) {
  const json patch = {{"type", "apply_patch_call"},
                      {"call_id", "p1"},
                      {"operation", {{"type", "create_file"}, {"path", "/tmp/notes.md"}, {"diff", "+hello"}}}};
  // The run itself succeeds: a failed patch is reported in the item's status and does not end the
  // turn. The error text shows that the patch was checked against the store's roots, of which
  // SetUp adds none, and that the fixture's echoing handler did not answer.
  ASSERT_TRUE(run({patch}));
  const auto items = outputs();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["type"], "apply_patch_call_output");
  EXPECT_EQ(items[0]["call_id"], "p1");
  EXPECT_EQ(items[0]["status"], "failed");
  // This store has no workspace, so no folder may be written.
  EXPECT_EQ(json::parse(items[0]["output"].get<std::string>())["error"],
            "no authorized roots. Ask the user to add a folder under Workspaces first.");
  // The native call has no name field, yet its step is recorded under the tool's name.
  EXPECT_EQ(state_->request.tool_steps.at(0)["name"], "apply_patch");
}

TEST_F(ToolRoundTest, FileWritingCallsFollowTheRequestedArtifact) {
  // Filled by the replacement handler, so it shows both whether the tool ran and with which
  // arguments.
  json received;
  for (ToolDefinition& tool : state_->request.turn_tools) {
    if (tool.name != "apply_patch") continue;
    tool.handler = std::make_shared<const ToolHandler>(
        [&](store::Connection&, json arguments) -> tl::expected<json, std::string> {
          received = arguments;
          return json{{"status", "applied"}};
        });
  }
  const json add = {{"changes", {{{"op", "add"}, {"path", "/w/notes.md"}, {"content", "x"}}}}};
  // The wording of the user's request decides the file type: a word document turns notes.md into
  // notes.docx before the handler sees the call.
  state_->context.request_text = "Please write the summary as a word document.";
  ASSERT_TRUE(run({function_call("apply_patch", "a1", add.dump())}));
  EXPECT_EQ(received["changes"][0]["path"], "/w/notes.docx") << "the call runs with the aligned path";

  // Reset so that a null at the end proves the second call never reached the handler.
  received = nullptr;
  state_->context.request_text = "make a powerpoint deck about sales";
  // The extension is in capitals to show that its case does not matter when a deck is recognised.
  const json deck = {{"changes", {{{"op", "add"}, {"path", "/w/x.PPTX"}, {"content", "x"}}}}};
  ASSERT_TRUE(run({function_call("apply_patch", "a2", deck.dump())}));
  const auto items = outputs();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back()["call_id"], "a2");
  // rfind with position 0 tests for a prefix, so the rest of the message may change freely.
  EXPECT_EQ(model_output(items.back())["error"].get<std::string>().rfind(
                "Use create_presentation for this deck creation request.", 0),
            0u)
      << items.back();
  EXPECT_EQ(received, nullptr) << "a steered call does not run";
}

TEST_F(ToolRoundTest, APictureThatNoLongerFitsTheRoundsImageBudgetIsNotAttachedAndTheModelIsTold) {
  // Noise with transparency compresses to nothing smaller, so each picture
  // costs its whole file and the fourth no longer fits.
  std::vector<uint8_t> noise(280 * 280 * 4);
  // A fixed seed makes the noise the same on every run, and the shift takes the better mixed upper
  // bits of the generator.
  uint32_t seed = 12345;
  for (auto& sample : noise) sample = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  const std::string png = documents::testing::write_png(280, 280, documents::testing::PngColour::kRgba, noise, {.compression_level = 0});
  // Together these bounds mean that three pictures fit and a fourth does not. A change to the
  // budget constant fails here first and shows that the picture size needs adjusting.
  ASSERT_GT(png.size(), kToolRoundImageBudget / 4);
  ASSERT_LT(png.size(), kToolRoundImageBudget / 3);
  std::vector<json> calls;
  for (int i = 0; i < 4; ++i) {
    const auto path = dir_.path() / ("picture" + std::to_string(i) + ".png");
    std::ofstream(path, std::ios::binary) << png;
    calls.push_back(path_call("view_image", "v" + std::to_string(i), path.string()));
  }
  answers_["view_image"] = {{"__inject_image", true}, {"path", ""}, {"media_type", "image/png"}, {"bytes", png.size()}};

  ASSERT_TRUE(run(calls));

  std::vector<json> pictures;
  for (const auto& item : state_->request.full_input) {
    // Pictures travel as user messages beside the function outputs, and one that was refused still
    // gets its message.
    if (item.value("role", "") == "user") pictures.push_back(item);
  }
  ASSERT_EQ(pictures.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const std::string path = (dir_.path() / ("picture" + std::to_string(i) + ".png")).string();
    EXPECT_EQ(pictures[i]["content"][0]["text"], "Image preview from " + path +
                                                     "; the original full-resolution file remains unchanged for "
                                                     "embedding.");
    EXPECT_EQ(pictures[i]["content"][1]["detail"], "high");
  }
  const std::string last = (dir_.path() / "picture3.png").string();
  // An attached picture has a list of parts, text and then image; a refused one has this plain
  // string as its content.
  EXPECT_EQ(pictures[3]["content"], "Image " + last +
                                        " was NOT attached because this model round's image budget is full. Call "
                                        "view_image in the next round before claiming inspection.");
  EXPECT_EQ(events_of("image_loaded").size(), 3u);
  // The budget falls by the full file size of the three attached pictures, while the refused one
  // costs nothing.
  EXPECT_EQ(state_->delivery.image_budget, kToolRoundImageBudget - 3 * png.size());
}

TEST_F(ToolRoundTest, AFailedDeckCallShowsItsDraftFromTheElementItsFindingNames) {
  store::Connection& store = store_->connection;
  ASSERT_TRUE(store.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)"));
  ASSERT_TRUE(store.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)", dir_.path().string()));
  // The draft is saved under the same path that the calls below name, inside the root just added.
  const std::filesystem::path deck_path = std::filesystem::canonical(dir_.path()) / "deck.pptx";
  documents::PresentationSpec deck;
  deck.title = "Deck";
  // Two slides of three elements give the six edit targets counted below.
  for (int slide = 0; slide < 2; ++slide) {
    documents::DeckSlide one;
    for (int i = 0; i < 3; ++i) one.elements.emplace_back(documents::TextElement{.geometry = {40, 40.0 + 60 * i, 400, 40}, .text = "T"});
    deck.slides.push_back(std::move(one));
  }
  ASSERT_TRUE(documents::save_presentation_draft(store, deck_path, deck));
  // The handlers capture this by reference, so assigning a new text changes what the next deck
  // call fails with.
  std::string finding = "slide 2, element 1: element lies outside canvas";
  for (const char* name : {"create_presentation", "edit_presentation"}) {
    state_->request.turn_tools.push_back(
        {name, "", kPathSchema,
         std::make_shared<const ToolHandler>([&](store::Connection&, json) -> tl::expected<json, std::string> {
           return tl::unexpected(finding);
         })});
    state_->rounds.offer.names.push_back(name);
  }
  state_->tool_round.value_maps = new_tool_recovery_state(state_->request.turn_tools);

  ASSERT_TRUE(run({path_call("create_presentation", "c1", deck_path.string())}));
  json draft = model_output(outputs().back())["native_draft"];
  EXPECT_EQ(draft["current"], true);
  // The offset counts the targets before the named one: slide 1 has three elements, so slide 2,
  // element 1 starts at 3.
  EXPECT_EQ(draft["offset"], 3);
  EXPECT_EQ(draft["edit_targets"][0]["slide"], 2);
  EXPECT_EQ(draft["edit_targets"][0]["element"], 1);

  // This finding names no slide or element number, so the draft is shown from its beginning.
  finding = "presentation edits: missing field `slide`";
  ASSERT_TRUE(run({path_call("edit_presentation", "e1", deck_path.string())}));
  draft = model_output(outputs().back())["native_draft"];
  EXPECT_EQ(draft["offset"], 0);
  EXPECT_EQ(draft["total_targets"], 6);

  // A read_file call that succeeds on the same deck gets no draft.
  ASSERT_TRUE(run({path_call("read_file", "r1", deck_path.string())}));
  EXPECT_FALSE(model_output(outputs().back()).contains("native_draft"));
}

TEST_F(ToolRoundTest, AFailedStaticAuditIsTimedAsAToolError) {
  // The handler returns a result here, not an error; the status inside it is what makes the timed
  // outcome tool_error.
  answers_["audit_deck"] = {{"status", "failed_static_audit"}, {"bytes", 10}};
  answers_["write_file"] = {{"status", "written"}, {"bytes", 5}, {"artifacts", {"/a.docx", "/b.docx"}}};
  ASSERT_TRUE(run({path_call("audit_deck", "a1", "/deck.pptx"), path_call("write_file", "w1", "/a.docx")}));

  EXPECT_EQ(model_output(outputs().at(0))["status"], "failed_static_audit");
  std::vector<json> executes;
  for (const auto& end : timing_events("stage.end")) {
    if (end["data"]["stage"] == "tool.execute") executes.push_back(end["data"]);
  }
  ASSERT_EQ(executes.size(), 2u);
  EXPECT_EQ(executes[0]["outcome"], "tool_error");
  EXPECT_EQ(executes[0]["metadata"],
            (json{{"artifacts", nullptr}, {"bytes", 10}, {"exit_code", nullptr}, {"running", nullptr}}));
  // The log holds the number of artifacts instead of their paths, so the two files become 2, and
  // fields missing from the result are written as null.
  EXPECT_EQ(executes[1]["outcome"], "ok");
  EXPECT_EQ(executes[1]["metadata"],
            (json{{"artifacts", 2}, {"bytes", 5}, {"exit_code", nullptr}, {"running", nullptr}}));
}

TEST_F(ToolRoundTest, ABrowserCallWhileTheBrowserIsNotReadyEndsTheTurnUnlessItWasNeverOffered) {
  // The tool is offered, but the test sets up no browser. The turn ends before the call is
  // recorded, so there is no step for it.
  auto ended = run({function_call("browser", "b1", R"({"action":"list_tabs"})")});
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is<ChatError::BrowserUnavailable>()) << ended.error().detail();
  EXPECT_TRUE(state_->request.tool_steps.empty());

  // Without the offer the same call is merely refused, which shows that the offer is checked
  // before the browser's readiness.
  std::erase(state_->rounds.offer.names, "browser");
  auto refused = run({function_call("browser", "b2", R"({"action":"list_tabs"})")});
  ASSERT_TRUE(refused) << refused.error().detail();
  EXPECT_EQ(model_output(outputs().at(0))["code"], "tool_not_offered");
  EXPECT_EQ(ran_["browser"], 0);
}

TEST_F(ToolRoundTest, OutcomesOfAParallelBatchAreTakenInCallOrderAndTimedAsParallel) {
  // The first three calls form one batch on workers and may finish in any order, while write_file
  // runs outside it. Outputs and steps must still follow the order of the calls.
  ASSERT_TRUE(run({path_call("read_file", "r1", "/one"), path_call("list_dir", "r2", "/two"),
                   path_call("read_file", "r3", "/three"), path_call("write_file", "w1", "/four")}));

  const auto items = outputs();
  ASSERT_EQ(items.size(), 4u);
  const std::vector<std::string> paths = {"/one", "/two", "/three", "/four"};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(model_output(items[i]), (json{{"read", paths[i]}}));
    const json& timing = state_->request.tool_steps[i]["result_summary"]["_timing"];
    // True for indexes 0 to 2, the batch, and false for the write at index 3.
    EXPECT_EQ(timing["parallel"], i < 3);
    EXPECT_TRUE(timing["started_at_ms"].is_number_unsigned());
    EXPECT_TRUE(timing["execution_ms"].is_number_unsigned());
  }
  int batches = 0;
  for (const auto& start : timing_events("stage.start")) {
    if (start["data"]["stage"] == "tool.parallel_batch") {
      ++batches;
      EXPECT_EQ(start["data"]["metadata"], (json{{"calls", 3}, {"workers", 3}}));
    }
  }
  EXPECT_EQ(batches, 1);
}

TEST_F(ToolRoundTest, TheRoundsOutputsContinueTheChainOrFollowTheResponseInTheResentInput) {
  const json earlier = {{"role", "user"}, {"content", "question"}};
  const json said = {{"type", "message"}, {"content", json::array()}};
  const json call = path_call("write_file", "w1", "/a");

  // With a stored response the earlier question is dropped from the input, because the response id
  // now stands for it.
  state_->request.full_input = {earlier};
  ASSERT_TRUE(run({call}));
  EXPECT_EQ(state_->request.previous_response_id, "resp_1");
  ASSERT_EQ(state_->request.full_input.size(), 1u) << "a chained request carries only the outputs";

  // Going back to an unchained turn with a response that was not stored means the next request
  // must resend everything: the question, the two response items and the new output, four in all.
  state_->request.previous_response_id.reset();
  state_->request.full_input = {earlier};
  response_.stored = false;
  response_.response_output = {said, call};
  ASSERT_TRUE(run({call}));
  EXPECT_FALSE(state_->request.previous_response_id);
  ASSERT_EQ(state_->request.full_input.size(), 4u);
  EXPECT_EQ(state_->request.full_input[0], earlier);
  EXPECT_EQ(state_->request.full_input[1], said);
  EXPECT_EQ(state_->request.full_input[2], call);
  EXPECT_EQ(state_->request.full_input[3]["type"], "function_call_output");

  // A round after a stream that broke past a finished presentation call
  // must resume on a fresh chain; there is nothing to resume from here.
  response_.stored = true;
  response_.sealed_after_disconnect = true;
  auto sealed = run({call});
  ASSERT_FALSE(sealed);
  ASSERT_NE(sealed.error().get_if<ChatError::BadJson>(), nullptr) << sealed.error().detail();
  EXPECT_EQ(sealed.error().get_if<ChatError::BadJson>()->message,
            "response stream ended after local authoring; draft preserved");

  response_.sealed_after_disconnect = false;
  // A stored response without an id leaves nothing to chain to, so the round fails instead of
  // sending its outputs alone.
  response_.response_id.reset();
  auto missing = run({call});
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().get_if<ChatError::BadJson>(), nullptr);
  EXPECT_EQ(missing.error().get_if<ChatError::BadJson>()->message,
            "native tool response did not include a response id");

  // The id is put back so that cancellation is the sole reason for this failure. It comes last
  // because turn_ stays cancelled for the rest of the test.
  response_.response_id = "resp_2";
  chat_cancellation_request(turn_);
  auto stopped = run({call});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is<ChatError::Cancelled>());
}

TEST_F(ToolRoundTest, AnUpdatedPlanIsShownToTheWindowAndMarkedOnTheTimingLog) {
  const json steps = {{{"step", "Draft"}, {"status", "completed"}}, {{"step", "Check"}, {"status", "in_progress"}}};
  answers_["update_plan"] = {{"__plan", true}, {"steps", steps}};
  ASSERT_TRUE(run({path_call("update_plan", "u1", "/plan")}));

  const auto plans = events_of("plan");
  ASSERT_EQ(plans.size(), 1u);
  // The window receives the steps with their wording, while the timing log below holds just
  // positions counted from 1 and statuses.
  EXPECT_EQ(plans[0]["steps"], steps);
  const auto marks = timing_events("task.plan");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]["data"]["steps"],
            (json{{{"index", 1}, {"status", "completed"}}, {{"index", 2}, {"status", "in_progress"}}}));
}

}  // namespace
}  // namespace tarvo::assistant
