// The file preview and file-list commands of the windows; see
// file_commands.hpp.

#include "desktop/commands/files/file_commands.hpp"

#include "assistant/document_answers/presentation_preview.hpp"
#include "common/text/unicode.hpp"
#include "desktop/commands/files/file_args.hpp"
#include "desktop/commands/records.hpp"
#include "desktop/commands/store_body.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/thread_scope.hpp"
#include "documents/images/image_file_preview.hpp"
#include "store/error.hpp"
#include "store/workspace_repo.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;

// Used when the front end sends no limit.
constexpr std::int64_t kDefaultFileListLimit = 200;
// Taken from the store's own page maximum, so the clamp in list_files follows it if that changes.
constexpr std::int64_t kLargestFileListLimit = store::kWorkspaceFilesPageMax;

// File names on Linux are bytes and need not be UTF-8, while JSON text must be. A name that is not
// valid UTF-8 therefore does not come through unchanged.
std::string display_path(const fs::path& path) { return common::lossy_utf8(path.native()); }

// The windows see every stored root and nothing else: whatever a chat turn
// left on a pool thread (its workspace, its attachments) does not count.
struct WindowRootsScope {
  documents::WorkspaceScopeGuard workspace{std::nullopt};
  documents::ExtraRootsGuard extra_roots{std::vector<std::string>{}};
};

CommandResult artifact_image_preview(CommandContext& context, const ArtifactImagePreviewArgs& args) {
  // The stage is waited for, so it may hand its path back through a local;
  // the reader is free again before the image is opened.
  fs::path image;
  auto authorised = run_store_body(context.state.ui_readers->ui_reader(),
                                   [&image, text = args.path](store::Connection& reader) -> CommandResult {
                                     // Made inside the task because these guards act on the thread
                                     // that checks the path. It must stay a named local: an
                                     // unnamed temporary would end before the check ran.
                                     const WindowRootsScope scope;
                                     auto path = documents::authorize_read_path(reader, text);
                                     if (!path) return tl::unexpected(std::move(path.error()));
                                     image = std::move(*path);
                                     return nullptr;
                                   });
  // A refusal is returned as it is, and the image is not opened.
  if (!authorised) return authorised;
  return run_blocking([image = std::move(image)]() -> CommandResult {
    auto url = documents::image_file_preview(image);
    if (!url) return tl::unexpected(std::move(url.error()));
    return nlohmann::json(std::move(*url));
  });
}

// Works in two stages. With a reader, the deck passes the tool-path check and is resolved to its
// final path, and the folder passes the read-path check; once that stage has returned, the pages
// are gathered in a second task. The answer is an array of page paths, not image data.
CommandResult presentation_previews(CommandContext& context, const PresentationPreviewsArgs& args) {
  fs::path deck;
  fs::path qa_dir;
  auto authorised = run_store_body(
      context.state.ui_readers->ui_reader(),
      [&deck, &qa_dir, path = args.path, qa = args.qa_dir](store::Connection& reader) -> CommandResult {
        const WindowRootsScope scope;
        auto presentation = documents::authorize_tool_path(reader, path);
        if (!presentation) return tl::unexpected(std::move(presentation.error()));
        // Resolved only after the deck's path is authorised, so a refused path never reaches this
        // step.
        auto final_deck = assistant::resolve_final_path(*presentation);
        if (!final_deck) return tl::unexpected(std::move(final_deck.error()));
        auto folder = documents::authorize_read_path(reader, qa);
        if (!folder) return tl::unexpected(std::move(folder.error()));
        // The locals are filled after all three checks have passed, so a refused folder leaves the
        // deck's path unset as well.
        deck = std::move(*final_deck);
        qa_dir = std::move(*folder);
        return nullptr;
      });
  if (!authorised) return authorised;
  return run_blocking([deck = std::move(deck), qa_dir = std::move(qa_dir)]() -> CommandResult {
    auto pages = assistant::presentation_preview_pages(deck, qa_dir);
    if (!pages) return tl::unexpected(std::move(pages.error()));
    // Starts as an array, so a deck without pages answers [] and not null.
    nlohmann::json paths = nlohmann::json::array();
    for (const fs::path& page : *pages) paths.push_back(display_path(page));
    return paths;
  });
}

// Members in ascending name order, as the front end reads them.
nlohmann::json file_entry(const store::FileRecord& file) {
  // The explicit json wrappers give both branches of the conditional one type; a file without an
  // extension gets null. Further down, a negative stored size is shown as 0, so -1 becomes 0.
  return {{"ext", file.ext ? nlohmann::json(common::lossy_utf8(*file.ext)) : nlohmann::json(nullptr)},
          {"id", file.id},
          {"indexed_at", rfc3339_exact(file.indexed_at, "+00:00")},
          {"path", display_path(file.path)},
          {"size", std::max<std::int64_t>(file.size, 0)}};
}

CommandResult list_files(CommandContext& context, const ListFilesArgs& args) {
  // An absent limit becomes 200, and 0 or -5 becomes 1. The clamp runs on the signed 64-bit value
  // before the cast, since a negative number cast first would wrap to a huge unsigned one.
  const auto limit = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(args.limit.value_or(kDefaultFileListLimit), 1, kLargestFileListLimit));
  return run_store_body(context.state.ui_readers->ui_reader(),
                        [workspace = args.workspace, limit](store::Store& store) -> CommandResult {
    // The name is turned into an id first, on the same connection. If that fails, its message is
    // the command's error and no files are listed.
    auto workspace_id = workspace_by_name_or_message(store, workspace);
    if (!workspace_id) return tl::unexpected(std::move(workspace_id.error()));
    auto files = store::repo_list_workspace_files(store, *workspace_id, limit);
    if (!files) return tl::unexpected(store::repo_error_display(files.error()));
    nlohmann::json entries = nlohmann::json::array();
    for (const store::FileRecord& file : *files) entries.push_back(file_entry(file));
    return entries;
  });
}

}  // namespace

// The type argument names the record that decodes the parameters and must be the one the body
// takes.
void register_file_commands(CommandBodies& bodies) {
  bodies.add<ArtifactImagePreviewArgs>("artifact_image_preview", artifact_image_preview);
  bodies.add<PresentationPreviewsArgs>("presentation_previews", presentation_previews);
  bodies.add<ListFilesArgs>("list_files", list_files);
}

}  // namespace tarvo::desktop
