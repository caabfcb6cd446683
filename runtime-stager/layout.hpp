#pragma once

// The folders of one installation, all in the folder that holds
// DocumentRuntime: the runtime, the stage being filled, the old runtime
// moved aside during a publish, and side folders set aside for good. Which
// of them exist is the whole state of an installation.

#include "platform/files/checked_fs.hpp"
#include "runtime-stager/error.hpp"

#include <string>
#include <string_view>

namespace tarvo::runtime_stager {

inline constexpr std::string_view kComponentName = "DocumentRuntime";
inline constexpr std::string_view kStageName = "DocumentRuntime.tv-stage";
inline constexpr std::string_view kPendingName = "DocumentRuntime.tv-pending";

inline constexpr std::string_view kInvalidComponentRoot = "invalid component root";
inline constexpr std::string_view kMissingComponentParent = "missing component parent";
inline constexpr std::string_view kClockBeforeEpoch = "clock before epoch";

struct ComponentLayout {
  // Every folder from "/" to the one holding the runtime, held for the run.
  platform::HeldChain parent;
  std::string component = std::string(kComponentName);
  std::string stage = std::string(kStageName);
  std::string pending = std::string(kPendingName);

  // A name in the parent as a full path.
  std::string path_of(std::string_view name) const;
};

// `root` names the runtime folder itself, which need not exist.
Result<ComponentLayout> resolve_layout(std::string_view root);

enum class SideKind { backup, interrupted, removed };

// "DocumentRuntime.tv-<kind>-<nanoseconds since 1970>-<process id>".
Result<std::string> side_name(SideKind kind);

// The old runtime moved aside during a publish becomes a backup.
Result<void> retire_pending(const ComponentLayout& layout);

}  // namespace tarvo::runtime_stager
