#include "runtime-stager/operations.hpp"

#include "common/try.hpp"
#include "runtime-stager/tree_walk.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <map>

namespace tarvo::runtime_stager {

namespace {

using platform::SlotState;

// The installers that unpack the runtime elsewhere count paths in UTF-16
// code units; the same limits keep one manifest installable everywhere.
constexpr size_t kFolderPathLimit = 247;
constexpr size_t kFilePathLimit = 259;

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

Result<bool> present(const ComponentLayout& layout, const std::string& name) {
  return TRY(platform::slot_state(layout.parent.fd(), name)) == SlotState::plain_directory;
}

Result<WalkResult> walk(const ComponentLayout& layout, const ManifestIndex& index, const std::string& name,
                        WalkMode mode) {
  return walk_component_tree(index, layout.parent.fd(), name, mode);
}

std::pair<std::string, std::string> split_relative(const std::string& relative) {
  size_t slash = relative.rfind('/');
  if (slash == std::string::npos) return {"", relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

}  // namespace

Result<Outcome> prepare(const ComponentLayout& layout, const ManifestIndex& index) {
  if (TRY(present(layout, layout.pending))) return fail(kPendingMustRecover);
  size_t base = utf16_length(layout.path_of(layout.stage));
  bool too_long = base > kFolderPathLimit;
  for (const auto& directory : index.directories) too_long = too_long || base + 1 + directory.size() > kFolderPathLimit;
  for (const auto& [path, file] : index.files) too_long = too_long || base + 1 + path.size() > kFilePathLimit;
  if (too_long) return fail(kPathLimits);
  TRY(platform::create_directory(layout.parent.fd(), layout.stage));
  return Outcome::done;
}

Result<Outcome> verify(const ComponentLayout& layout, const ManifestIndex& index) {
  if (TRY(present(layout, layout.pending)) || TRY(present(layout, layout.stage))) return fail(kPreviousMustRecover);
  auto walked = TRY(walk(layout, index, layout.component, WalkMode::normal));
  return walked == WalkResult::match ? Outcome::done : Outcome::mismatch;
}

Result<Outcome> commit(const ComponentLayout& layout, const ManifestIndex& index) {
  if (TRY(present(layout, layout.pending))) return fail(kPendingOrMismatch);
  if (TRY(walk(layout, index, layout.stage, WalkMode::normal)) != WalkResult::match) return fail(kPendingOrMismatch);
  if (!TRY(present(layout, layout.component))) {
    TRY(platform::rename_no_replace(layout.parent, layout.stage, layout.component));
    return Outcome::done;
  }
  TRY(platform::rename_no_replace(layout.parent, layout.component, layout.pending));
  auto published = platform::rename_no_replace(layout.parent, layout.stage, layout.component);
  if (published) {
    if (auto retired = retire_pending(layout); !retired) {
      fmt::print(stderr, "{}{}\n", kPublishedOldRetained, retired.error().message());
    }
    return Outcome::done;
  }
  if (!platform::rename_no_replace(layout.parent, layout.pending, layout.component)) {
    return fail(kPublishAndRollbackFailed);
  }
  return tl::unexpected(Error(published.error()));
}

Result<Outcome> recover(const ComponentLayout& layout, const ManifestIndex& index) {
  if (TRY(present(layout, layout.pending))) {
    if (!TRY(present(layout, layout.component))) return fail(kAmbiguousInterruption);
    if (TRY(walk(layout, index, layout.component, WalkMode::normal)) != WalkResult::match) {
      return fail(kAmbiguousInterruption);
    }
    TRY(retire_pending(layout));
  }
  if (!TRY(present(layout, layout.stage))) return Outcome::done;
  auto interrupted = TRY(side_name(SideKind::interrupted));
  TRY(platform::rename_no_replace(layout.parent, layout.stage, interrupted));
  return Outcome::done;
}

Result<Outcome> remove_owned(const ComponentLayout& layout, const ManifestIndex& index) {
  if (TRY(present(layout, layout.pending)) || TRY(present(layout, layout.stage))) return Outcome::mismatch;
  if (!TRY(present(layout, layout.component))) return Outcome::done;
  if (TRY(walk(layout, index, layout.component, WalkMode::removal)) != WalkResult::match) return Outcome::mismatch;
  auto removed = TRY(side_name(SideKind::removed));
  TRY(platform::rename_no_replace(layout.parent, layout.component, removed));
  if (auto deleted = remove_quarantined_tree(layout, index, removed); !deleted) {
    fmt::print(stderr, "{}{}\n", kRemovedContentsRetained, layout.path_of(removed));
    return tl::unexpected(deleted.error());
  }
  return Outcome::done;
}

Result<void> remove_quarantined_tree(const ComponentLayout& layout, const ManifestIndex& index,
                                     const std::string& removed) {
  if (TRY(walk(layout, index, removed, WalkMode::removal)) != WalkResult::match) return fail(kQuarantinedMismatch);
  auto root = TRY(platform::open_plain_directory(layout.parent.fd(), removed));
  // Held by relative path; the root is "".
  std::map<std::string, platform::OwnedFd> folders;
  auto folder_of = [&](const std::string& relative) { return relative.empty() ? root.fd() : folders.at(relative).fd(); };
  for (const auto& directory : index.directories) {
    auto [above, name] = split_relative(directory);
    folders.emplace(directory, TRY(platform::open_plain_directory(folder_of(above), name)));
  }
  for (const auto& [path, listed] : index.files) {
    auto [above, name] = split_relative(path);
    int folder = folder_of(above);
    auto file = TRY(platform::open_plain_file(folder, name));
    if (TRY(platform::open_status(file.fd())).size != listed.size || TRY(platform::has_named_streams(file.fd()))) {
      return fail(kFileChangedDuringRemoval);
    }
    file.reset();
    TRY(platform::remove_file(folder, name));
  }
  for (auto directory = index.directories.rbegin(); directory != index.directories.rend(); ++directory) {
    auto held = folders.find(*directory);
    if (TRY(platform::has_named_streams(held->second.fd()))) return fail(kDirectoryWithNamedStream);
    held->second.reset();
    auto [above, name] = split_relative(*directory);
    TRY(platform::remove_directory(folder_of(above), name));
  }
  if (TRY(platform::has_named_streams(root.fd()))) return fail(kRuntimeWithNamedStream);
  root.reset();
  TRY(platform::remove_directory(layout.parent.fd(), removed));
  return {};
}

}  // namespace tarvo::runtime_stager
