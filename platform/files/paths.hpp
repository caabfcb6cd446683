#pragma once

// The one set of path rules for every component that touches the user's
// files: what counts as absolute, lexical normalisation, canonical forms of
// paths that may not exist yet, containment in a folder, file identity, and
// the home folder with "~" expansion.
//
// A containment check is only sound when it is made on exactly the path
// that is then used: callers normalise lexically first (so a ".." cannot
// climb out after the check), canonicalise that, check the canonical form
// and use it. Nothing here folds letter case: two names that differ only in
// case are two files on this system.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

inline constexpr std::string_view kTildeWithoutHome =
    "cannot resolve tilde path without an absolute home directory; use an absolute authorized path";
inline constexpr std::string_view kUnsupportedTilde =
    "named-user or unsupported tilde paths are not supported; use an absolute authorized path";

// Every path that comes from outside (a tool's arguments, a front-end
// command, a patch header, a skill file) passes this first: the system's
// calls read a path only up to its first NUL, so a path holding one would be
// checked and used as another file. Fails with
// "cannot resolve {path}: a name in the path is not valid", the NUL shown
// as \0.
tl::expected<void, std::string> refuse_nul_path(std::string_view text);

// Rooted at "/".
bool is_absolute_path(const std::filesystem::path& path);

// The path rebuilt from its components without touching the disk: empty and
// "." components are dropped, ".." removes the last name before it and is
// dropped where there is none (at the root). "/w/./a/../b/" becomes "/w/b".
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);
// Whether `text` is its own lexical normal form: no empty, "." or ".."
// component and no slash at the end.
bool is_lexically_normal(std::string_view text);

// The path with every link followed and every "." and ".." resolved, as the
// system reports it for the existing file or folder. Fails with
// "cannot resolve {path}: {error}", the error in the program's words
// (path_error_text).
tl::expected<std::filesystem::path, std::string> canonicalize_path(const std::filesystem::path& path);

// While one is alive on a thread, canonicalize_path on that thread keeps
// the forms it found for absolute paths and answers a path again from
// them: the steps of one launch that each take the forms of the same
// hundreds of roots resolve each root once. Only what resolved is kept (a
// folder made meanwhile is resolved when asked for), and nested holds share
// the outermost one's forms.
class CanonicalFormsHeld {
 public:
  CanonicalFormsHeld();
  ~CanonicalFormsHeld();
  CanonicalFormsHeld(const CanonicalFormsHeld&) = delete;
  CanonicalFormsHeld& operator=(const CanonicalFormsHeld&) = delete;

 private:
  bool outermost_;
};

// The canonical form of the nearest existing ancestor followed by the
// missing names, so a file that is about to be created has a canonical form
// too. A link whose target does not exist is followed to where its target
// would be, since creating the link's path creates the target. Fails with
// "cannot resolve {path}: {error}" when an existing part cannot be resolved
// or the path is too long for the system (a name or the whole),
// and with "cannot find an existing ancestor for {path}" when nothing above
// the path exists or a missing part is "..".
tl::expected<std::filesystem::path, std::string> canonicalize_via_existing_ancestor(
    const std::filesystem::path& path);

// Whether `path` is `folder` or lies below it, compared component by
// component and byte for byte: /w2 is not within /w. Both are expected in
// canonical form.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether both paths name the same file: the same (device, inode) when both
// exist, else byte-equal canonical forms.
bool same_file(const std::filesystem::path& first, const std::filesystem::path& second);

// $HOME when it is absolute, else the home folder of the password database.
std::optional<std::filesystem::path> user_home_dir();

// Refuses a NUL (refuse_nul_path), then trims white space; "~" alone and a leading "~/" become the home folder
// (shown as text, bytes that are not UTF-8 as U+FFFD) followed by the rest.
// Any other leading "~" ("~name", "~\x", "~~") fails with kUnsupportedTilde,
// and "~" without an absolute home folder with kTildeWithoutHome. Other text
// comes back trimmed.
tl::expected<std::string, std::string> expand_home_path(std::string_view text);
// The same with a given home folder.
tl::expected<std::string, std::string> expand_home_path(std::string_view text,
                                                       const std::optional<std::filesystem::path>& home);

}  // namespace tarvo::platform
