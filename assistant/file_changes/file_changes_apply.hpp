#pragma once

// One batch of prepared file changes: checked as a whole against the file
// system before anything is written (no file named twice, every target a
// regular file or a free name under a folder), then applied in order and
// recorded as one "file_mutation" audit row. A change that fails stops the
// batch; the changes before it stay applied, and the error text describes
// what was done precisely enough for the model to inspect and repair it.

#include "assistant/file_changes/file_change.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <vector>

namespace tarvo::assistant {

// {"status": "applied", "count", "changes", "audit_recorded"[, "audit_warning"]},
// or the refusal or partial-failure text.
tl::expected<nlohmann::json, std::string> file_changes_apply(store::Connection& connection,
                                                             std::vector<FileChange> changes);

}  // namespace tarvo::assistant
