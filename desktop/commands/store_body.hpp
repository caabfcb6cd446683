#pragma once

// The shape of a command body that works on one shared store connection: it
// runs on the blocking pool, holds the connection's lock for its whole run
// and hands its outcome back unchanged. A lock whose earlier holder failed
// inside gives "poisoned lock: another task failed inside" and nothing runs.
//
//   return run_store_body(context.state.ui_readers->ui_reader(),
//                         [id](store::Connection& connection) -> CommandResult { ... });

#include "desktop/commands/command.hpp"
#include "desktop/store/shared_store.hpp"
#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <utility>

namespace tarvo::desktop {

template <class Body>
CommandResult run_store_body(SharedStore handle, Body body) {
  return run_blocking([handle = std::move(handle), body = std::move(body)]() -> CommandResult {
    auto guard = handle.lock();
    if (!guard) return tl::unexpected(guard.error().message());
    return body((*guard)->connection);
  });
}

// A memory-store outcome as a command result: the success encoded by
// `encode`, a failure as the store's display text.
template <class T, class Encode>
CommandResult memory_result(tl::expected<T, memory::MemoryError> outcome, Encode encode) {
  if (!outcome) return tl::unexpected(memory::fmt_memory_error(outcome.error()));
  return encode(std::move(*outcome));
}

}  // namespace tarvo::desktop
