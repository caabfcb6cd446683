// A turn's guard rails against a model that loops: calls of tools the
// response was not offered are refused before they run, a request that
// already failed is answered from its record and ends the turn on the
// second repeat, invented file ids are refused once a file went missing,
// and the next request is narrowed to what can still work.

#include "assistant/chat/recovery/tool_recovery.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assistant/chat/catalogue/tool_catalog.hpp"
#include "assistant/chat/arguments/tool_fingerprints.hpp"
#include "assistant/offer/tool_offer.hpp"
#include "assistant/chat/recovery/tool_recovery_constraints.hpp"
#include "assistant/chat/recovery/tool_recovery_outcome.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// The parameters stay an empty object, so such an entry serves tests that look at names and
// offers, not at schemas.
json function_tool(const char* name) { return {{"type", "function"}, {"name", name}, {"parameters", json::object()}}; }

// The loadable names sit in parameters.properties.names.items.enum. The offer check reads them
// from there and the recovery constraints rewrite them there, so the nesting has to stay exactly
// like this. The argument is plain json so that a test can mix in entries that are not strings.
json load_tools_entry(json names) {
  return {{"type", "function"},
          {"name", "load_tools"},
          {"parameters",
           {{"type", "object"}, {"properties", {{"names", {{"type", "array"}, {"items", {{"enum", names}}}}}}}}}};
}

// One entry of each kind the offer has to tell apart: two plain functions, a hosted tool that has
// a type but no name, and load_tools with two names that can be loaded but are not callable yet.
const json kOfferTools = json::array({function_tool("read_file"),
                                      function_tool("list_dir"),
                                      {{"type", "web_search"}},
                                      load_tools_entry({"document_outline", "query_files"})});

// Runs a table of tool choices against the same offered tools. Two refusal codes are told apart:
// tool_not_loaded when load_tools is itself on offer and lists the name, and tool_not_offered for
// the other refusals.
TEST(ToolOffer, RefusesCallsTheResponseWasNotOffered) {
  // This choice leaves out load_tools as well as list_dir. That is why document_outline gets
  // tool_not_offered under it, while under "required" the same call gets tool_not_loaded.
  const json only_read = {{"type", "allowed_tools"},
                          {"tools", json::array({{{"type", "function"}, {"name", "read_file"}}})}};
  struct Case {
    const char* label;
    json tool_choice;
    const char* call;
    // Empty when the call may go ahead; otherwise the code the refusal must carry.
    std::optional<std::string> refusal_code;
  };
  const Case cases[] = {
      {"choice none refuses an offered tool", "none", "read_file", "tool_not_offered"},
      {"choice none refuses load_tools", "none", "load_tools", "tool_not_offered"},
      {"choice none refuses a loadable tool", "none", "document_outline", "tool_not_offered"},
      {"offered tool", nullptr, "read_file", std::nullopt},
      {"load_tools itself", "auto", "load_tools", std::nullopt},
      {"hosted tool by its type", nullptr, "web_search", std::nullopt},
      {"loadable but not loaded", "required", "document_outline", "tool_not_loaded"},
      {"loadable while load_tools is not offered", only_read, "document_outline", "tool_not_offered"},
      {"outside the allowed list", only_read, "list_dir", "tool_not_offered"},
      {"name in another letter case", nullptr, "Read_file", "tool_not_offered"},
      {"allowed_tools without a list", {{"type", "allowed_tools"}}, "read_file", "tool_not_offered"},
      {"one named function", {{"type", "function"}, {"name", "list_dir"}}, "read_file", "tool_not_offered"},
      {"unknown tool", nullptr, "shell", "tool_not_offered"},
  };
  for (const Case& c : cases) {
    json body = {{"tools", kOfferTools}};
    // A null choice stands for a request without the tool_choice member, which is not the same as
    // sending null.
    if (!c.tool_choice.is_null()) body["tool_choice"] = c.tool_choice;
    const auto refusal = reject_unoffered_tool_call(offered_tool_names(body), c.call);
    // Has to be an ASSERT: after it, a present refusal guarantees that the expected code is
    // present too, so both can be dereferenced below.
    ASSERT_EQ(refusal.has_value(), c.refusal_code.has_value()) << c.label;
    if (!refusal) continue;
    EXPECT_EQ((*refusal)["code"], *c.refusal_code) << c.label;
    // Both codes share one error text, so a reader of the output has to look at the code to tell
    // them apart.
    EXPECT_EQ((*refusal)["error"], kToolNotOfferedError) << c.label;
    EXPECT_EQ((*refusal)["effect_state"], "none") << c.label;
    EXPECT_EQ((*refusal)["recovery"]["handler_executed"], false) << c.label;
  }
}

// Compares the whole serialized refusal, so an added, dropped or reworded member fails here. The
// expected members are in alphabetical order because nlohmann::json keeps object keys sorted.
TEST(ToolOffer, LoadableRefusalIsExact) {
  const auto refusal = reject_unoffered_tool_call(offered_tool_names({{"tools", kOfferTools}}), "document_outline");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->dump(),
            R"({"code":"tool_not_loaded","effect_state":"none","error":"Tool was not offered for this response.",)"
            R"("ok":false,"recovery":{"action":"load_tool_then_retry","handler_executed":false,"host_guard":true,)"
            R"("instruction":"Request this tool with load_tools if not already loaded, then wait for its schema in )"
            R"(the next response before calling it. This call never ran.","repeat_unchanged":false}})");
}

// Names stay a list in request order with repeats kept, while loadable names form a set. The
// string among the tools and the number 3 among the loadable names are skipped without an error.
TEST(ToolOffer, NamesKeepRequestOrderAndLoadableComesOnlyWithLoadTools) {
  const OfferedTools offer =
      offered_tool_names({{"tools", json::array({function_tool("b"), "not an entry", function_tool("a"),
                                                 function_tool("b"), load_tools_entry({"x", 3, "y"})})}});
  EXPECT_EQ(offer.names, (std::vector<std::string>{"b", "a", "b", "load_tools"}));
  EXPECT_EQ(offer.loadable, (std::set<std::string>{"x", "y"}));
  // Choosing read_file by name takes load_tools out of the offer, and with it goes everything
  // load_tools could have brought in.
  EXPECT_TRUE(
      offered_tool_names({{"tools", kOfferTools}, {"tool_choice", {{"type", "function"}, {"name", "read_file"}}}})
          .loadable.empty());
  // A tools member that is no array counts as an empty offer instead of throwing.
  EXPECT_TRUE(offered_tool_names({{"tools", "read_file"}}).names.empty());
}

// Here path is required and limit is optional. The fingerprint test depends on that difference,
// since a null may be dropped only for an optional member.
const json kSchemaWithOptional = {{"type", "object"},
                                  {"properties", {{"path", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}},
                                  {"required", {"path"}}};

// Gives every named tool the same schema. Names that are not passed in have no definition in the
// state, and several tests use list_dir in just that way.
ToolRecoveryState state_with(std::vector<std::string> tool_names) {
  std::vector<ToolDefinition> definitions;
  for (std::string& name : tool_names) {
    definitions.push_back({.name = std::move(name), .description = "", .parameters = kSchemaWithOptional});
  }
  return new_tool_recovery_state(definitions);
}

// Two calls are the same request when their fingerprints match, so this decides what later counts
// as a repeat.
TEST(ToolRecoveryGuard, FingerprintIgnoresMemberOrderAndOmittedOptionals) {
  // The same name is defined twice on purpose. The first schema is empty and knows no optional
  // members, so the null limit below can only be dropped on the strength of the second entry.
  std::vector<ToolDefinition> definitions = {
      {.name = "read_file", .description = "", .parameters = json::object()},
      {.name = "read_file", .description = "", .parameters = kSchemaWithOptional}};
  const ToolRecoveryState state = new_tool_recovery_state(definitions);
  const auto key = [&](const char* name, const char* arguments) {
    return canonical_call_fingerprint(state, name, json::parse(arguments));
  };
  EXPECT_EQ(key("read_file", R"({"path":"/a","limit":3})"), key("read_file", R"({"limit":3,"path":"/a"})"));
  // Sending null for the optional limit means the same as leaving it out, so a model cannot turn a
  // failed call into a new one that way.
  EXPECT_EQ(key("read_file", R"({"path":"/a","limit":null})"), key("read_file", R"({"path":"/a"})"));
  // A null for the required path is kept, because it is not the same request as one without a
  // path.
  EXPECT_NE(key("read_file", R"({"path":null})"), key("read_file", R"({})"));
  // Without a schema the arguments count as sent.
  EXPECT_NE(key("list_dir", R"({"path":"/a","limit":null})"), key("list_dir", R"({"path":"/a"})"));
  // The tool name leads the fingerprint, so equal arguments given to two tools do not collide.
  EXPECT_TRUE(key("list_dir", "{}").starts_with("list_dir:"));
}

// Covers which file ids are refused, the exact refusal, and how refusals add up to the end of the
// turn.
TEST(ToolRecoveryGuard, RefusesUnobservedFileIdsOnceDiscoveryIsRequired) {
  ToolRecoveryState state = state_with({"read_file", "document_outline"});
  // Id 99 was never observed either, but without discovery_required the guard lets it through.
  EXPECT_FALSE(guard_duplicate_tool_calls(state, "read_file", {{"file_id", 99}})) << "no file went missing yet";

  // Set by hand to the state after a file went missing, with 5 as the one id a tool has really
  // returned.
  state.discovery_required = true;
  state.observed_file_ids = {5};
  struct Case {
    const char* label;
    const char* tool;
    json arguments;
    bool refused;
  };
  // Only whole-number ids are judged: the text "6" and the fractional 6.0 pass here although 6 was
  // not observed. For read_file a path takes the place of the id, but a null path counts as no
  // path at all.
  const Case cases[] = {
      {"observed id", "document_outline", {{"file_id", 5}}, false},
      {"id given as text", "document_outline", {{"file_id", "6"}}, false},
      {"fractional id", "document_outline", {{"file_id", 6.0}}, false},
      {"read with a path", "read_file", {{"file_id", 6}, {"path", "/a"}}, false},
      {"other tool", "list_dir", {{"file_id", 6}}, false},
      {"read with a null path", "read_file", {{"file_id", 6}, {"path", nullptr}}, true},
      {"negative id", "document_outline", {{"file_id", -6}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_id_unverified(state, c.tool, c.arguments), c.refused) << c.label;
    // Both questions must agree, since callers may ask either one before running a call. Asking
    // must not count as a refusal: the loop asks about two refused calls, and the first guarded
    // refusal below still has to come back without a halt.
    EXPECT_EQ(tool_call_seen_before(state, c.tool, c.arguments), c.refused) << c.label;
  }

  const json invented = {{"file_id", 6}};
  const auto first = guard_duplicate_tool_calls(state, "document_outline", invented);
  ASSERT_TRUE(first);
  // Compared as a whole object, so the first refusal must not carry members beyond these. The
  // error text is filled in from its constant afterwards, which keeps the wording in one place.
  json expected = json::parse(R"({"ok":false,"code":"unobserved_file_id","effect_state":"none",
      "recovery":{"host_guard":true,"handler_executed":false,"action":"discover_real_file_id","repeat_unchanged":false,
                  "halt_no_progress":false}})");
  expected["error"] = kUnobservedFileIdError;
  EXPECT_EQ(*first, expected);

  // A discovery that shows new ids between two refusals starts the count again.
  json found = {{"file_id", 8}};
  // The successful read returns id 8, which is new to the state, and that resets the count of
  // refusals.
  record_tool_outcome(state, "read_file", {{"path", "/b"}}, found, true);
  // Counting starts over: this refusal is number one again and does not halt, and the identical
  // one after it is number two and does.
  EXPECT_EQ(guard_duplicate_tool_calls(state, "document_outline", invented)->at("recovery")["halt_no_progress"], false);
  EXPECT_EQ(guard_duplicate_tool_calls(state, "document_outline", invented)->at("recovery")["halt_no_progress"], true);
  // Three refusals were given in all, but the one before the discovery no longer counts.
  EXPECT_EQ(state.unobserved_file_id_rejections, 2u);
}

// A repeat is answered with the stored failure plus recovery details, and the suppressed count
// lives on in the record between calls.
TEST(ToolRecoveryGuard, RepeatsAnswerFromTheRecordAndCountUp) {
  ToolRecoveryState state = state_with({"read_file"});
  json output = {{"error", "boom"}};
  // list_dir has no definition in this state, so its arguments are compared exactly as they were
  // sent.
  record_tool_outcome(state, "list_dir", {{"path", "/a"}}, output, false);
  // As a failure whose own output claimed the handler ran.
  state.failure_records.begin()->second.output["recovery"]["handler_executed"] = true;

  // Traces the count: the first repeat gives 1 without a halt, the second gives 2 and halts, and
  // the third gives 3 and still halts.
  for (std::uint64_t expected = 1; expected <= 3; ++expected) {
    const auto repeat = guard_duplicate_tool_calls(state, "list_dir", {{"path", "/a"}});
    ASSERT_TRUE(repeat);
    EXPECT_EQ((*repeat)["error"], "boom");
    EXPECT_EQ((*repeat)["recovery"]["code"], "retrieval_failed");
    EXPECT_EQ((*repeat)["recovery"]["suppressed_repeats"], expected);
    EXPECT_EQ((*repeat)["recovery"]["halt_no_progress"], expected >= 2);
    EXPECT_EQ((*repeat)["recovery"]["duplicate_rejected"], true);
    // The stored record was just changed to say true. The answer must say false all the same,
    // because no handler ran for the repeat itself.
    EXPECT_EQ((*repeat)["recovery"]["handler_executed"], false);
    EXPECT_EQ((*repeat)["recovery"]["next_step"], kSuppressedRepeatNextStep);
  }
  // The count is written back to the record, or each repeat would be number one. The other marks
  // belong to a single answer and must not leak into the stored failure.
  const json& stored = state.failure_records.begin()->second.output["recovery"];
  EXPECT_EQ(stored["suppressed_repeats"], 3);
  EXPECT_FALSE(stored.contains("duplicate_rejected")) << "the record keeps only the count";
  // Another path is another request, so one failed listing does not block the next directory.
  EXPECT_FALSE(guard_duplicate_tool_calls(state, "list_dir", {{"path", "/b"}}));
}

// A refused source will be refused again under any file name, so here a changed path does not make
// a new request.
TEST(ToolRecoveryGuard, RejectedImageSourceIsCaughtWhateverTheDestination) {
  ToolRecoveryState state = state_with({"download_image"});
  // The error text is what makes this a rejected source: the record gets the code
  // image_source_rejected instead of the general retrieval_failed seen for "boom".
  json output = {{"error", "Image source returned HTTP 403"}};
  record_tool_outcome(state, "download_image", {{"url", "https://img/a"}, {"path", "/x/one.png"}}, output, false);

  // Directory, file name and extension all differ from the failed call; the url is the one thing
  // the two share.
  const json renamed = {{"url", "https://img/a"}, {"path", "/y/two.jpg"}};
  EXPECT_TRUE(tool_call_seen_before(state, "download_image", renamed));
  const auto repeat = guard_duplicate_tool_calls(state, "download_image", renamed);
  ASSERT_TRUE(repeat);
  EXPECT_EQ((*repeat)["recovery"]["code"], "image_source_rejected");

  // A PDF destination is not held against the rejected image source, and the extension is
  // recognised in upper case too.
  const json as_report = {{"url", "https://img/a"}, {"path", "/y/report.PDF"}};
  EXPECT_FALSE(tool_call_seen_before(state, "download_image", as_report));
  EXPECT_FALSE(guard_duplicate_tool_calls(state, "download_image", as_report));
}

// What the turn does with one call: refusal, guard, handler, recorder.
struct TurnCalls {
  // A reference, so the test can inspect and narrow with the very state the calls were recorded
  // in. The state has to outlive this object.
  ToolRecoveryState& state;
  OfferedTools offer;
  // Counts real executions only, which lets a test show that a repeat was answered without running
  // anything.
  int handler_runs = 0;

  // The order matters: the offer is checked first, then the record of earlier failures, and only
  // then may the handler run. The returned output is the one the recorder has already added to, so
  // tests read ok and recovery from it.
  json call(const std::string& name, const json& arguments, const std::function<json()>& handler) {
    // Returns before the recorder, so a call that was not on offer leaves no trace in the recovery
    // state.
    if (auto refusal = reject_unoffered_tool_call(offer, name)) return *refusal;
    json output;
    if (auto repeat = guard_duplicate_tool_calls(state, name, arguments)) {
      output = *repeat;
    } else {
      ++handler_runs;
      output = handler();
    }
    // Suppressed repeats pass through here as well. Recording one must not raise its count again:
    // the scenario below expects 1 and then 2.
    record_tool_outcome(state, name, arguments, output, tool_receipt_status(output));
    return output;
  }
};

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Follows one turn from a missing file to its end, then checks what the next request may offer
// before and after real ids have turned up.
TEST(ToolRecoveryScenario, MissingFileRepeatsEndTheTurnAndNarrowTheNextRequest) {
  std::vector<ToolDefinition> catalogue = tool_catalog_build(std::nullopt);
  ToolRecoveryState state = new_tool_recovery_state(catalogue);
  const std::vector<json> offered = load_tools_definition(catalogue, std::nullopt);
  // read_file and document_outline are added with their full definitions, so the request offers
  // them directly and the constraints have real schemas to narrow.
  std::vector<json> first_tools = offered;
  for (const ToolDefinition& tool : catalogue) {
    if (tool.name == "read_file" || tool.name == "document_outline") first_tools.push_back(tool_definitions_json(tool));
  }
  json first_body = {{"instructions", "Be brief."}, {"tools", first_tools}};
  TurnCalls turn{state, offered_tool_names(first_body)};

  const json missing = {{"path", "/x"}};
  const auto read_missing = [] { return json{{"error", "file does not exist: /x"}}; };
  const json failed = turn.call("read_file", missing, read_missing);
  EXPECT_EQ(failed["recovery"]["code"], "retrieval_failed");
  EXPECT_EQ(failed["ok"], false);
  // A read of a file that does not exist switches on the discovery rule. A plain failure, such as
  // the list_dir ones in the constraint tests, does not.
  EXPECT_TRUE(state.discovery_required);

  const json repeat = turn.call("read_file", missing, read_missing);
  EXPECT_EQ(repeat["recovery"]["suppressed_repeats"], 1);
  EXPECT_EQ(repeat["recovery"]["halt_no_progress"], false);
  const json second_repeat = turn.call("read_file", missing, read_missing);
  EXPECT_EQ(second_repeat["recovery"]["suppressed_repeats"], 2);
  EXPECT_EQ(second_repeat["recovery"]["halt_no_progress"], true);
  // Three calls were made, and two of them were answered from the record.
  EXPECT_EQ(turn.handler_runs, 1);

  json next_body = first_body;
  constrain_request_for_recovery(state, next_body);
  const std::string instructions = next_body["instructions"];
  // Pins the length, so that a change to the paragraph the model reads is made on purpose and not
  // by accident.
  EXPECT_EQ(kToolRecoveryParagraph.size(), 518u);
  EXPECT_EQ(instructions, "Be brief." + std::string(kToolRecoveryParagraph));
  EXPECT_EQ(occurrences(instructions, "Tool recovery:"), 1u);
  // With no id observed yet there is nothing valid to pass to these tools, so they must be gone
  // both from the tools and from the names load_tools can bring in.
  const std::set<std::string> document_tools = {"document_outline", "read_document_units", "search_document_units"};
  // Points into next_body, which therefore must not change until the checks on it are done.
  const json* read_file = nullptr;
  for (const json& entry : next_body["tools"]) {
    // Hosted tools carry no name, so their type stands in for it.
    const std::string name = entry.value("name", entry.value("type", ""));
    EXPECT_FALSE(document_tools.contains(name)) << name;
    if (name == "read_file") read_file = &entry;
    if (name == "load_tools") {
      for (const json& loadable : entry["parameters"]["properties"]["names"]["items"]["enum"]) {
        EXPECT_FALSE(document_tools.contains(loadable.get<std::string>())) << loadable;
      }
    }
  }
  ASSERT_NE(read_file, nullptr);
  // read_file survives because it can work from a path. The path may no longer be empty, and the
  // file_id member is gone, so the model is not invited to invent an id.
  EXPECT_EQ(read_file->at("parameters")["properties"]["path"], json({{"type", "string"}, {"minLength", 1}}));
  EXPECT_FALSE(read_file->at("parameters")["properties"].contains("file_id"));

  // Discoveries widen the next request to the ids they returned, ascending.
  turn.call("read_file", {{"path", "/y"}}, [] { return json{{"file_id", 42}, {"content", "y"}}; });
  // The id is nested in a list of results here, while the read above had it at the top level; both
  // places count as discoveries.
  json search = {{"results", {{{"file_id", 7}}}}};
  record_tool_outcome(state, "query_files", {{"query", "x"}}, search, true);
  // Starts again from the first body, not the narrowed one, so tools that were withdrawn can come
  // back once ids are known.
  json widened = first_body;
  constrain_request_for_recovery(state, widened);
  bool outline_offered = false;
  for (const json& entry : widened["tools"]) {
    if (entry.value("name", "") == "document_outline") {
      outline_offered = true;
      // 42 was observed before 7, but the enum lists them in ascending order.
      EXPECT_EQ(entry["parameters"]["properties"]["file_id"], json({{"type", "integer"}, {"enum", {7, 42}}}));
    }
    // read_file also accepts null for the id, since it can be called with a path alone;
    // document_outline has no such way out.
    if (entry.value("name", "") == "read_file") {
      EXPECT_EQ(entry["parameters"]["properties"]["file_id"],
                json::parse(R"({"anyOf":[{"type":"integer","enum":[7,42]},{"type":"null"}]})"));
    }
  }
  // Without this the loop would pass silently if document_outline were still missing.
  EXPECT_TRUE(outline_offered);
}

// An observation that timed out says nothing of the page a navigation
// brought since: the same observation asked again afterwards runs.
TEST(ToolRecoveryScenario, AFailedObservationOfATabIsNotAnsweredFromItsRecordOnceTheTabChanged) {
  ToolRecoveryState state = state_with({"browser"});
  // The offer holds browser as its only name and nothing loadable, so calls get past the offer
  // check and meet the guard.
  TurnCalls turn{state, OfferedTools{{"browser"}, {}}};
  const json observe = {{"action", "observe"}, {"tab_id", "7"}};
  const auto times_out = [] { return json{{"code", "timeout"}, {"error", "The page did not answer in time"}}; };
  EXPECT_EQ(turn.call("browser", observe, times_out)["ok"], false);
  // Same action and same tab with nothing in between, so the record answers and the run count
  // stays at one.
  EXPECT_EQ(turn.call("browser", observe, times_out)["recovery"]["duplicate_rejected"], true);
  EXPECT_EQ(turn.handler_runs, 1);

  turn.call("browser", {{"action", "screenshot"}, {"tab_id", "7"}}, [] { return json{{"status", "captured"}}; });
  // The screenshot succeeded on the same tab, yet the failed observation still stands. Success
  // alone does not clear a record; the call has to be one that can change the page.
  EXPECT_EQ(turn.call("browser", observe, times_out)["recovery"]["duplicate_rejected"], true)
      << "a screenshot changes nothing";
  // Navigation replaces what tab 7 shows, so the earlier timeout no longer speaks for it.
  turn.call("browser", {{"action", "navigate"}, {"tab_id", "7"}, {"url", "http://b/"}},
            [] { return json{{"ready_state", "complete"}}; });
  // A different handler is used, so elements in the output would come from a fresh run and not
  // from the stored timeout.
  const json after = turn.call("browser", observe, [] { return json{{"elements", json::array()}}; });
  EXPECT_FALSE(after.contains("recovery")) << after.dump();
  EXPECT_EQ(turn.handler_runs, 4) << "observe, screenshot, navigate and observe again ran";
}

// Both members are listed as required, so narrowing has to take file_id out of the required list
// as well as out of the properties.
json file_id_tool(const char* name) {
  json tool = json::parse(R"({"type":"function","parameters":{"type":"object",
      "properties":{"file_id":{"type":"integer"},"path":{"type":"string"}},"required":["file_id","path"]}})");
  tool["name"] = name;
  return tool;
}

// Gives the order too, so a comparison catches entries that were moved as well as entries that
// were removed.
std::vector<std::string> tool_entry_names(const json& body) {
  std::vector<std::string> names;
  for (const json& entry : body["tools"]) names.push_back(entry.value("name", entry.value("type", "")));
  return names;
}

// This trimming happens even in a turn without failures. A name already among the request's tools
// leaves the enum, and load_tools itself goes once no name is left.
TEST(ToolRecoveryConstraints, LoadToolsOffersOnlyWhatIsNotInTheRequest) {
  struct Case {
    const char* label;
    json load_tools;
    // Empty when the whole load_tools entry must disappear.
    std::optional<json> remaining_enum;
  };
  // In the second case read_file is already in the request and 4 is no name, which leaves
  // query_files alone. The braces around a single string build a one-element array, not a string.
  const Case cases[] = {
      {"everything already present", load_tools_entry({"read_file", "list_dir"}), std::nullopt},
      {"one left to load", load_tools_entry({"read_file", 4, "query_files"}), json{"query_files"}},
      {"no names enum", function_tool("load_tools"), std::nullopt},
      {"empty names enum", load_tools_entry(json::array()), std::nullopt},
  };
  const ToolRecoveryState clean = state_with({});
  for (const Case& c : cases) {
    json body = {{"instructions", "Be brief."},
                 {"tools", json::array({function_tool("read_file"), function_tool("list_dir"), c.load_tools})}};
    constrain_request_for_recovery(clean, body);
    // With nothing recorded, the recovery paragraph must not be added.
    EXPECT_EQ(body["instructions"], "Be brief.") << c.label;
    if (!c.remaining_enum) {
      EXPECT_EQ(tool_entry_names(body), (std::vector<std::string>{"read_file", "list_dir"})) << c.label;
      continue;
    }
    // Stops before the third entry is indexed if load_tools was dropped by mistake.
    ASSERT_EQ(body["tools"].size(), 3u) << c.label;
    EXPECT_EQ(body["tools"][2]["parameters"]["properties"]["names"]["items"]["enum"], *c.remaining_enum) << c.label;
  }
}

// The paragraph depends on there being failures, not on how many: two records still add it once.
TEST(ToolRecoveryConstraints, FailuresAddTheParagraphOnceAndOnlyToTextInstructions) {
  ToolRecoveryState state = state_with({});
  json first = {{"error", "one"}};
  json second = {{"error", "two"}};
  record_tool_outcome(state, "list_dir", {{"path", "/a"}}, first, false);
  record_tool_outcome(state, "list_dir", {{"path", "/b"}}, second, false);
  const json tools = json::array({file_id_tool("document_outline")});

  json body = {{"instructions", "Be brief."}, {"tools", tools}};
  constrain_request_for_recovery(state, body);
  EXPECT_EQ(body["instructions"], "Be brief." + std::string(kToolRecoveryParagraph));
  // The schemas stay whole because neither failure set discovery_required.
  EXPECT_EQ(body["tools"], tools) << "failures alone do not narrow file ids";

  json without = {{"tools", tools}};
  constrain_request_for_recovery(state, without);
  // A request without instructions is left without them, rather than given a member that holds
  // just the recovery text.
  EXPECT_FALSE(without.contains("instructions"));
  json not_text = {{"instructions", json::array({"Be brief."})}};
  constrain_request_for_recovery(state, not_text);
  EXPECT_EQ(not_text["instructions"], json::array({"Be brief."}));
}

// Sets the flag by hand, with no observed ids in the first half and too many in the second.
TEST(ToolRecoveryConstraints, DiscoveryRequiredNarrowsFileIdTools) {
  ToolRecoveryState state = state_with({});
  state.discovery_required = true;
  // Each entry takes a different way: read_file is narrowed, search_document_units is withdrawn,
  // list_dir is left alone although its schema has a file_id, and load_tools loses one of its two
  // names.
  json body = {
      {"tools", json::array({file_id_tool("read_file"), file_id_tool("search_document_units"), file_id_tool("list_dir"),
                             load_tools_entry({"read_document_units", "remember"})})},
      {"tool_choice",
       {{"type", "allowed_tools"},
        {"tools", json::array({{{"type", "function"}, {"name", "search_document_units"}}})}}}};
  constrain_request_for_recovery(state, body);
  EXPECT_EQ(tool_entry_names(body), (std::vector<std::string>{"read_file", "list_dir", "load_tools"}));
  EXPECT_EQ(body["tools"][0]["parameters"]["required"], json{"path"});
  EXPECT_EQ(body["tools"][0]["parameters"]["properties"], json::parse(R"({"path":{"type":"string","minLength":1}})"));
  EXPECT_EQ(body["tools"][1], file_id_tool("list_dir"));
  EXPECT_EQ(body["tools"][2]["parameters"]["properties"]["names"]["items"]["enum"], json{"remember"});
  // Once search_document_units is gone the allowed list would be empty, so the choice becomes a
  // plain "none".
  EXPECT_EQ(body["tool_choice"], "none") << "the only allowed tool was withdrawn";

  // Past the enum limit the schemas stay open, and the tools stay offered.
  for (std::int64_t id = 1; id <= 129; ++id) state.observed_file_ids.insert(id);
  // The state now knows 129 ids. The choice names document_outline, so withdrawing that tool by
  // mistake would show up in the choice as well.
  json many = {
      {"tools", json::array({file_id_tool("read_file"), file_id_tool("document_outline")})},
      {"tool_choice",
       {{"type", "allowed_tools"}, {"tools", json::array({{{"type", "function"}, {"name", "document_outline"}}})}}}};
  const json before = many;
  constrain_request_for_recovery(state, many);
  // Comparing the whole body shows that tools, schemas and choice are all untouched. There are no
  // instructions to extend either.
  EXPECT_EQ(many, before);
}

}  // namespace
}  // namespace tarvo::assistant
