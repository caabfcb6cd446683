#include "desktop/commands/store_body.hpp"

#include "common/files/later_writes.hpp"

#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

// An audit row waiting for its batch, and the answer it waits for.
struct PendingAudit {
  SharedStore writer;
  store::AuditKind kind;
  nlohmann::json detail;
  std::shared_future<void> answered;
  std::thread::id answering;
};

// The rows handed over since the last batch was taken.
class AuditBatches {
 public:
  // Adds the row; true when it opens a new batch, whose write the caller
  // hands over.
  bool add(PendingAudit row) {
    const std::lock_guard lock(mutex_);
    rows_.push_back(std::move(row));
    return rows_.size() == 1;
  }

  std::vector<PendingAudit> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(rows_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<PendingAudit> rows_;
};

AuditBatches& audit_batches() {
  static AuditBatches* const batches = new AuditBatches();
  return *batches;
}

// The rows of one writer, in their order, in one transaction; should that
// fail, each row on its own, as a row written alone would be.
void write_rows(const SharedStore& writer, const std::vector<const PendingAudit*>& rows) {
  auto guard = writer.lock();
  if (!guard) return;
  store::Store& store = **guard;
  if (rows.size() > 1) {
    auto transaction = store::ImmediateTransaction::begin(store.connection);
    if (transaction) {
      bool written = true;
      for (const PendingAudit* row : rows) {
        written = written && store::insert_audit_log(store, row->kind, std::nullopt, std::nullopt, row->detail);
      }
      if (written && transaction->commit()) return;
    }
  }
  for (const PendingAudit* row : rows) record_audit(store, row->kind, row->detail);
}

void write_batch() {
  std::vector<PendingAudit> rows = audit_batches().take();
  std::vector<const PendingAudit*> same_writer;
  std::vector<bool> done(rows.size(), false);
  for (std::size_t first = 0; first < rows.size(); ++first) {
    if (done[first]) continue;
    same_writer.clear();
    for (std::size_t i = first; i < rows.size(); ++i) {
      if (done[i] || !rows[i].writer.same_connection(rows[first].writer)) continue;
      if (std::this_thread::get_id() != rows[i].answering) rows[i].answered.wait();
      same_writer.push_back(&rows[i]);
      done[i] = true;
    }
    write_rows(rows[first].writer, same_writer);
  }
}

}  // namespace

void answer_then_record_audit(const CommandAnswer& answer, const CommandResult& result, SharedStore writer,
                              store::AuditKind kind, nlohmann::json detail) {
  std::promise<void> answered;
  const bool opens_batch = audit_batches().add(PendingAudit{std::move(writer), kind, std::move(detail),
                                                            answered.get_future().share(),
                                                            std::this_thread::get_id()});
  if (opens_batch) common::write_durably_after(kAuditGathering, write_batch);
  answer(result);
  answered.set_value();
}

}  // namespace tarvo::desktop
