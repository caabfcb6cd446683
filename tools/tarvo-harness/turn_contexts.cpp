#include "tools/tarvo-harness/turn_contexts.hpp"

#include "assistant/instructions/system_instructions.hpp"
#include "common/concurrency/task_pool.hpp"
#include "desktop/store/shared_store.hpp"
#include "documents/files/thread_scope.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tarvo::harness {
namespace {

using namespace std::chrono_literals;

// Long enough for pool threads to start on a loaded machine; a party that
// never arrives is reported rather than waited for.
constexpr auto kGatherDeadline = 30s;

// Holds each arriving task until all `parties` have arrived, so that they
// are known to run at the same time.
class Gathering {
 public:
  explicit Gathering(std::size_t parties) : waiting_(parties) {}

  // False when the others did not all arrive in time.
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (waiting_ > 0 && --waiting_ == 0) all_here_.notify_all();
    return all_here_.wait_for(lock, kGatherDeadline, [&] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  std::size_t waiting_;
};

struct Turn {
  documents::WorkspaceScope scope;
  std::vector<std::string> extra_roots;
};

tl::expected<std::vector<Turn>, std::string> read_turns(const nlohmann::json& turns) {
  if (!turns.is_array() || turns.empty()) return tl::unexpected(std::string("\"turns\" must be a non-empty array"));
  std::vector<Turn> read;
  for (const auto& turn : turns) {
    if (!turn.is_object()) return tl::unexpected(std::string("each turn must be an object"));
    Turn next;
    if (const auto id = turn.find("workspace_id"); id != turn.end() && !id->is_null()) {
      if (!id->is_number_integer()) return tl::unexpected(std::string("\"workspace_id\" must be an integer"));
      next.scope = id->get<std::int64_t>();
    }
    if (const auto roots = turn.find("extra_roots"); roots != turn.end()) {
      if (!roots->is_array()) return tl::unexpected(std::string("\"extra_roots\" must be an array of paths"));
      for (const auto& root : *roots) {
        if (!root.is_string()) return tl::unexpected(std::string("\"extra_roots\" must be an array of paths"));
        next.extra_roots.push_back(root.get<std::string>());
      }
    }
    read.push_back(std::move(next));
  }
  return read;
}

// One turn on its pool thread: its own connection, its scope and extra roots
// installed for the turn alone, the instructions built while every other
// turn is inside its own scope too.
tl::expected<nlohmann::ordered_json, std::string> build_turn(const std::filesystem::path& db_path, const Turn& turn,
                                                             Gathering& started, Gathering& built) {
  const documents::WorkspaceScopeGuard scope(turn.scope);
  const documents::ExtraRootsGuard extra_roots(turn.extra_roots);
  const auto build = [&]() -> tl::expected<std::string, std::string> {
    auto store = desktop::open_store_connection(db_path);
    if (!store) return tl::unexpected(store.error());
    auto guard = store->lock();
    if (!guard) return tl::unexpected(std::string("store lock poisoned"));
    auto instructions = assistant::build_system_instructions((*guard)->connection);
    if (!instructions) return tl::unexpected(instructions.error().message());
    return std::move(*instructions);
  };
  const bool together = started.arrive_and_wait();
  auto instructions = build();
  const bool held = built.arrive_and_wait();
  if (!together || !held) return tl::unexpected(std::string("the turns did not run at the same time"));
  if (!instructions) return tl::unexpected(instructions.error());
  return nlohmann::ordered_json{{"thread", ::gettid()}, {"instructions", std::move(*instructions)}};
}

// What a pool thread holds between tasks.
nlohmann::ordered_json pool_thread_state() {
  const auto scope = documents::current_workspace_id();
  return nlohmann::ordered_json{{"thread", ::gettid()},
                                {"workspace_id", scope ? nlohmann::ordered_json(*scope) : nlohmann::ordered_json()},
                                {"extra_roots", documents::turn_extra_roots()}};
}

// One probe per live worker, all held until each has a thread, so that
// every waiting worker takes one.
tl::expected<std::vector<nlohmann::ordered_json>, std::string> probe_pool_threads(common::TaskPool& pool) {
  const std::size_t workers = pool.thread_count();
  Gathering probing(workers);
  std::vector<common::TaskHandle<std::optional<nlohmann::ordered_json>>> probes;
  for (std::size_t i = 0; i < workers; ++i) {
    probes.push_back(pool.submit([&probing]() -> std::optional<nlohmann::ordered_json> {
      auto state = pool_thread_state();
      if (!probing.arrive_and_wait()) return std::nullopt;
      return state;
    }));
  }
  std::vector<nlohmann::ordered_json> states;
  std::optional<std::string> failure;
  for (auto& probe : probes) {
    auto outcome = probe.join();
    if (!outcome) {
      failure = outcome.error();
    } else if (!*outcome) {
      failure = "the pool threads could not all be reached";
    } else {
      states.push_back(std::move(**outcome));
    }
  }
  if (failure) return tl::unexpected(*failure);
  return states;
}

}  // namespace

tl::expected<nlohmann::ordered_json, std::string> run_turn_contexts(const std::filesystem::path& db_path,
                                                                    const nlohmann::json& turns) {
  auto read = read_turns(turns);
  if (!read) return tl::unexpected(read.error());
  auto& pool = common::blocking_pool();

  Gathering started(read->size());
  Gathering built(read->size());
  std::vector<common::TaskHandle<tl::expected<nlohmann::ordered_json, std::string>>> running;
  for (const Turn& turn : *read) {
    running.push_back(
        pool.submit([&db_path, &turn, &started, &built] { return build_turn(db_path, turn, started, built); }));
  }
  nlohmann::ordered_json reply{{"turns", nlohmann::ordered_json::array()},
                               {"pool_threads", nlohmann::ordered_json::array()}};
  std::optional<std::string> failure;
  for (auto& handle : running) {
    auto outcome = handle.join();
    if (!outcome) {
      failure = outcome.error();
    } else if (!*outcome) {
      failure = outcome->error();
    } else {
      reply["turns"].push_back(std::move(**outcome));
    }
  }
  if (failure) return tl::unexpected(*failure);

  std::set<std::int64_t> unseen;
  for (const auto& turn : reply["turns"]) unseen.insert(turn["thread"].get<std::int64_t>());
  // A turn's worker goes back to waiting just after its result is handed
  // over, so a round may miss it; rounds go on until every turn's thread has
  // been looked at.
  const auto deadline = std::chrono::steady_clock::now() + kGatherDeadline;
  while (!unseen.empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return tl::unexpected(std::string("the turns' pool threads could not be reached"));
    }
    auto round = probe_pool_threads(pool);
    if (!round) return tl::unexpected(round.error());
    for (auto& state : *round) {
      unseen.erase(state["thread"].get<std::int64_t>());
      reply["pool_threads"].push_back(std::move(state));
    }
  }
  return reply;
}

}  // namespace tarvo::harness
