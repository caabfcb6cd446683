#include "desktop/background/memory_worker.hpp"

#include "account/session.hpp"
#include "assistant/learning/learning_step.hpp"
#include "common/logging/logging.hpp"
#include "memory/knowledge/knowledge_maintenance.hpp"
#include "memory/learning/learning_jobs.hpp"
#include "platform/process/free_heap.hpp"

namespace tarvo::desktop {

namespace {

// Once per launch. A poisoned lock skips both steps; each failure is
// reported with its fixed message only, and the next step still runs.
void prepare_learning(const SharedStore& store, spdlog::logger& log) {
  auto guard = store.lock();
  if (!guard) return;
  store::Connection& connection = (*guard)->connection;
  if (!memory::upgrade_memory_search_terms(connection)) {
    log.warn("memory evidence search index could not be upgraded");
  }
  if (!memory::queue_unlearned_history(connection, kHistoryQueuedPerLaunch)) {
    log.warn("memory history could not be queued");
  }
}

void run_cycle(const SharedStore& store, const WorkGateHandle& work_gate, spdlog::logger& log) {
  {
    auto guard = store.lock();
    if (guard && !memory::run_memory_maintenance((*guard)->connection)) {
      log.warn("memory maintenance could not be processed");
    }
  }
  if (!account::account_session_verified()) return;
  // An update that is installing refuses the token: learning waits for a
  // later cycle, silently.
  auto token = work_gate_enter_shared(work_gate);
  if (!token) return;
  const auto learned = assistant::process_learning_queue([&store] { return store.lock(); }, kLearningJobsPerCycle);
  if (!learned) log.warn("memory learning queue could not be processed");
  token->release();
}

// Between two cycles the writer waits at rest, its schema and pages handed
// back and the freed heap given to the system; the next user reads the
// schema again in under a millisecond.
void rest_writer(const SharedStore& store) {
  if (auto guard = store.lock()) (*guard)->connection.hand_back_memory();
  platform::return_free_heap();
}

}  // namespace

void run_memory_learner(common::Receiver<Signal> wake, SharedStore store, WorkGateHandle work_gate) {
  const auto log = common::logger(kMemoryWorkerLogTarget);
  prepare_learning(store, *log);
  do {
    run_cycle(store, work_gate, *log);
    rest_writer(store);
  } while (wake.recv_for(kLearnerIdleWait).status != common::RecvStatus::Closed);
}

}  // namespace tarvo::desktop
