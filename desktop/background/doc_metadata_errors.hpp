#pragma once

// The errors with which the document-metadata job's driver ends when it
// cannot go on: a lock left broken by a holder that failed, or a context pool
// that could not be built. Each is the store error's general kind with one
// text, the same kind the driver's store failures travel in, so the job
// reports them all as one display text.

#include "common/concurrency/poison_mutex.hpp"
#include "search/index_errors.hpp"
#include "store/error.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tarvo::desktop {

inline constexpr std::string_view kStoreLockPrefix = "store lock: ";
inline constexpr std::string_view kContextPoolPrefix = "context pool: ";

// "poisoned lock: another task failed inside", as the index's lock failures
// read. Takes the failed lock's guard (inside its error) and releases the
// lock.
template <class T>
store::StoreError err_lock_poisoned_meta(common::PoisonError<T> poisoned) {
  return search::err_lock_poisoned_index(std::move(poisoned));
}

// The same for the job's store lock: "store lock: " + the lock's text.
template <class T>
store::StoreError err_store_lock(common::PoisonError<T> poisoned) {
  common::PoisonError<T> released = std::move(poisoned);
  return store::StoreError::other(std::string(kStoreLockPrefix) + released.message());
}

// "context pool: " + the system's text of why the pool's threads could not
// be started.
store::StoreError err_context_pool(std::string_view os_error);

}  // namespace tarvo::desktop
