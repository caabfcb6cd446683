/*
 * Both pickers go through show(), which records the request and copies the responder under mutex_,
 * then calls the copy unlocked, so a responder may itself call requests() or set_responder().
 */
#include "platform/shell/dialogs_scripted.hpp"

#include <utility>

namespace tarvo::platform {

void ScriptedDialogs::set_responder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<DialogRequest> ScriptedDialogs::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

ShellExpected<ScriptedDialogs::Choice> ScriptedDialogs::show(DialogRequest request) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the responder is checked, so a dialog that fails for want of one is still
    // listed.
    requests_.push_back(request);
    responder = responder_;
  }
  if (!responder) return tl::unexpected(std::string(kNoDialogResponder));
  // Called without the lock: the responder may take its time, as a user does.
  return responder(request);
}

ShellExpected<std::optional<std::filesystem::path>> ScriptedDialogs::pick_folder(const FolderDialog& dialog) {
  auto choice = show(dialog);
  if (!choice) return tl::unexpected(std::move(choice).error());
  // A cancel and an empty list both mean no folder; pick_files passes an empty list on.
  if (!*choice || (*choice)->empty()) return std::nullopt;
  return (*choice)->front();
}

ShellExpected<std::optional<std::vector<std::filesystem::path>>> ScriptedDialogs::pick_files(
    const FilesDialog& dialog) {
  return show(dialog);
}

}  // namespace tarvo::platform
