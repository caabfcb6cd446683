/*
 * Turns the path of the runtime folder into a held parent chain with sibling names beside it, and
 * makes the names under which folders are set aside. resolve_layout comes first, since path_of and
 * retire_pending both work from the parent it opened.
 */
#include "runtime-stager/layout.hpp"

#include "common/try.hpp"
#include "runtime-stager/split_path.hpp"

#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

namespace tarvo::runtime_stager {

std::string ComponentLayout::path_of(std::string_view name) const {
  const std::string& folder = parent.canonical();
  // The root folder already ends in a slash: "/" gives "/DocumentRuntime", not
  // "//DocumentRuntime".
  return folder.ends_with('/') ? folder + std::string(name) : folder + "/" + std::string(name);
}

Result<ComponentLayout> resolve_layout(std::string_view root) {
  SplitPath split = split_path(root);
  // A root without a last name compares unequal too, so it is refused here.
  if (split.name != std::string(kComponentName)) return fail(kInvalidComponentRoot);
  if (!split.parent) return fail(kMissingComponentParent);
  ComponentLayout layout{TRY(platform::open_parent_chain(*split.parent))};
  // The states are dropped; the loop only makes a failing look-up end the resolve.
  for (const std::string* slot : {&layout.component, &layout.stage, &layout.pending}) {
    TRY(platform::slot_state(layout.parent.fd(), *slot));
  }
  return layout;
}

Result<std::string> side_name(SideKind kind) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Tested before the cast below, which would turn a negative count into a huge one.
  if (now.tv_sec < 0) return fail(kClockBeforeEpoch);
  unsigned long long nanoseconds =
      static_cast<unsigned long long>(now.tv_sec) * 1'000'000'000ULL + static_cast<unsigned long long>(now.tv_nsec);
  std::string_view kind_text = kind == SideKind::backup ? "backup" : kind == SideKind::interrupted ? "interrupted" : "removed";
  return fmt::format("{}.tv-{}-{}-{}", kComponentName, kind_text, nanoseconds, ::getpid());
}

Result<void> retire_pending(const ComponentLayout& layout) {
  auto backup = TRY(side_name(SideKind::backup));
  TRY(platform::rename_no_replace(layout.parent, layout.pending, backup));
  return {};
}

}  // namespace tarvo::runtime_stager
