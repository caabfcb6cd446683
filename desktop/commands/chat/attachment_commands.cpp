/*
 * Brings files into the chat composer and shows them again. Picking only returns path texts; a
 * later staging call imports one of them, or inline base64 content, and answers with the
 * attachment's record. The two preview commands then work from an attachment's id. Picking goes
 * through run_window_dialog, the others through run_blocking.
 */
#include "desktop/commands/chat/attachment_commands.hpp"

#include "desktop/commands/chat/chat_args.hpp"
#include "desktop/commands/windows/dialog_commands.hpp"
#include "desktop/operations/attachment_store.hpp"
#include "desktop/operations/shell_operations.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/files/opener.hpp"
#include "platform/shell/shell.hpp"

#include <utility>

namespace tarvo::desktop {

CommandResult pick_attachment_paths(platform::Shell& shell, std::string_view window_label) {
  platform::FilesDialog request{
      .multiple = true,
      .filters = {platform::FileFilter{.name = std::string(kAttachmentFilterName),
                                       .extensions = {kAcceptedAttachmentExtensions.begin(),
                                                      kAcceptedAttachmentExtensions.end()}}},
  };
  // The owner is set only while the window exists; otherwise the request goes out without one.
  if (shell.has_window(window_label)) request.owner = std::string(window_label);
  auto chosen = shell.dialogs().pick_files(request);
  if (!chosen) return tl::unexpected(std::move(chosen).error());
  nlohmann::json paths = nlohmann::json::array();
  // Two layers are unwrapped here: the outer one holds a dialog failure, handled above, and the
  // inner one is empty when nothing was chosen, which leaves the array empty.
  if (*chosen) {
    for (const auto& path : **chosen) paths.push_back(dialog_path_text(path));
  }
  return paths;
}

CommandResult stage_attachment(const std::optional<std::string>& path, const std::optional<std::string>& name,
                               const std::optional<std::string>& data) {
  // Starts out as the refusal, so a combination that matches neither branch falls through to it.
  // Presence counts, not content: an empty but present path sent with a name and data is still
  // refused.
  tl::expected<Attachment, std::string> staged = tl::unexpected(std::string(kSupplyAttachmentSource));
  if (path && !name && !data) {
    staged = assistant::import_attachment_file(*path);
  } else if (!path && name && data) {
    staged = assistant::import_attachment_base64(*name, *data);
  }
  if (!staged) return tl::unexpected(std::move(staged).error());
  return ordered_result(serialize_attachment_record(*staged));
}

namespace {

CommandResult attachment_preview(const std::string& id) {
  auto url = assistant::attachment_thumbnail_data_url(id);
  if (!url) return tl::unexpected(std::move(url).error());
  return *url;
}

CommandResult open_attachment_preview(const std::string& id) {
  auto attachment = assistant::load_attachment(id);
  if (!attachment) return tl::unexpected(std::move(attachment).error());
  // The stored path's extension is checked before the desktop is asked to open it, so an
  // unsupported type never reaches shell_open_path.
  if (!is_supported_attachment_ext(attachment->path)) return tl::unexpected(std::string(kPreviewUnavailable));
  if (auto opened = platform::shell_open_path(attachment->path); !opened) return tl::unexpected(opened.error());
  return nullptr;
}

}  // namespace

void register_attachment_commands(CommandBodies& bodies) {
  bodies.add<NoArgs>("chat_pick_attachment_paths", [](CommandContext& context) -> CommandResult {
    platform::Shell& shell = context.shell;
    const std::string label = context.window_label;
    // The label is copied into the callback, which therefore does not depend on the context
    // staying alive; the shell is captured by reference and must.
    return run_window_dialog(shell, label, [&shell, label] { return pick_attachment_paths(shell, label); });
  });
  bodies.add<ChatStageAttachmentArgs>(
      "chat_stage_attachment", [](CommandContext&, const ChatStageAttachmentArgs& args) -> CommandResult {
        return run_blocking([path = args.path, name = args.name, data = args.data] {
          return stage_attachment(path, name, data);
        });
      });
  bodies.add<ChatAttachmentPreviewArgs>(
      "chat_attachment_preview", [](CommandContext&, const ChatAttachmentPreviewArgs& args) -> CommandResult {
        return run_blocking([id = args.id] { return attachment_preview(id); });
      });
  bodies.add<ChatOpenAttachmentPreviewArgs>(
      "chat_open_attachment_preview", [](CommandContext&, const ChatOpenAttachmentPreviewArgs& args) -> CommandResult {
        return run_blocking([id = args.id] { return open_attachment_preview(id); });
      });
}

}  // namespace tarvo::desktop
