#pragma once

// How the index code reports its failures. It has no error type of its own:
// everything is a store error, and a failure that is neither the database's
// nor a workspace's is the store error's Other kind with one text
// (StoreError::other).

#include "common/json/json_errors.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "memory/memory_error.hpp"
#include "store/error.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tarvo::search {

// Other("poisoned lock: another task failed inside"). The failed attempt
// holds the lock; it is released before this returns.
template <class T>
store::StoreError err_lock_poisoned_index(common::PoisonError<T> poisoned) {
  common::PoisonError<T> released = std::move(poisoned);
  return store::StoreError::other(released.message());
}

// The compact debug form of a memory-store error for the log, for example
// Policy(Other("no \"x\"")): the variant (Sqlite, Policy, Json, Invalid) with
// its payload in parentheses, the store error in its own debug form.
std::string memory_error_debug(const memory::MemoryError& error);

}  // namespace tarvo::search
