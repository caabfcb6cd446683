#pragma once

// verifyIndexedState: one element of the application's last observation,
// proven to still be the same live element of the same window, compared
// field by field with what the caller expects. A token serves one
// verification only; every doubt about the element answers
// "native_unavailable" rather than a guess.

#include "cua/protocol/app_record.hpp"
#include "cua/service/observation/semantic_element.hpp"
#include "cua/service/server/service_session.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::cua::service {

inline constexpr std::string_view kVerificationUnavailable =
    "Indexed native verification unavailable; obtain fresh app state";
inline constexpr std::size_t kFieldBudget = 4096;

struct IndexedExpectation {
  std::optional<nlohmann::json> value;
  std::optional<bool> enabled;
  std::optional<std::string> native_name;

  // The members present, in byte order of their names.
  nlohmann::json object() const;
};

// `expected` of the request (null when absent).
tl::expected<IndexedExpectation, std::string> read_indexed_expectation(const nlohmann::json& expected);

// All expected fields equal the element's live ones (false on a mismatch);
// the verification text when the element cannot be proven to be the one
// observed or a field cannot be read.
tl::expected<bool, std::string> verify_indexed_fields(const SemanticObservation& observation, std::uint32_t index,
                                                      const IndexedExpectation& expected);

// The "verifyIndexedState" answer, or the error's text.
tl::expected<nlohmann::json, std::string> verify_indexed_state(ServiceSession& session, const AppRecord& app,
                                                               std::uint32_t index, const std::string& token,
                                                               const IndexedExpectation& expected);

}  // namespace tarvo::cua::service
