/*
 * Checks how a command's declared parameters turn an IPC payload into typed values or into one
 * exact error text. Each test looks a command up in the command table, passes its row and a
 * payload to `decode_args`, and then reads either the error or the typed accessors of the result.
 * Failures are compared as whole strings, so wording, quoting and the choice of the reported key
 * are all pinned here. The last test walks the command table itself, so a path parameter added
 * there is covered without a new case.
 */
#include "desktop/commands/args.hpp"

#include "desktop/commands/chat/conversation_cursor.hpp"
#include "desktop/commands/settings/runtime_config_arg.hpp"
#include "desktop/glass/glass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

// Malformed text makes the parse throw, so a typo in a case's JSON ends the test with an exception
// instead of being mistaken for a decode error.
IpcPayload json_payload(std::string_view text) { return nlohmann::json::parse(text); }

// Folds a decode into one string: empty when the arguments are accepted, otherwise the error text.
// An unknown command gives a text of its own, so a case expecting "" cannot pass because its
// command name was misspelt.
std::string decode_error(std::string_view command, const IpcPayload& payload) {
  const auto* row = find_command(command);
  if (row == nullptr) return "no such command";
  auto args = decode_args(*row, payload);
  return args ? "" : args.error();
}

// The cases separate `invalid type`, where the JSON value is of the wrong kind, from `invalid
// value`, where the kind fits but the number is out of range. For an i64, 1.5 is the first and
// 9223372036854775808 is the second.
TEST(CommandArgs, FailuresNameTheKeyTheCommandAndTheReason) {
  // The views point at string literals, which live for the whole program, so the table needs no
  // owned strings.
  struct Case {
    std::string_view command;
    std::string_view payload;
    std::string_view error;
  };
  // The range cases sit one step outside their type: 9223372036854775808 is 2^63, one above the
  // largest i64, 2147483648 is one above the largest i32, and 4294967296 is 2^32, one above the
  // largest u32. An empty expected error marks a payload that must be accepted, such as one with
  // an undeclared key or a null optional value.
  const Case cases[] = {
      // Absent, null and mistyped required values.
      {"chat_send", R"({})",
       "invalid args `userText` for command `chat_send`: command chat_send missing required key userText"},
      {"chat_send", R"({"userText": 5})",
       "invalid args `userText` for command `chat_send`: invalid type: integer `5`, expected a string"},
      {"chat_send", R"({"userText": null})",
       "invalid args `userText` for command `chat_send`: invalid type: unit value, expected a string"},
      {"chat_send", R"({"userText": "hi", "conversationId": "7"})",
       "invalid args `conversationId` for command `chat_send`: invalid type: string \"7\", expected i64"},
      // Only the first failure, in declared order.
      {"rename_workspace", R"({"name": 3})",
       "invalid args `workspaceId` for command `rename_workspace`: command rename_workspace missing required key "
       "workspaceId"},
      // Arguments that are not an object have no members.
      {"add_root", R"([])", "invalid args `workspace` for command `add_root`: command add_root missing required key workspace"},
      {"add_root", R"("workspace")",
       "invalid args `workspace` for command `add_root`: command add_root missing required key workspace"},
      {"add_root", R"(null)",
       "invalid args `workspace` for command `add_root`: command add_root missing required key workspace"},
      // One case per kind.
      {"get_file_path", R"({"fileId": 1.5})",
       "invalid args `fileId` for command `get_file_path`: invalid type: floating point `1.5`, expected i64"},
      {"get_file_path", R"({"fileId": 9223372036854775808})",
       "invalid args `fileId` for command `get_file_path`: invalid value: integer `9223372036854775808`, expected i64"},
      {"computer_use_confirm", R"({"approve": true, "requestId": -1})",
       "invalid args `requestId` for command `computer_use_confirm`: invalid value: integer `-1`, expected u64"},
      {"computer_use_confirm", R"({"approve": 1, "requestId": 1})",
       "invalid args `approve` for command `computer_use_confirm`: invalid type: integer `1`, expected a boolean"},
      {"move_spotlight_drag", R"({"x": 2147483648, "y": 0, "scale": 1, "generation": 1})",
       "invalid args `x` for command `move_spotlight_drag`: invalid value: integer `2147483648`, expected i32"},
      {"move_spotlight_drag", R"({"x": 0, "y": -2147483649, "scale": 1, "generation": 1})",
       "invalid args `y` for command `move_spotlight_drag`: invalid value: integer `-2147483649`, expected i32"},
      {"move_spotlight_drag", R"({"x": 0, "y": 0, "scale": "1", "generation": 1})",
       "invalid args `scale` for command `move_spotlight_drag`: invalid type: string \"1\", expected f64"},
      {"cancel_spotlight_drag", R"({"generation": 4294967296})",
       "invalid args `generation` for command `cancel_spotlight_drag`: invalid value: integer `4294967296`, expected u32"},
      {"chat_branch", R"({"conversationId": 1, "messageId": 2, "attachmentIds": "a"})",
       "invalid args `attachmentIds` for command `chat_branch`: invalid type: string \"a\", expected a sequence"},
      {"chat_branch", R"({"conversationId": 1, "messageId": 2, "attachmentIds": ["a", 3]})",
       "invalid args `attachmentIds` for command `chat_branch`: invalid type: integer `3`, expected a string"},
      {"chat_get_messages_page", R"({"conversationId": 1, "limit": -5})",
       "invalid args `limit` for command `chat_get_messages_page`: invalid value: integer `-5`, expected u64"},
      {"desktop_request_permission", R"({"kind": "camera"})",
       "invalid args `kind` for command `desktop_request_permission`: unknown variant `camera`, expected one of "
       "`screenshot`, `desktop_screen`, `accessibility`"},
      {"desktop_request_permission", R"({"kind": 3})",
       "invalid args `kind` for command `desktop_request_permission`: invalid type: integer `3`, expected string or map"},
      {"desktop_request_permission", R"({"kind": {"screenshot": null, "accessibility": null}})",
       "invalid args `kind` for command `desktop_request_permission`: invalid value: map, expected map with a single key"},
      {"desktop_request_permission", R"({"kind": {"screenshot": 1}})",
       "invalid args `kind` for command `desktop_request_permission`: invalid type: integer `1`, expected unit"},
      {"browser_open_extension_setup", R"({"browser": "firefox"})",
       "invalid args `browser` for command `browser_open_extension_setup`: unknown variant `firefox`, expected `chrome` "
       "or `edge`"},
      {"apply_runtime_config", R"({"cfg": "x"})",
       "invalid args `cfg` for command `apply_runtime_config`: invalid type: string \"x\", expected struct RuntimeConfig"},
      {"set_spotlight_glass", R"({"rect": [1, 2]})",
       "invalid args `rect` for command `set_spotlight_glass`: invalid length 2, expected struct GlassRect with 9 "
       "elements"},
      {"chat_ui_patch", R"({"conversationId": 1, "widgetId": "w"})",
       "invalid args `patch` for command `chat_ui_patch`: command chat_ui_patch missing required key patch"},
      // What passes.
      {"chat_send", R"({"userText": "hi", "conversationId": null, "unknown": [1, 2]})", ""},
      {"chat_ui_patch", R"({"conversationId": 1, "widgetId": "w", "patch": null})", ""},
      {"desktop_request_permission", R"({"kind": {"accessibility": null}})", ""},
      {"version", R"(["anything"])", ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed command and payload tell
  // which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(c.command, json_payload(c.payload)), c.error) << c.command << ' ' << c.payload;
  }
}

// A bytes payload has no keys to look up, so the error names the first key the command asks for
// and says what form the payload had.
TEST(CommandArgs, BytesPayloadFailsTheFirstKeyedParameterOnly) {
  const IpcPayload bytes = BytesPayload{{0x01, 0x02}};
  // `add_root` takes a `path` as well, yet only `workspace` is reported, because decoding ends at
  // the first failure.
  EXPECT_EQ(decode_error("add_root", bytes),
            "invalid args `workspace` for command `add_root`: command add_root expected a value for key workspace "
            "but the IPC call used a bytes payload");
  // Even an optional parameter cannot be read from bytes.
  EXPECT_EQ(decode_error("chat_stop", bytes),
            "invalid args `streamId` for command `chat_stop`: command chat_stop expected a value for key streamId but "
            "the IPC call used a bytes payload");
  // `version` accepts bytes just as it accepts an array in the cases above: with no key to read,
  // the payload's form does not matter.
  EXPECT_EQ(decode_error("version", bytes), "");
}

// Each accessor is asked for the kind its parameter was decoded as. The ASSERT after each decode
// must come before the reads, since a failed decode holds no arguments to read from.
TEST(CommandArgs, DecodedValuesComeBackInTheirKinds) {
  // Covers both ways an optional value can be missing: `conversationId` is null and
  // `enableWebSearch` is not sent, and both read back as nullopt. `resume` is sent as false and
  // must stay false, which is distinct from nullopt.
  auto send = decode_args(*find_command("chat_send"),
                          json_payload(R"({"userText": "hello", "conversationId": null, "model": "m",
                                           "attachmentIds": ["a", "b"], "resume": false})"));
  ASSERT_TRUE(send) << send.error();
  EXPECT_EQ(send->text("userText"), "hello");
  EXPECT_EQ(send->optional_integer("conversationId"), std::nullopt);
  EXPECT_EQ(send->optional_text("model"), "m");
  EXPECT_EQ(send->optional_boolean("enableWebSearch"), std::nullopt);
  EXPECT_EQ(send->optional_texts("attachmentIds"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(send->optional_boolean("resume"), false);

  // The outermost values that still fit: both ends of i32 and the top of u32. One step further is
  // refused in the failure cases. `scale` is written as the integer 2 and must still be readable
  // as a floating point number.
  auto move = decode_args(*find_command("move_spotlight_drag"),
                          json_payload(R"({"x": -2147483648, "y": 2147483647, "scale": 2, "generation": 4294967295})"));
  ASSERT_TRUE(move) << move.error();
  EXPECT_EQ(move->i32("x"), INT32_MIN);
  EXPECT_EQ(move->i32("y"), INT32_MAX);
  EXPECT_EQ(move->number("scale"), 2.0);
  EXPECT_EQ(move->u32("generation"), UINT32_MAX);

  // A choice carries both its text and its zero-based position among the allowed variants. In the
  // order the error text lists them, `screenshot` is 0, `desktop_screen` is 1 and `accessibility`
  // is 2.
  auto permission = decode_args(*find_command("desktop_request_permission"), json_payload(R"({"kind": "desktop_screen"})"));
  ASSERT_TRUE(permission) << permission.error();
  EXPECT_EQ(permission->choice("kind").index, 1u);
  EXPECT_EQ(permission->choice("kind").text, "desktop_screen");

  // Null for an optional choice means no choice was made; it must not be matched against the
  // variant names and refused.
  auto setup = decode_args(*find_command("browser_open_extension_setup"), json_payload(R"({"browser": null})"));
  ASSERT_TRUE(setup) << setup.error();
  EXPECT_EQ(setup->optional_choice("browser"), std::nullopt);

  // `patch` comes back as the raw JSON it was sent as. That is why a null patch passes in the
  // cases above while an absent one is an error: null is itself a value here.
  auto patch = decode_args(*find_command("chat_ui_patch"),
                           json_payload(R"({"conversationId": 3, "widgetId": "w", "patch": {"a": [1]}})"));
  ASSERT_TRUE(patch) << patch.error();
  EXPECT_EQ(patch->value("patch"), nlohmann::json::parse(R"({"a": [1]})"));

  // A null member must leave its field as if it had not been sent: the expected record sets only
  // `extra_extensions` and keeps the default of every other field, `llm_model` included.
  auto config = decode_args(*find_command("apply_runtime_config"),
                            json_payload(R"({"cfg": {"extra_extensions": "md,rst", "llm_model": null}})"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->record<RuntimeConfig>("cfg"), (RuntimeConfig{.extra_extensions = "md,rst"}));

  // The record is sent as an array, so its members are matched by position and all nine are
  // needed; the two-element array above fails on its length. The ninth element is the list of
  // surfaces, here holding one.
  auto glass = decode_args(*find_command("set_spotlight_glass"),
                           json_payload(R"({"rect": [0, 0, 640, 120, 640, 120, true, false, [[1, 2, 3, 4, 5]]]})"));
  ASSERT_TRUE(glass) << glass.error();
  EXPECT_EQ(glass->record<GlassRect>("rect").surfaces.size(), 1u);

  // The cursor is positional too, [100, 7] standing for the two fields in order. An optional
  // record is read through a pointer, so the null check has to stop the test before the
  // dereference.
  auto page = decode_args(*find_command("chat_list_conversations_page"),
                          json_payload(R"({"limit": 20, "cursor": [100, 7]})"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->optional_unsigned("limit"), 20u);
  ASSERT_NE(page->optional_record<ConversationCursor>("cursor"), nullptr);
  EXPECT_EQ(*page->optional_record<ConversationCursor>("cursor"), (ConversationCursor{100, 7}));
}

// Every command that takes a path refuses one holding a NUL while its
// arguments are read, before its body checks or opens anything.
TEST(CommandArgs, EveryPathParameterRefusesANul) {
  // Built in three parts because a single literal handed to std::string would end at the NUL. The
  // result has 16 characters: 11 before it, the NUL, and 4 after.
  const std::string nul_path = std::string("/tmp/victim") + '\0' + ".txt";
  std::vector<std::string> refused;
  for (const CommandSpec& command : command_table()) {
    for (const ArgSpec& path : command.args) {
      // Only parameters flagged as paths are tried, each with a payload of its own, so a command
      // with two paths such as `presentation_previews` is checked once for each.
      if (!path.names_path) continue;
      nlohmann::json payload = nlohmann::json::object();
      // Fills every text parameter with a harmless value. Decoding reports the first failure in
      // declared order, so a required text left out ahead of the path would hide the path's own
      // error.
      for (const ArgSpec& arg : command.args) {
        if (arg.kind == ArgKind::kText || arg.kind == ArgKind::kOptionalText) payload[std::string(arg.key)] = "w";
      }
      // Has to follow the filling loop, which would otherwise put "w" over the path again.
      payload[std::string(path.key)] = nul_path;
      // The message shows the NUL as a backslash and a zero, two printable characters, so the text
      // is not cut short where it is displayed.
      EXPECT_EQ(decode_error(command.name, payload),
                invalid_args_text(path.key, command.name, "cannot resolve /tmp/victim\\0.txt: a name in the path is not valid"));
      refused.push_back(std::string(command.name) + "." + std::string(path.key));
    }
  }
  // The loop above skips whatever is not flagged, so it would still pass if a parameter lost its
  // flag. This list catches that: each name must have been refused. More names than these are
  // allowed, and the order does not matter.
  const std::vector<std::string> expected = {"reveal_in_file_manager.path", "add_root.path", "move_root.path",
                                             "artifact_image_preview.path", "presentation_previews.path",
                                             "presentation_previews.qaDir", "open_path.path",
                                             "chat_stage_attachment.path"};
  for (const std::string& name : expected) {
    EXPECT_NE(std::find(refused.begin(), refused.end(), name), refused.end()) << name;
  }
}

}  // namespace
}  // namespace tarvo::desktop
