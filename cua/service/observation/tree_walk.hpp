#pragma once

// One bounded walk of an application window's accessibility tree into at
// most 160 element records, the walk retried while the window is not yet
// there, and the session's observation with its settle loop.

#include "cua/protocol/errors.hpp"
#include "cua/service/observation/semantic_element.hpp"
#include "platform/desktop/accessibility_atspi.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua::service {

// The live accessible behind a record.
struct AtspiElement final : LiveElement {
  explicit AtspiElement(platform::Accessible accessible) : accessible(std::move(accessible)) {}
  platform::Accessible accessible;
};

inline constexpr std::uint32_t kMaxVisited = 320;
inline constexpr std::size_t kMaxRecords = 160;
inline constexpr std::size_t kMaxDepth = 32;
inline constexpr std::size_t kMaxChildren = 160;

tl::expected<SemanticObservation, std::string> observe_semantic_tree(std::int32_t pid, std::string_view app_name);

// The walk again every 35 ms for up to 2 s while it fails.
tl::expected<SemanticObservation, CuaError> walk_tree_until_window(std::int32_t pid, std::string_view app_name);

// The application shows no window the walk could read.
bool is_missing_window_error(const CuaError& error);

// One observation under the budget; with `settle`, re-observed until the
// revision holds still (35 ms steps, 110 ms quiet, 900 ms in all).
tl::expected<SemanticObservation, CuaError> observe_session_with_budget(std::int32_t pid, std::string_view app_name,
                                                                        std::optional<std::uint64_t> expected_revision,
                                                                        bool settle);

}  // namespace tarvo::cua::service
