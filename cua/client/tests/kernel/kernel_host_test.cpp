// Real kernels: the stand-in service in its kernel-host mode runs the
// pinned Node.js 22 under bubblewrap on the embedded bridge script, and the
// tests speak frames to it through the host.

#include "cua/client/kernel/kernel_host.hpp"
#include "cua/client/tests/standin_fixture.hpp"
#include "platform/session/program_path.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;
using testing::KernelFolders;
using testing::StandinHome;

// A function rather than a fixed time, so every wait gets its own 60 seconds, however long the
// earlier steps took.
const auto kLater = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };

// The frame after sending `code` as cell `id`: its `done` result, or the
// first other frame or failure.
json run_cell(CuaKernelHost& host, std::uint64_t id, const std::string& code) {
  // The write takes a cancel flag; this one is never set, so the deadline is the only limit.
  const std::atomic<bool> clear{false};
  auto written = write_cua_runtime_frame(host.input(), {{"type", "execute"}, {"id", id}, {"code", code}}, clear, kLater());
  if (!written) return {{"write_failed", written.error()}};
  auto item = host.frames().recv_until(kLater());
  // A closed stream and a passed deadline both come back as {"closed": true}. A value that holds
  // an error instead becomes {"failure": ...}, so callers can compare every outcome as plain JSON.
  if (item.status != common::RecvStatus::Value) return {{"closed", true}};
  if (!*item.value) return {{"failure", item.value->error()}};
  const json frame = **item.value;
  // A done frame is unwrapped only when its id matches. Host requests, fatal frames and results of
  // other cells come back whole, and the caller can tell them apart by their type member.
  return frame.value("type", "") == "done" && frame.value("id", 0u) == id ? frame["result"] : frame;
}

// Returns null after recording the failure, because a fatal assertion cannot be used in a function
// that returns a value. Callers assert on the pointer themselves to stop their test.
std::unique_ptr<CuaKernelHost> start() {
  auto host = start_cua_kernel_host();
  EXPECT_TRUE(host) << host.error();
  return host ? std::move(*host) : nullptr;
}

TEST(CuaKernelHost, StartsReadyAndLeavesNothingBehind) {
  KernelFolders folders;
  std::string profile;
  std::uint32_t pid = 0;
  {
    // The host lives only within this block, so the checks after it see what its destructor
    // leaves. The profile name and pid are copied out because they are still needed then.
    auto host = start();
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->docs);
    EXPECT_TRUE(host->docs->starts_with("Tarvo persistent Computer Use JavaScript kernel.\n"));
    profile = host->profile_name();
    pid = host->pid();
    // The profile name joins a fixed prefix, this process's pid and the kernel folder's own name,
    // which ties each profile to its owner and its folder.
    EXPECT_EQ(profile, "Tarvo.CuaKernel." + std::to_string(::getpid()) + "." + host->folder().filename().string());
    EXPECT_TRUE(std::filesystem::is_directory(folders.profile(profile)));
    EXPECT_TRUE(std::filesystem::is_regular_file(host->folder() / "node"));
    EXPECT_EQ(folders.kernel_folders(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(folders.profile(profile)));
  EXPECT_EQ(folders.kernel_folders(), 0u);
  EXPECT_FALSE(testing::process_exists(static_cast<int>(pid)));
}

TEST(CuaKernelHost, CellsOfOneKernel) {
  KernelFolders folders;
  auto host = start();
  ASSERT_NE(host, nullptr);
  const std::string notice =
      "\n[Text output truncated: 32 KiB per block, 64 KiB per cell. Observations already emit text/images; print "
      "selected state text, not screenshot bytes.]";
  struct Case {
    const char* name;
    std::string code;
    std::function<void(const json&)> check;
  };
  const auto error_starts = [](std::string text) {
    return [text](const json& result) {
      EXPECT_TRUE(result.value("error", "").starts_with(text)) << result.dump().substr(0, 400);
    };
  };
  const auto writes = [](json outputs) {
    return [outputs](const json& result) {
      EXPECT_FALSE(result.contains("error")) << result.dump().substr(0, 400);
      EXPECT_EQ(result["outputs"], outputs);
    };
  };
  // The order matters, since all cells share one kernel. The comment-only cell must come first to
  // find the context "new", and the repeated binding needs the cell before it to have declared
  // taken. Emitting the same image twice must leave one output, and a trailing expression such as
  // 1 + 1 must leave none.
  const std::vector<Case> cases = {
      {"a comment-only cell", "// nothing here\n  /* or here */", [](const json& result) {
         // A cell without code still gets a complete result, with a code that says nothing was run
         // and a host call count of zero.
         EXPECT_EQ(result["code"], "no_executable_code");
         EXPECT_EQ(result["execution_diagnostic"]["host_calls"], 0);
         EXPECT_EQ(result["kernel_context"]["status"], "new");
         EXPECT_EQ(result["kernel_context"]["numeric_click_identity_guard"], true);
       }},
      {"an unclosed block comment", "/* open", [](const json& result) {
         EXPECT_EQ(result["code"], "javascript_syntax_error");
         EXPECT_EQ(result["execution_diagnostic"]["phase"], "evaluation");
         EXPECT_TRUE(result.value("error", "").starts_with("CUA JavaScript syntax error; source omitted\n"));
       }},
      {"a first binding", "let taken = 1; nodeRepl.write(String(taken))", writes({{{"type", "text"}, {"text", "1"}}})},
      {"the same binding again", "let taken = 2; nodeRepl.write('not reached')", [](const json& result) {
         // The earlier cell's let survives, so a second let for the same name conflicts. The empty
         // outputs show that the conflict stops the cell before its write runs.
         EXPECT_EQ(result["recovery_hint"]["kind"], "binding_conflict");
         EXPECT_TRUE(result["outputs"].empty());
         EXPECT_TRUE(result.value("error", "").starts_with("CUA JavaScript binding already been declared; source omitted\n"));
       }},
      {"70 KiB of text", "nodeRepl.write('t'.repeat(70 * 1024)); nodeRepl.write('more')", [&notice](const json& result) {
         ASSERT_EQ(result["outputs"].size(), 2u);
         // The first write is 71680 bytes, above the 32 KiB allowed per block, so it is cut and
         // ends with the notice. The bound is checked on the serialised block, so quotes, member
         // names and notice count too. About half of the cell's 64 KiB is then left, which is why
         // "more" still fits.
         const std::string text = result["outputs"][0]["text"];
         EXPECT_TRUE(text.ends_with(notice));
         EXPECT_LE(result["outputs"][0].dump().size(), 32u * 1024);
         EXPECT_EQ(result["outputs"][1]["text"], "more");
       }},
      {"one image twice", "const png = 'data:image/png;base64,iVBORw0KGgo='; nodeRepl.emitImage(png); nodeRepl.emitImage(png)",
       writes({{{"type", "image"}, {"data_url", "data:image/png;base64,iVBORw0KGgo="}, {"mime_type", "image/png"}}})},
      {"the last value is no output", "1 + 1", writes(json::array())},
      {"no built-in module", "await import('node:fs')", error_starts("CUA module import is not allowed: node:fs\n")},
      {"no network module", "await import('node:net')", error_starts("CUA module import is not allowed: node:net\n")},
      {"the virtual module", "const {lumen: imported} = await import('@duz/lumen'); nodeRepl.write(imported === lumen)",
       writes({{{"type", "text"}, {"text", "true"}}})},
      {"nothing of Node reachable",
       "nodeRepl.write([typeof process, typeof require, typeof fetch, typeof Buffer, typeof WebAssembly.compile].join())",
       writes({{{"type", "text"}, {"text", "undefined,undefined,undefined,undefined,function"}}})},
      {"no code from strings", "Function('return process')()", error_starts("Code generation from strings disallowed")},
  };
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json result = run_cell(*host, id++, c.code);
    // Only a cell result has outputs. A fatal frame, a host request or a closed stream fails here
    // with its content shown, before the case's own check reads members that do not exist.
    ASSERT_TRUE(result.contains("outputs")) << result.dump().substr(0, 400);
    c.check(result);
  }
}

// Each fault ends its kernel, so both halves start their own.
TEST(CuaKernelHost, ProtocolFaultsEndTheKernelWithTheirReason) {
  KernelFolders folders;
  {
    auto host = start();
    ASSERT_NE(host, nullptr);
    // The timer is never awaited, so the cell would end with work still pending. The kernel
    // answers with a fatal frame instead of a done frame, and run_cell passes it on whole.
    EXPECT_EQ(run_cell(*host, 1, "setTimeout(() => {}, 1000)"),
              json({{"type", "fatal"}, {"error", "Unawaited asynchronous operations are not allowed; kernel discarded"}}));
    // The kernel host ends a moment after Node.js, with its own status 1
    // for Node's 2.
    std::string text;
    // The frame can arrive before the process has ended, so the description is polled until it
    // reports the exit. The checks after it use the last text read.
    EXPECT_TRUE(tarvo::testing::wait_until([&] {
      text = host->describe_failure("CUA runtime disconnected");
      return text.find("exited=true") != std::string::npos;
    })) << text;
    EXPECT_NE(text.find("exited=true, exit_code=Some(1)"), std::string::npos) << text;
    EXPECT_NE(text.find("stderr_flags=[\"unawaited_operations\"]"), std::string::npos) << text;
  }
  {
    auto host = start();
    ASSERT_NE(host, nullptr);
    // The request is left unanswered on purpose, so cell 1 is still running when the next line
    // sends cell 2. A second execute frame at that point is a protocol fault, and the kernel
    // closes instead of queueing it.
    const json asked = run_cell(*host, 1, "await cua.listApps()");
    EXPECT_EQ(asked.value("type", ""), "host");
    EXPECT_EQ(asked.value("method", ""), "listApps");
    EXPECT_EQ(run_cell(*host, 2, "1"), json({{"failure", "CUA runtime closed"}}));
    const std::string text = host->describe_failure("CUA runtime disconnected");
    EXPECT_NE(text.find("stderr_flags=[\"unexpected_message\"]"), std::string::npos) << text;
  }
}

// Gives null JSON when the stream closes, the deadline passes or the runtime reports a failure.
// Unlike run_cell it does not unwrap a done frame, so callers read its result member.
json next_frame(CuaKernelHost& host) {
  auto item = host.frames().recv_until(kLater());
  if (item.status != common::RecvStatus::Value || !*item.value) return nullptr;
  return **item.value;
}

// Takes the frame by value because it adds the type member. The fatal assertion leaves only this
// helper; the calling test goes on and fails later on the missing answer.
void reply(CuaKernelHost& host, json frame) {
  const std::atomic<bool> clear{false};
  frame["type"] = "reply";
  ASSERT_TRUE(write_cua_runtime_frame(host.input(), frame, clear, kLater()));
}

TEST(CuaKernelHost, HostRequestsWaitForTheirReply) {
  KernelFolders folders;
  auto host = start();
  ASSERT_NE(host, nullptr);
  // Printing the length tells the replies apart: the two stray ones carry three elements and the
  // right one carries one, so "1" proves that neither stray was accepted.
  const json asked = run_cell(*host, 1, "var apps = await cua.listApps({emit: false}); nodeRepl.write(String(apps.length))");
  ASSERT_EQ(asked.value("type", ""), "host") << asked.dump();
  EXPECT_EQ(asked["execution"], 1);
  EXPECT_EQ(asked["params"], json::object());
  const auto request = asked["id"].get<std::uint64_t>();
  // Another execution's answer and an unknown request are ignored.
  reply(*host, {{"execution", 2}, {"id", request}, {"result", json::array({1, 2, 3})}});
  // The execution matches here but the request id does not. Together with the reply before it,
  // this shows that both numbers must match.
  reply(*host, {{"execution", 1}, {"id", request + 7}, {"result", json::array({1, 2, 3})}});
  reply(*host, {{"execution", 1}, {"id", request}, {"result", json::array({json::object()})}});
  const json done = next_frame(*host);
  EXPECT_EQ(done["result"]["outputs"], json({{{"type", "text"}, {"text", "1"}}})) << done.dump();

  // The cell catches the host's error and throws its own with the first as cause. The result must
  // still name the failed request, so the failure is traced through the wrapper. The history says
  // "of 1" although the first cell also called listApps, because calls are counted per cell.
  const json failing = run_cell(*host, 2, "try { await cua.listApps() } catch (e) { throw new Error('wrapped', {cause: e}) }");
  ASSERT_EQ(failing.value("type", ""), "host") << failing.dump();
  reply(*host, {{"execution", 2}, {"id", failing["id"]}, {"error", "service gone"}});
  const json failed = next_frame(*host)["result"];
  EXPECT_TRUE(failed.value("error", "").starts_with(
      "wrapped\nCell stopped; prior effects and bindings are NOT rolled back. Host calls (last 12 of 1): listApps:failed."))
      << failed.dump();
  EXPECT_EQ(failed["terminal_host_failure_id"], failing["id"]);
  EXPECT_EQ(failed["kernel_context"]["status"], "continued");
}

TEST(CuaKernelHost, HalfACharacterReadsAsTheReplacementAndTheKernelLivesOn) {
  KernelFolders folders;
  auto host = start();
  ASSERT_NE(host, nullptr);
  // These three bytes are U+FFFD, the replacement character, in UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // The four bytes are one emoji, which JavaScript holds as two UTF-16 units. slice(0, 1) keeps
  // the first, 0xD83D, which has no UTF-8 form of its own. It prints as the replacement character
  // while its length stays 1.
  const json printed = run_cell(*host, 1, "var halved = '\xF0\x9F\x98\x80'.slice(0, 1); nodeRepl.write(halved + '|' + halved.length)");
  EXPECT_EQ(printed["outputs"], json({{{"type", "text"}, {"text", replacement + "|1"}}})) << printed.dump();

  // Typed: the host's request carries the replacement too.
  const json asked = run_cell(*host, 2, "var typed = await cua.getApp(halved + 'x')");
  ASSERT_EQ(asked.value("type", ""), "host") << asked.dump();
  EXPECT_EQ(asked["params"], json({{"app", replacement + "x"}}));
  // Any answer would do; an error is the shortest way to end the cell, which must happen before
  // the next one may be sent.
  reply(*host, {{"execution", 2}, {"id", asked["id"]}, {"error", "invalid app"}});
  EXPECT_TRUE(next_frame(*host)["result"].contains("error"));

  // The kernel lives on with the cell's bindings.
  const json later = run_cell(*host, 3, "nodeRepl.write(halved.length + ':' + (halved === '\\uD83D'))");
  EXPECT_EQ(later["outputs"], json({{{"type", "text"}, {"text", "1:true"}}})) << later.dump();
}

TEST(CuaKernelHost, AReplyReachesTheCellAsItsWholeFrameReadsWhateverItsLayout) {
  KernelFolders folders;
  auto host = start();
  ASSERT_NE(host, nullptr);
  struct Case {
    const char* name;
    std::string frame;  // @ stands for the execution and # for the request
    std::string seen;   // what the cell makes of its listApps
  };
  // In the first case a string inside the result contains the same characters that end a frame, so
  // a reader that searches for that ending must not stop there. A repeated member takes its last
  // value: result [1] then [2] reads as [2]. When result and error are both present, the error
  // wins.
  const std::vector<Case> cases = {
      {"the desktop's own layout", R"({"execution":@,"id":#,"result":[{"a":",\"type\":\"reply\"}"}],"type":"reply"})",
       R"([{"a":",\"type\":\"reply\"}"}])"},
      {"members in another order", R"({"type":"reply","result":[1,"\u2028"],"id":#,"execution":@})",
       "[1,\"\xe2\x80\xa8\"]"},
      {"a repeated result", R"({"execution":@,"id":#,"result":[1],"result":[2],"type":"reply"})", "[2]"},
      {"a repeated type inside", R"({"execution":@,"id":#,"result":[3],"type":"x","type":"reply"})", "[3]"},
      {"an error inside", R"({"execution":@,"id":#,"result":[4],"error":"service gone","type":"reply"})",
       "failed: service gone"},
      {"a member more", R"({"execution":@,"id":#,"result":[5],"type":"reply","z":0})", "[5]"},
      {"spaces between", R"({"execution": @, "id": #, "result": [6], "type": "reply"})", "[6]"},
  };
  std::uint64_t execution = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The code declares no names at the top level, so the same text can run once per case without
    // a binding conflict.
    const json asked = run_cell(*host, execution,
                                "try { nodeRepl.write(JSON.stringify(await cua.listApps({emit: false}))) }"
                                " catch (e) { nodeRepl.write('failed: ' + e.message) }");
    ASSERT_EQ(asked.value("type", ""), "host") << asked.dump();
    std::string frame = c.frame;
    // Each replace changes the first match only, so a case's text must not hold an @ or # ahead of
    // its placeholder.
    frame.replace(frame.find('@'), 1, std::to_string(execution));
    frame.replace(frame.find('#'), 1, std::to_string(asked["id"].get<std::uint64_t>()));
    frame += "\n";
    // Written as raw bytes, because passing the frame through a json value would sort its members,
    // merge the repeated ones and drop the spaces that these cases are about. The write reports
    // both an error and an unfinished write, and either one fails the test.
    auto written = host->input().write(frame, kLater());
    ASSERT_TRUE(written && *written) << (written ? "in flight" : written.error());
    const json done = next_frame(*host);
    ASSERT_EQ(done.value("type", ""), "done") << done.dump();
    EXPECT_EQ(done["result"]["outputs"], json({{{"type", "text"}, {"text", c.seen}}})) << done.dump();
    // The reply must carry the number of the running cell, so this advances only once that cell is
    // done.
    ++execution;
  }

  // Broken JSON in the desktop's layout ends the kernel as any broken frame does.
  const json asked = run_cell(*host, execution, "await cua.listApps({emit: false})");
  ASSERT_EQ(asked.value("type", ""), "host") << asked.dump();
  // The trailing comma in [1,] is the only fault; the order of the members and the ending are
  // those of a well-formed reply.
  const std::string broken = "{\"execution\":" + std::to_string(execution) + ",\"id\":" +
                             std::to_string(asked["id"].get<std::uint64_t>()) + ",\"result\":[1,],\"type\":\"reply\"}\n";
  auto written = host->input().write(broken, kLater());
  ASSERT_TRUE(written && *written) << (written ? "in flight" : written.error());
  auto item = host->frames().recv_until(kLater());
  // The stream first delivers a value, and that value holds the error. A plain closed status would
  // mean that the reason was lost.
  ASSERT_EQ(item.status, common::RecvStatus::Value);
  EXPECT_EQ(*item.value, tl::unexpected(std::string(kRuntimeClosed)));
  const std::string text = host->describe_failure("CUA runtime disconnected");
  EXPECT_NE(text.find("stderr_flags=[\"invalid_input_json\"]"), std::string::npos) << text;
}

// Runs a cell to its end, answering each host request with `answer`
// (a reply's `result` or `error` member); the host frames seen and the
// cell result.
struct CellRun {
  std::vector<json> requests;
  json result;
};

CellRun run_with_host(CuaKernelHost& host, std::uint64_t id, const std::string& code,
                      const std::function<json(const json&)>& answer) {
  CellRun run;
  // The first frame comes from run_cell, which already unwraps a done frame, while those in the
  // loop come from next_frame and are unwrapped here. A frame that is neither a host request nor a
  // done frame, such as a fatal one, ends the loop and becomes the result as it stands.
  json frame = run_cell(host, id, code);
  while (frame.value("type", "") == "host") {
    run.requests.push_back(frame);
    json answered = answer(frame);
    // The two numbers are filled in here, so an answer function supplies just a result or an
    // error.
    answered["execution"] = id;
    answered["id"] = frame["id"];
    reply(host, answered);
    frame = next_frame(host);
    if (frame.value("type", "") == "done") frame = frame["result"];
  }
  run.result = frame;
  return run;
}

TEST(CuaKernelHost, TheCellApiKeepsItsOwnGuards) {
  KernelFolders folders;
  auto host = start();
  ASSERT_NE(host, nullptr);
  const json controls = {{{"index", 3}, {"name", "OK"}, {"role", "push button"}, {"enabled", true}},
                         {{"index", 4}, {"name", "Cancel"}, {"role", "push button"}, {"enabled", true}}};
  // Methods not listed here, click among them, succeed with a null result, so a refusal in this
  // test comes from the cell's own API and not from the host.
  const auto desktop = [&controls](const json& request) -> json {
    const std::string method = request["method"];
    if (method == "resolveApp") return {{"result", {{"id", "gedit"}, {"path", "/usr/bin/gedit"}}}};
    if (method == "listApps") {
      return {{"result", {{{"id", "gedit"}, {"display_name", "Text Editor"}, {"path", "/usr/bin/gedit"},
                           {"is_running", true}, {"last_used_date", 0}, {"use_count", 2}}}}};
    }
    if (method == "getAppState") {
      return {{"result", {{"text", "window"}, {"controls", controls}, {"controls_complete", true},
                          {"controls_scope", "observed_window"}, {"revision", 1}, {"observation_token", "t1"}}}};
    }
    return {{"result", nullptr}};
  };
  const auto methods = [](const CellRun& run) {
    std::vector<std::string> names;
    for (const json& request : run.requests) names.push_back(request["method"]);
    return names;
  };
  std::uint64_t id = 1;

  // getApp makes the first two requests and getState the third, so the clicks are requests 3 to 5.
  // The name OK resolves to index 3. A plain click on 7 is sent although no listed control has
  // that index, with a flag that asks the host to check the identifier. The right click carries
  // its button and not that flag.
  CellRun got = run_with_host(*host, id++, "var app = await cua.getApp('gedit'); await app.getState({emit: false}); "
                                           "await app.click({name: 'OK'}); await app.click(7); "
                                           "await app.click(7, {mouseButton: 'right'})", desktop);
  ASSERT_FALSE(got.result.contains("error")) << got.result.dump().substr(0, 600);
  EXPECT_EQ(methods(got), (std::vector<std::string>{"resolveApp", "getAppState", "getAppState", "click", "click", "click"}));
  EXPECT_EQ(got.requests[3]["params"], json({{"app", "/usr/bin/gedit"}, {"elementIndex", 3}}));
  EXPECT_EQ(got.requests[4]["params"], json({{"app", "/usr/bin/gedit"}, {"elementIndex", 7}, {"requireExpectedIdentifier", true}}));
  EXPECT_EQ(got.requests[5]["params"], json({{"app", "/usr/bin/gedit"}, {"elementIndex", 7}, {"mouseButton", "right"}}));

  struct Refusal {
    const char* code;
    const char* error;
  };
  // These cells reuse app from the first cell. The click by name worked there because an
  // observation came directly before it; here other clicks have followed, so the same selector is
  // refused.
  const std::vector<Refusal> refusals = {
      {"await app.click(7, {expected: {automationId: 'Ok'}, clickCount: 2})",
       "Expected identifier supports only single left native-index click without modifiers or hold"},
      {"await app.click({name: 'OK'})",
       "Control selector requires a fresh complete observation; partial, overlapping or superseded metadata cannot prove uniqueness."},
      {"await cua.listApps({limit: 0})", "limit must be an integer from 1 to 50"},
      {"await app.click({automationId: 'x'}, {target: 1})",
       "Click options may only contain mouseButton, clickCount, key, durationMs, duration or expected; target fields cannot be overridden"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.code);
    const CellRun refused = run_with_host(*host, id++, refusal.code, desktop);
    // No request may leave the kernel: the refusal has to come before the host could act. The
    // added newline in the next check makes the whole first line match, not just its beginning.
    EXPECT_TRUE(refused.requests.empty());
    EXPECT_TRUE(refused.result.value("error", "").starts_with(std::string(refusal.error) + "\n")) << refused.result.dump();
  }

  // The host sent a last_used_date of 0, which must read as the start of 2001, so the count does
  // not begin at the Unix epoch of 1970.
  const CellRun dated = run_with_host(*host, id++, "const [entry] = await lumen.list_apps(); nodeRepl.write(entry.lastUsedDate)",
                                      desktop);
  EXPECT_EQ(dated.result["outputs"], json({{{"type", "text"}, {"text", "2001-01-01T00:00:00.000Z"}}}));
}

TEST(CuaKernelHost, ALiteralUnitHoldsTheKernelUntilCancelled) {
  KernelFolders folders;
  auto host = start();
  ASSERT_NE(host, nullptr);
  // Builds the host's answer about a literal unit. Only state and delivery vary, and the pair must
  // agree for the cell to accept it.
  const auto receipt = [](const char* state, const char* delivery) {
    return json{{"schema", 1}, {"unit_id", "u1"}, {"state", state}, {"delivery", delivery},
                {"scope", "whole_field_replacement"}, {"verification_scope", "sampled_native_value_exact"}};
  };
  // The desktop function reads this by reference, so changing it later changes the answer to the
  // next execute without building a new host.
  std::string execute_delivery = "sent_verified";
  const auto desktop = [&](const json& request) -> json {
    const std::string method = request["method"];
    if (method == "resolveApp") return {{"result", {{"id", "gedit"}, {"path", "/usr/bin/gedit"}}}};
    if (method == "getAppState") {
      return {{"result", {{"text", "window"}, {"controls", json::array()}, {"controls_complete", true},
                          {"controls_scope", "observed_window"}, {"revision", 1}, {"observation_token", "t1"}}}};
    }
    if (method == "prepareLiteralUnit") return {{"result", receipt("prepared", "not_sent")}};
    if (method == "executeLiteralUnit") return {{"result", receipt("verified", execute_delivery.c_str())}};
    if (method == "cancelLiteralUnit") return {{"result", receipt("cancelled", "sent_verified")}};
    if (method == "verifyIndexedState") {
      return {{"result", {{"verification", {{"status", "passed"}, {"verification_scope", "native_target_fields_exact"},
                                            {"raw_native_fields_exact", true}, {"raw_text_verified", false}}}}}};
    }
    return {{"result", nullptr}};
  };
  const std::string blocked = "A literal unit is active. Unrelated mutations are blocked; finish or explicitly cancel it.";
  struct Step {
    const char* code;
    std::string error;  // the start of the cell's error; none when it succeeds
  };
  // The steps form one sequence on one kernel. The third creates unit and executes it, the fourth
  // fails because a unit runs once, and the fifth is blocked although the unit was already
  // verified. Reading the state stays allowed, and only cancel lets typeText through again.
  const std::vector<Step> steps = {
      {"var app = await cua.getApp('gedit'); await app.expectIndex(2, {value: ''}); await app.getState({emit: false}); "
       "await app.expectIndex(2, {enabled: false})", ""},
      {"await app.expectIndex(2, {text: 'x'})", "expectIndex expected fields:"},
      {"await app.getState({emit: false}); var unit = await app.prepareLiteralUnit(2, {literal: 'hi', transport: 'setValue'}); "
       "await unit.execute()", ""},
      {"await unit.execute()", "Literal unit is single-use; execute cannot be repeated"},
      {"await app.typeText('x')", blocked},
      {"await app.getAXState({emit: false})", ""},
      {"await unit.cancel(); await app.typeText('x')", ""},
  };
  std::uint64_t id = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.code);
    // The id advances after failed steps too, and bindings such as app and unit survive a failed
    // cell, which the later steps rely on.
    const CellRun run = run_with_host(*host, id++, step.code, desktop);
    if (step.error.empty()) {
      EXPECT_FALSE(run.result.contains("error")) << run.result.dump().substr(0, 600);
    } else {
      EXPECT_TRUE(run.result.value("error", "").starts_with(step.error)) << run.result.dump().substr(0, 600);
    }
  }
  // The receipt now says "verified" as its state but "sent_unverified" as its delivery. Such a
  // contradiction must be reported as an error, not taken as success. The new unit can be prepared
  // because the previous one was cancelled.
  execute_delivery = "sent_unverified";
  const CellRun inconsistent = run_with_host(*host, id++,
      "await app.getState({emit: false}); var second = await app.prepareLiteralUnit(2, {literal: 'a', transport: 'setValue'}); "
      "await second.execute()", desktop);
  EXPECT_TRUE(inconsistent.result.value("error", "").starts_with("Inconsistent literal execution receipt; never replay\n"))
      << inconsistent.result.dump().substr(0, 600);
}

// Moves an entry beside the test program aside and puts it back.
class EntryAside {
 public:
  // entry_ must be declared before aside_, whose initial value is computed from it. The rename
  // stays in the same directory, so the entry is moved and not copied.
  explicit EntryAside(const std::string& name)
      : entry_(platform::running_executable()->parent_path() / name), aside_(entry_.string() + ".aside") {
    std::filesystem::rename(entry_, aside_);
  }
  ~EntryAside() {
    // Whatever a test put in the entry's place has to go first, or the rename back could fail on a
    // directory. A symlink is removed itself and not followed, so the real entry survives even
    // when the link points at it. Removing a missing entry is no error.
    std::filesystem::remove_all(entry_);
    std::filesystem::rename(aside_, entry_);
  }
  const std::filesystem::path& entry() const { return entry_; }
  const std::filesystem::path& aside() const { return aside_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path aside_;
};

TEST(CuaKernelHost, FailedStartsLeaveNothingBehind) {
  KernelFolders folders;
  {
    EntryAside node("cua-kernel/node");
    EXPECT_EQ(start_cua_kernel_host().error(), kNodeRuntimeUnavailable);
    std::filesystem::create_directory(node.entry());
    EXPECT_EQ(start_cua_kernel_host().error(), kNodeRuntimeUnavailable);
    std::filesystem::remove(node.entry());
    std::filesystem::create_symlink(node.aside(), node.entry());
    EXPECT_EQ(start_cua_kernel_host().error(), kNodeRuntimeUnavailable);
    EXPECT_EQ(folders.kernel_folders(), 0u);
  }
  {
    // Node.js is back in place by now, since the previous guard restored it at the end of its
    // block, so this error can only come from the missing helper folder.
    EntryAside service("Helpers");
    EXPECT_EQ(start_cua_kernel_host().error(), kKernelHostUnavailable);
    EXPECT_EQ(folders.kernel_folders(), 0u);
  }
  // One kernel never speaks and the other sends a first line of the wrong type; both must fail the
  // startup check.
  for (const json& kernel : {json{{"silent", true}}, json{{"first_line", R"({"type":"hello"})"}}}) {
    SCOPED_TRACE(kernel.dump());
    folders.home().script({{"kernel", kernel}});
    // A short limit, so the silent kernel does not hold the test for the default time.
    const auto failed = start_cua_kernel_host(std::chrono::seconds(2));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Confined CUA runtime failed its startup checks (pid=")) << failed.error();
    // The process was still running when the failure was described, so the start itself has to end
    // it. The last check of this loop looks up the pid that the played kernel recorded.
    EXPECT_NE(failed.error().find(", exited=false, exit_code=None, signal=None"), std::string::npos) << failed.error();
    EXPECT_EQ(folders.kernel_folders(), 0u);
    EXPECT_FALSE(testing::process_exists(folders.home().seen()["pid"].get<int>()));
  }
}

}  // namespace
}  // namespace tarvo::cua_client
