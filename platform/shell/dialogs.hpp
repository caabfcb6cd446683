#pragma once

// The native file dialogs of the application shell: a folder picker and an
// open-files picker with named extension filters. A dialog is modal to the
// window that asked for it (shown without an owner when that window does not
// exist), blocks the calling thread until the user closes it, and yields
// nothing when the user cancels. The dialog itself runs on the event loop, so
// the caller waits on another thread (the blocking pool), never on the loop.

#include "platform/shell/shell.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::platform {

// A named choice of file types; extensions are given without the dot and
// match in any letter case.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const FileFilter&) const = default;
};

// The folder chooser's window title when the caller names none; the window
// that asks gives it in the user's language.
inline constexpr std::string_view kFolderChooserTitle = "Choose a folder";

// Every chooser opens on the user's home folder, never on the recently used
// files, where a path typed into the chooser cannot be chosen.
struct FolderDialog {
  std::optional<std::string> owner{};  // label of the window the dialog belongs to
  std::optional<std::string> title{};  // none: kFolderChooserTitle
  bool operator==(const FolderDialog&) const = default;
};

struct FilesDialog {
  std::optional<std::string> owner{};
  bool multiple = true;
  // None: every file can be chosen.
  std::vector<FileFilter> filters{};
  bool operator==(const FilesDialog&) const = default;
};

using DialogRequest = std::variant<FolderDialog, FilesDialog>;

inline constexpr std::string_view kDialogOnEventLoop = "a dialog cannot be waited for on the event loop";

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen folder, or none when cancelled.
  virtual ShellExpected<std::optional<std::filesystem::path>> pick_folder(const FolderDialog& dialog) = 0;
  // The chosen files in the order the dialog reports them, or none when
  // cancelled.
  virtual ShellExpected<std::optional<std::vector<std::filesystem::path>>> pick_files(const FilesDialog& dialog) = 0;
};

}  // namespace tarvo::platform
