#pragma once

// One store connection behind one lock, shared by handle.
//
// The start-up writer, the interface readers and the connections that jobs
// open for themselves all travel in this shape. Whoever holds the lock uses
// the connection alone; copies of the handle share the same connection, which
// closes when the last copy goes.

#include "common/concurrency/poison_mutex.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::desktop {

// What a lock does after a holder ended abnormally (threw) while holding it.
enum class AfterAbnormalEnd {
  // Every later lock fails with the poisoned-lock error.
  Refuse,
  // The next lock rolls back what the holder left open, reopens the
  // connection when it no longer answers, and goes on. The program's one
  // writer recovers: without it, one failing command would leave every
  // later change refused until a restart.
  Recover,
};

class SharedStore {
 public:
  using Guard = common::PoisonGuard<store::Store>;
  using LockError = common::PoisonError<store::Store>;

  explicit SharedStore(store::Store store, AfterAbnormalEnd after = AfterAbnormalEnd::Refuse);

  // The connection for the caller alone, or the poisoned-lock error when an
  // earlier holder failed while using it (and, for a recovering store, the
  // connection could not be restored).
  tl::expected<Guard, LockError> lock() const;
  // The same without waiting: none while another holder has the lock.
  std::optional<tl::expected<Guard, LockError>> try_lock() const;

  // The database file; fixed at creation, so readable without the lock.
  const std::filesystem::path& path() const { return shared_->path; }

  // Whether both handles reach the very same connection.
  bool same_connection(const SharedStore& other) const { return shared_ == other.shared_; }

 private:
  struct Shared {
    Shared(store::Store store, AfterAbnormalEnd after)
        : path(store.path), after(after), connection(std::move(store)) {}
    const std::filesystem::path path;
    const AfterAbnormalEnd after;
    mutable common::PoisonMutex<store::Store> connection;
  };

  // A lock whose earlier holder failed, given back as `after` says.
  tl::expected<Guard, LockError> after_abnormal_end(tl::expected<Guard, LockError> locked) const;

  std::shared_ptr<Shared> shared_;
};

// A writer connection of the caller's own to `db_path`, not shared with the
// start-up writer; SQLite's locking orders the two. Fails with the store
// error's display text.
tl::expected<SharedStore, std::string> open_store_connection(const std::filesystem::path& db_path);

}  // namespace tarvo::desktop
