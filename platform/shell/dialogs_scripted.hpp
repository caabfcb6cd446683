#pragma once

// Dialogs without a display, for the headless shell: each dialog is recorded
// and answered by a responder the test (or the harness) sets, standing in for
// the user. The responder runs on the thread that opened the dialog, for as
// long as the dialog would be on screen, so it may act on the windows
// meanwhile. Without a responder a dialog fails: nobody could close it.

#include "platform/shell/dialogs.hpp"

#include <functional>
#include <mutex>
#include <vector>

namespace tarvo::platform {

inline constexpr std::string_view kNoDialogResponder = "no one answers dialogs in this shell";

class ScriptedDialogs final : public Dialogs {
 public:
  // The user's choice: the chosen paths, or none for a cancel. A folder
  // dialog takes the first path.
  using Choice = std::optional<std::vector<std::filesystem::path>>;
  using Responder = std::function<ShellExpected<Choice>(const DialogRequest& request)>;

  void set_responder(Responder responder);
  // Every dialog opened so far, oldest first.
  std::vector<DialogRequest> requests() const;

  ShellExpected<std::optional<std::filesystem::path>> pick_folder(const FolderDialog& dialog) override;
  ShellExpected<std::optional<std::vector<std::filesystem::path>>> pick_files(const FilesDialog& dialog) override;

 private:
  ShellExpected<Choice> show(DialogRequest request);

  mutable std::mutex mutex_;
  Responder responder_;
  std::vector<DialogRequest> requests_;
};

}  // namespace tarvo::platform
