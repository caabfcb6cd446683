#pragma once

// The native path operations of the permission model on this machine:
// joining user text onto a base folder, the executor's home and TMPDIR as
// the model sees them, the canonical forms it grants on (a link deep in a
// tree is kept as written, so a grant never silently moves elsewhere), and
// component-wise path equality with the deduplication built on it.

#include "platform/files/absolute_path.hpp"
#include "platform/files/path_uri.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarvo::protocol {

// A leading "~" of `path` expanded, then `path` joined lexically onto
// `base` (an absolute path stands for itself). Fails with invalid_argument
// when the result is still not absolute.
tl::expected<std::filesystem::path, std::error_code> resolve_user_path_against(const std::filesystem::path& path,
                                                                              const std::filesystem::path& base);

// The user's home folder as a path URI; invalid_argument when it is unknown.
tl::expected<platform::PathUri, std::error_code> executor_home_path();

// TMPDIR of the runner resolved as a user path; nothing when it is unset,
// empty or cannot be resolved. The runner never writes its environment.
std::optional<platform::AbsolutePathBuf> tmpdir_path();

// The resolved path canonicalised on disk, unless the path or one of its
// ancestors two or more levels below "/" is a symbolic link: then the
// resolved path as written. A failed canonicalisation also gives the
// resolved path; only the resolution itself can fail.
tl::expected<std::filesystem::path, std::error_code> canonicalize_unless_linked(const std::filesystem::path& path);

// The canonical form of the deepest existing ancestor with the rest of the
// path appended, so a path that does not exist yet has a canonical form;
// the path unchanged when no ancestor qualifies.
std::filesystem::path canonicalize_deepest_existing_ancestor(const std::filesystem::path& path);

// Component-wise equality and prefix: repeated separators, "." and a
// trailing separator make no difference, ".." is a component, texts compare
// byte for byte.
bool same_components(const std::filesystem::path& first, const std::filesystem::path& second);
// A text equal for two paths exactly when same_components holds for them,
// for sets and maps of paths.
std::string components_key(const std::filesystem::path& path);
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Later paths equal (component-wise) to an earlier one dropped, order kept;
// each path first canonicalised through its deepest existing ancestor when
// asked.
std::vector<std::filesystem::path> dedupe_paths(std::vector<std::filesystem::path> paths, bool canonicalize_first);

}  // namespace tarvo::protocol
