#pragma once

// Opening what the front end names (a file, a folder, a file link or a web
// address) with the desktop's own applications, and showing a file selected
// in the file manager.
//
// Targets come from the windows, which also show the model's output, so the
// opener never starts a program: executables, scripts and desktop entries are
// refused (by their executable bit, their first bytes and their content
// type), as is anything that is neither a regular file nor a folder. A path
// is always looked up on disk before anything is handed to the desktop.
//
// The desktop side is behind DesktopLauncher so that the decisions can be
// checked without starting applications; the system's launcher uses GIO for
// opening and the file manager's org.freedesktop.FileManager1 interface on
// the session bus for revealing, and where no file manager serves that
// interface, opens the holding folder in the default application for
// folders (inode/directory).

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

struct OpenTarget {
  enum class Kind { web, local };
  Kind kind = Kind::local;
  // The serialised web address, or the canonical path as text (bytes that
  // are not UTF-8 shown as U+FFFD).
  std::string text;
  // For a local target: the canonical path itself.
  std::filesystem::path path;
};

// Reads the text as a web address when it begins with "https://" or
// "http://", as a file link when it begins with "file://" (letter case
// ignored), otherwise as a path relative to the current folder. Fails with
// "invalid web address: {reason}", "invalid web address" (no host, or a
// control character in the text), "invalid file link: {reason}", "file link
// is not a local path" or "file not found: {text as given}".
tl::expected<OpenTarget, std::string> resolve_open_target(std::string_view text);

class DesktopLauncher {
 public:
  virtual ~DesktopLauncher() = default;
  // Opens the URI in the application the desktop associates with it; fails
  // with the reason.
  virtual tl::expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Shows the item in a file-manager window, selected; fails with the reason.
  virtual tl::expected<void, std::string> show_item(const std::string& uri) = 0;
  // Opens the folder in the desktop's file manager (the default application
  // for folders); fails with kNoFileManager when there is none, else with
  // the reason.
  virtual tl::expected<void, std::string> open_folder(const std::string& uri) = 0;
};

// Why a folder cannot be shown on a desktop without any file manager.
inline constexpr std::string_view kNoFileManager = "no file manager is installed";

// GIO and the session bus. Usable from any thread.
DesktopLauncher& system_launcher();

// Refuses, with a sentence naming `shown`, what must not be opened: programs,
// scripts, desktop entries and files that are neither regular nor folders.
tl::expected<void, std::string> check_openable(const std::filesystem::path& canonical, std::string_view shown);

// Resolves the text and opens it. Fails with the resolver's text, the
// refusal, or "open failed: {reason}".
tl::expected<void, std::string> shell_open_path(std::string_view text, DesktopLauncher& launcher = system_launcher());

// What a reveal shows: the item's URI, and for a local item the URI of the
// folder that holds it, opened when no file manager shows the item.
struct RevealTarget {
  std::string item_uri;
  std::optional<std::string> folder_uri;
};

// The checks of a reveal, quick enough for the event loop: fails with "file
// not found: {text}" or the resolver's text.
tl::expected<RevealTarget, std::string> resolve_reveal_target(std::string_view text);

// Shows the item selected in the file manager; when no file manager answers,
// opens the folder that holds a local item. Waits for the desktop (the file
// manager may take seconds, or never answer before the call's time-out), so
// never on the event loop. Fails with "reveal failed: {reason}", "reveal
// failed: no file manager is installed" when the desktop has none.
tl::expected<void, std::string> show_reveal_target(const RevealTarget& target,
                                                   DesktopLauncher& launcher = system_launcher());

// ---- the desktop's view of files (GIO)

// "file://" and the path, percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);
// The content type the desktop gives a file with this name and these first
// bytes.
std::string guess_content_type(const std::filesystem::path& name, std::string_view head);
// Whether the type is, or derives from, a program, a script or a desktop
// entry.
bool is_program_content_type(const std::string& content_type);

}  // namespace tarvo::platform
