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
#include "store/audit.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarvo::desktop {

// A body that takes `store::Store&` gets the whole store (for the workspace
// operations); one that takes `store::Connection&` gets its connection.
template <class Body>
CommandResult run_store_body(SharedStore handle, Body body) {
  return run_blocking([handle = std::move(handle), body = std::move(body)]() -> CommandResult {
    auto guard = handle.lock();
    if (!guard) return tl::unexpected(guard.error().message());
    if constexpr (std::is_invocable_v<Body&, store::Store&>) {
      return body(**guard);
    } else {
      return body((*guard)->connection);
    }
  });
}

// Every audit row the windows cause says so in its detail.
inline constexpr std::string_view kAuditSource = "gui";

// The audit row is a record of what the user did, not part of the answer: a
// store that cannot take it (busy, poisoned, full) leaves the reply as it is.
inline void record_audit(store::Store& store, store::AuditKind kind, const nlohmann::json& detail) {
  (void)store::insert_audit_log(store, kind, std::nullopt, std::nullopt, detail);
}

inline void record_audit(const SharedStore& handle, store::AuditKind kind, const nlohmann::json& detail) {
  auto guard = handle.lock();
  if (guard) record_audit(**guard, kind, detail);
}

// Answers, then writes the audit row through `writer`: the user waits for
// the reply, not for the writer. The row is handed to the later writer
// (common/files/later_writes.hpp) before the answer goes out, so an exit
// after the reply still writes it, and that writer holds it until the
// answer has been handed on. Should no writer thread start, the row is
// written in place, before the answer.
//
// The rows of answers given within kAuditGathering of each other are
// committed together, in one transaction per writer: every commit makes each
// of the windows' readers drop its page cache and the full-text index's
// structure at its next read, so a commit per search would have every search
// of a run typed one after another start cold. A row is committed at most
// kAuditGathering after its answer, and at once when the later writes are
// waited for (a clean exit among them).
inline constexpr std::chrono::milliseconds kAuditGathering{500};

void answer_then_record_audit(const CommandAnswer& answer, const CommandResult& result, SharedStore writer,
                              store::AuditKind kind, nlohmann::json detail);

// A memory-store outcome as a command result: the success encoded by
// `encode`, a failure as the store's display text.
template <class T, class Encode>
CommandResult memory_result(tl::expected<T, memory::MemoryError> outcome, Encode encode) {
  if (!outcome) return tl::unexpected(memory::fmt_memory_error(outcome.error()));
  return encode(std::move(*outcome));
}

}  // namespace tarvo::desktop
