/*
 * Reads and writes two kinds of chat display state: the state of a single widget within a
 * conversation, and one layout setting that takes no conversation id. Reads borrow a connection
 * from the reader pool while writes go to the main store, and all four bodies run through
 * run_store_body. Arguments are copied into those bodies, so they do not rely on the decoded
 * record.
 */
#include "desktop/commands/chat/chat_ui_commands.hpp"

#include "assistant/answer/widget_store.hpp"
#include "assistant/instructions/instruction_texts.hpp"
#include "desktop/commands/chat/chat_args.hpp"
#include "desktop/commands/store_body.hpp"
#include "desktop/state/app_state.hpp"
#include "memory/app_settings.hpp"
#include "memory/conversations/widgets.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace tarvo::desktop {
namespace {

// The complete list of layouts that can be stored through chat_layout_set; a new layout must be
// added here or it is refused.
bool is_known_layout(std::string_view layout) {
  return layout == kAutoLayout || layout == assistant::kSimpleLayoutValue;
}

CommandResult chat_ui_get(CommandContext& context, const ChatUiGetArgs& args) {
  return run_store_body(context.state.ui_readers->ui_reader(),
                        [id = args.conversation_id, widget = args.widget_id](
                            store::Connection& connection) {
                          return memory_result(memory::load_chat_widget(connection, id, widget),
                                               [](memory::LoadedWidget loaded) -> CommandResult {
                                                 // Only the state is answered; whatever else the
                                                 // loaded widget carries stays behind.
                                                 return std::move(loaded.state);
                                               });
                        });
}

CommandResult chat_ui_patch(CommandContext& context, const ChatUiPatchArgs& args) {
  return run_store_body(context.state.store, [id = args.conversation_id, widget = args.widget_id,
                                              patch = args.patch](
                                                 store::Connection& connection) -> CommandResult {
    // The save's own result is the command's answer, unlike chat_layout_set, which answers null.
    return assistant::save_ui_widget_state(connection, id, widget, patch);
  });
}

CommandResult chat_layout_get(CommandContext& context) {
  return run_store_body(context.state.ui_readers->ui_reader(), [](store::Connection& connection) {
    return memory_result(memory::get_app_setting(connection, assistant::kChatLayoutSetting),
                         [](const std::optional<std::string>& layout) -> CommandResult {
                           // With nothing stored, the answer is kAutoLayout. A stored value is
                           // returned as it stands, without passing through is_known_layout.
                           return nlohmann::json(layout.value_or(std::string(kAutoLayout)));
                         });
  });
}

CommandResult chat_layout_set(CommandContext& context, const ChatLayoutSetArgs& args) {
  const std::string& layout = args.layout;
  // Refused before a store body is queued, so an unknown layout never reaches the store.
  if (!is_known_layout(layout)) return tl::unexpected(std::string(kUnknownResponseLayout));
  // Although layout is a reference, this capture copies the string itself.
  return run_store_body(context.state.store, [layout](store::Connection& connection) -> CommandResult {
    if (auto written = memory::set_app_setting(connection, assistant::kChatLayoutSetting, layout); !written) {
      return tl::unexpected(memory::fmt_memory_error(written.error()));
    }
    return nullptr;
  });
}

}  // namespace

void register_chat_ui_commands(CommandBodies& bodies) {
  bodies.add<ChatUiGetArgs>("chat_ui_get", chat_ui_get);
  bodies.add<ChatUiPatchArgs>("chat_ui_patch", chat_ui_patch);
  bodies.add<NoArgs>("chat_layout_get", chat_layout_get);
  bodies.add<ChatLayoutSetArgs>("chat_layout_set", chat_layout_set);
}

}  // namespace tarvo::desktop
