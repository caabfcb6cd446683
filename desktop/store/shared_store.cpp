/*
 * Passes every lock attempt on a store connection through one check, so that a poisoned connection
 * is refused or repaired before a caller gets it. Both lock and try_lock hand their result to
 * after_abnormal_end, which under Recover runs restore_connection while it still holds the guard,
 * so no other thread sees the connection half repaired.
 */
#include "desktop/store/shared_store.hpp"

#include "common/logging/logging.hpp"
#include "desktop/startup/log_target.hpp"
#include "store/error.hpp"

#include <utility>

namespace tarvo::desktop {
namespace {

// A holder that threw may have left a transaction open (or, rarely, a
// connection that no longer answers); what it changed without committing is
// rolled back, never kept.
bool restore_connection(store::Store& store) {
  if (store.connection.in_transaction()) (void)store.connection.execute_batch("ROLLBACK");
  // A ROLLBACK that failed leaves the transaction open, and that alone sends the code on to
  // reopening.
  if (!store.connection.in_transaction() && store.connection.execute_batch("SELECT 1")) return true;
  auto reopened = store::repo_open_connection(store.path, /*read_only=*/false);
  if (!reopened) {
    common::logger(kLogTarget)->error("store connection could not be reopened after a failed command: {}",
                                      reopened.error().message());
    return false;
  }
  store = std::move(*reopened);
  return true;
}

}  // namespace

SharedStore::SharedStore(store::Store store, AfterAbnormalEnd after)
    : shared_(std::make_shared<Shared>(std::move(store), after)) {}

tl::expected<SharedStore::Guard, SharedStore::LockError> SharedStore::lock() const {
  return after_abnormal_end(shared_->connection.lock());
}

std::optional<tl::expected<SharedStore::Guard, SharedStore::LockError>> SharedStore::try_lock() const {
  auto locked = shared_->connection.try_lock();
  if (!locked) return std::nullopt;
  return after_abnormal_end(std::move(*locked));
}

tl::expected<SharedStore::Guard, SharedStore::LockError> SharedStore::after_abnormal_end(
    tl::expected<Guard, LockError> locked) const {
  if (locked || shared_->after == AfterAbnormalEnd::Refuse) return locked;
  // The error still carries the lock; taking the guard out of it keeps the connection exclusive
  // during the repair.
  Guard guard = std::move(locked.error()).into_inner();
  if (!restore_connection(*guard)) return tl::unexpected(LockError(std::move(guard)));
  // Reached only after a successful repair; after a failed one the poison stays, so the next lock
  // tries again.
  shared_->connection.clear_poison();
  common::logger(kLogTarget)->warn("store connection restored after a command failed while holding it");
  return guard;
}

tl::expected<SharedStore, std::string> open_store_connection(const std::filesystem::path& db_path) {
  auto opened = store::repo_open_connection(db_path, /*read_only=*/false);
  if (!opened) return tl::unexpected(store::repo_error_display(opened.error()));
  return SharedStore(std::move(*opened));
}

}  // namespace tarvo::desktop
