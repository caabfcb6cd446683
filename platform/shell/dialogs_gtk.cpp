// The native dialogs of the GTK shell: GtkFileChooserNative, which becomes
// the desktop portal's dialog where one runs and GTK's own file chooser
// otherwise. Both the pages' dialog plugin and the program's pickers open
// their choosers here.

#include "platform/files/file_status.hpp"
#include "platform/shell/shell_gtk_state.hpp"

#include <unistd.h>

#include <cctype>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace tarvo::platform {
namespace {

struct OpenChooser {
  GtkFileChooserNative* chooser = nullptr;
  // A folder chooser, and when it was put up by the coarse wall clock, the
  // one the file system stamps new entries with.
  bool folder = false;
  struct timespec shown {};
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

// GTK's folder chooser makes the folder a typed path names when there is
// none (its "create folders" setting, off here, does not govern typed
// paths) and may open it. A folder born while the chooser was shown is one
// nobody asked for: it is removed while it is still empty, and true is
// returned. A file system that keeps no birth times keeps such a folder.
bool remove_folder_made_by_chooser(const std::string& path, const struct timespec& shown) {
  const auto status = read_file_status(path);
  if (!status || status->kind != FileKind::Directory || !status->born) return false;
  const FileTime born = *status->born;
  if (std::tie(born.seconds, born.nanoseconds) < std::tie(shown.tv_sec, shown.tv_nsec)) return false;
  // rmdir takes only an empty folder.
  return ::rmdir(path.c_str()) == 0;
}

void chooser_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<OpenChooser> open(static_cast<OpenChooser*>(data));
  auto* chooser = GTK_FILE_CHOOSER(open->chooser);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* file = files; file; file = file->next) {
      std::string path = static_cast<const char*>(file->data);
      if (!open->folder || !remove_folder_made_by_chooser(path, open->shown)) chosen->push_back(std::move(path));
      g_free(file->data);
    }
    g_slist_free(files);
    if (open->folder && chosen->empty()) chosen.reset();
  }
  if (open->folder) {
    // Whatever the answer, a folder the chooser made and opened goes.
    if (gchar* current = gtk_file_chooser_get_current_folder(chooser)) {
      (void)remove_folder_made_by_chooser(current, open->shown);
      g_free(current);
    }
  }
  g_object_unref(open->chooser);
  open->done(std::move(chosen));
}

// "*.[pP][nN][gG]": GTK 3 patterns compare letter case, extensions here do not.
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(std::weak_ptr<GtkShell::State> state) : state_(std::move(state)) {}

  ShellExpected<std::optional<std::filesystem::path>> pick_folder(const FolderDialog& dialog) override {
    auto chosen = show({.action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                        .owner = dialog.owner,
                        .title = dialog.title.value_or(std::string(kFolderChooserTitle))});
    if (!chosen) return tl::unexpected(std::move(chosen).error());
    if (!*chosen || (*chosen)->empty()) return std::nullopt;
    return std::filesystem::path((*chosen)->front());
  }

  ShellExpected<std::optional<std::vector<std::filesystem::path>>> pick_files(const FilesDialog& dialog) override {
    auto chosen = show({.action = GTK_FILE_CHOOSER_ACTION_OPEN,
                        .owner = dialog.owner,
                        .multiple = dialog.multiple,
                        .filters = dialog.filters});
    if (!chosen) return tl::unexpected(std::move(chosen).error());
    if (!*chosen) return std::nullopt;
    return std::vector<std::filesystem::path>((*chosen)->begin(), (*chosen)->end());
  }

 private:
  using Chosen = std::optional<std::vector<std::string>>;

  ShellExpected<Chosen> show(FileChooserRequest request) {
    auto state = state_.lock();
    if (!state) return tl::unexpected(std::string(kEventLoopEndedMessage));
    if (state->on_loop_thread()) return tl::unexpected(std::string(kDialogOnEventLoop));
    auto promise = std::make_shared<std::promise<Chosen>>();
    auto future = promise->get_future();
    auto posted = state->post([weak = state_, request = std::move(request), promise] {
      if (auto state = weak.lock()) {
        show_file_chooser(*state, request, [promise](Chosen chosen) { promise->set_value(std::move(chosen)); });
      }
    });
    if (!posted) return tl::unexpected(posted.error());
    state.reset();
    try {
      return future.get();
    } catch (const std::future_error&) {
      return tl::unexpected(std::string(kEventLoopEndedMessage));
    }
  }

  std::weak_ptr<GtkShell::State> state_;
};

}  // namespace

void show_file_chooser(GtkShell::State& state, const FileChooserRequest& request,
                       std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkShellWindow* owner = request.owner ? state.find_window(*request.owner) : nullptr;
  auto open = std::make_unique<OpenChooser>();
  open->done = std::move(done);
  open->chooser = gtk_file_chooser_native_new(request.title.c_str(), owner ? GTK_WINDOW(owner->window) : nullptr,
                                              request.action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(open->chooser);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  // A folder chooser only chooses existing folders: no button to make one.
  open->folder = request.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  if (open->folder) gtk_file_chooser_set_create_folders(chooser, FALSE);
  // Without a folder GTK opens on Recent, where a typed path is not chosen:
  // the home folder, else (a home that is gone) the current one.
  const char* home = g_get_home_dir();
  if (home == nullptr || !g_file_test(home, G_FILE_TEST_IS_DIR) || !gtk_file_chooser_set_current_folder(chooser, home)) {
    gchar* current = g_get_current_dir();
    gtk_file_chooser_set_current_folder(chooser, current);
    g_free(current);
  }
  for (const FileFilter& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->chooser), TRUE);
  auto* native = GTK_NATIVE_DIALOG(open->chooser);
  ::clock_gettime(CLOCK_REALTIME_COARSE, &open->shown);
  g_signal_connect(native, "response", G_CALLBACK(chooser_response), open.release());
  gtk_native_dialog_show(native);
}

std::unique_ptr<Dialogs> make_gtk_dialogs(std::weak_ptr<GtkShell::State> state) {
  return std::make_unique<GtkDialogs>(std::move(state));
}

}  // namespace tarvo::platform
