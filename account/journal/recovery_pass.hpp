#pragma once

// Settling journal rows without the user. A row stays behind whenever a paid
// background request ends without a clear outcome (the program stopped, the
// connection broke, the answer was lost), and while it stands the admission
// refuses to pay for that work again. A recovery pass asks the backend what
// became of each such request and either deletes the row (the backend says
// it released the request, or never received it, and the row has been idle
// for ten minutes) or marks it "response_recoverable" (the backend kept a
// complete result the owning worker can fetch instead of paying again).
//
// The index-recovery thread runs a pass every 30 seconds while the account
// is signed in with a verified e-mail; the pass blocks its caller until its
// worker threads have finished.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::account {

inline constexpr std::string_view kCannotSelectRecoveryRecords = "Cannot select recovery records";
inline constexpr std::string_view kCannotListRecoveryRecords = "Cannot list recovery records";
inline constexpr std::string_view kCannotReadRecoveryRecords = "Cannot read recovery records";
inline constexpr std::string_view kCannotScheduleRecovery = "Cannot schedule request recovery";
inline constexpr std::string_view kCannotCollectRecovered = "Cannot collect recovered requests";
inline constexpr std::string_view kCannotClaimRecoveredResponse = "Cannot claim recovered response";
inline constexpr std::string_view kCannotSaveResponseRecovery = "Cannot save response recovery";
inline constexpr std::string_view kCannotCommitResponseRecovery = "Cannot commit response recovery";

// A row must have been left alone this long before a pass looks at it, so a
// worker that is about to record its outcome is not raced.
inline constexpr std::int64_t kRecoverySettlingSeconds = 15;
// Rows per pass, whatever the caller asks for.
inline constexpr std::size_t kRecoveryPassRowLimit = 32;
inline constexpr std::size_t kRecoveryWorkerLimit = 4;
// Largest kept result a pass accepts: embeddings come in large batches.
inline constexpr std::size_t kEmbeddingsRecoveryBudget = std::size_t{16} << 20;
inline constexpr std::size_t kRecoveryBudget = std::size_t{1} << 20;

// Whose journal rows the current session may see and settle.
struct AccountScope {
  std::string token;  // a copy of the verified session's token
  // BLAKE3 of "<base URL>#<account identity>", 64 lower-case hex digits.
  std::string account_scope_hash;
};

// The verified session's token and account scope, or the text of the step
// that failed (the session, or the account identity).
tl::expected<AccountScope, std::string> current_account_scope();

// Settles up to min(limit, 32) rows of the current account that are due (the
// longest unchecked first) on at most four worker threads, and returns the
// `scope` of every row it settled, in the order they were settled (a scope
// may repeat). Rows it cannot settle now wait for a later pass; their
// failures are not reported.
tl::expected<std::vector<std::string>, std::string> run_journal_recovery_pass(std::size_t limit);

}  // namespace tarvo::account
