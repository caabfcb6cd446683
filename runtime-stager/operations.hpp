#pragma once

// The operations on an installation's folders: make the stage, check the
// installed runtime, publish the stage by renames (with roll-back), finish
// or set aside an interrupted transaction, and remove a runtime that is
// exactly the manifest's.

#include "runtime-stager/error.hpp"
#include "runtime-stager/layout.hpp"
#include "runtime-stager/manifest.hpp"

#include <string_view>

namespace tarvo::runtime_stager {

inline constexpr std::string_view kPendingMustRecover = "pending transaction must be recovered";
inline constexpr std::string_view kPathLimits =
    "DocumentRuntime extraction exceeds Windows installer path limits; choose a shorter install directory";
inline constexpr std::string_view kPreviousMustRecover = "previous transaction must be recovered";
inline constexpr std::string_view kPendingOrMismatch = "pending transaction or non-matching stage";
inline constexpr std::string_view kPublishAndRollbackFailed = "publish and rollback failed; old tree retained in pending";
inline constexpr std::string_view kAmbiguousInterruption = "ambiguous interrupted transaction; retained both trees";
inline constexpr std::string_view kQuarantinedMismatch = "quarantined runtime no longer matches";
inline constexpr std::string_view kFileChangedDuringRemoval = "runtime file changed during removal";
inline constexpr std::string_view kDirectoryWithNamedStream = "retaining directory with named stream";
inline constexpr std::string_view kRuntimeWithNamedStream = "retaining runtime with named stream";
inline constexpr std::string_view kPublishedOldRetained = "DocumentRuntime component published; old tree retained in pending: ";
inline constexpr std::string_view kRemovedContentsRetained =
    "DocumentRuntime moved out of the active location; unremoved contents retained in ";

// Exit codes besides failure (20).
enum class Outcome { done = 0, mismatch = 10 };

Result<Outcome> prepare(const ComponentLayout& layout, const ManifestIndex& index);
Result<Outcome> verify(const ComponentLayout& layout, const ManifestIndex& index);
Result<Outcome> commit(const ComponentLayout& layout, const ManifestIndex& index);
Result<Outcome> recover(const ComponentLayout& layout, const ManifestIndex& index);
Result<Outcome> remove_owned(const ComponentLayout& layout, const ManifestIndex& index);

// Deletes the set-aside runtime `removed` (a name in the layout's parent)
// file by file, after proving again that it is exactly the manifest's.
Result<void> remove_quarantined_tree(const ComponentLayout& layout, const ManifestIndex& index,
                                     const std::string& removed);

}  // namespace tarvo::runtime_stager
