// Two read_file calls of one batch on the parallel workers: each runs on a
// thread of its own, against a connection that refuses every write, and
// answers with the file's text from the turn's authorised roots.

#include "assistant/chat/runtime/parallel_tools.hpp"
#include "documents/files/thread_scope.hpp"
#include "assistant/chat/executors/tool_executors.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

// Lets a caller go on only once `count` callers have arrived, or the
// deadline has passed; says which.
class Meeting {
 public:
  explicit Meeting(int count) : waiting_for_(count) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_for_ == 0) arrived_.notify_all();
    return arrived_.wait_for(lock, kPatience, [&] { return waiting_for_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int waiting_for_;
};

TEST(ReadToolsParallel, TwoReadFileCallsRunOnTwoThreadsWithReadOnlyConnections) {
  tarvo::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  std::ofstream(root / "a.txt") << "alpha\n";
  std::ofstream(root / "b.txt") << "beta\n";
  {
    auto store = store::open_store_at(root / "tarvo.db");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store::migrate_store(*store));
    ASSERT_TRUE(store->connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)"));
    ASSERT_TRUE(store->connection.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                          root.string()));
  }

  struct Seen {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int writes_refused = 0;
    int met = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto meeting = std::make_shared<Meeting>(2);
  const std::shared_ptr<const ToolHandler> read_file = executor_handler("read_file");
  // The real executor, after the call has tried to write and has waited for
  // the other call to be running too.
  ToolHandler observed = [seen, meeting, read_file](store::Connection& connection, json arguments) {
    const bool refused = !connection.execute("INSERT INTO app_settings(key, value, updated_at) VALUES ('k', 'v', 0)");
    const bool met = meeting->arrive_and_wait();
    {
      std::lock_guard lock(seen->mutex);
      seen->threads.insert(std::this_thread::get_id());
      seen->writes_refused += refused ? 1 : 0;
      seen->met += met ? 1 : 0;
    }
    return (*read_file)(connection, std::move(arguments));
  };
  const ToolDefinition tool{"read_file", "", json::object(), std::make_shared<const ToolHandler>(observed)};
  std::vector<ParallelToolJob> jobs;
  for (const auto& [index, name] : {std::pair{0, "a.txt"}, std::pair{1, "b.txt"}}) {
    jobs.push_back({"call_" + std::to_string(index), tool, std::chrono::steady_clock::now(),
                    json{{"path", (root / name).string()}, {"limit", 1}}, static_cast<std::size_t>(index)});
  }

  const documents::WorkspaceScopeGuard scope(1);
  const ChatCancellation turn;
  auto workers = start_parallel_tool_workers(std::move(jobs), root / "tarvo.db", turn);
  ASSERT_EQ(workers.started, 2u);
  std::map<std::size_t, ParallelToolResult> results;
  ASSERT_TRUE(collect_parallel_tool_results(workers.results, results, 2, turn));

  EXPECT_EQ(seen->threads.size(), 2u) << "both calls ran on one thread";
  EXPECT_EQ(seen->met, 2) << "the calls did not run at the same time";
  EXPECT_EQ(seen->writes_refused, 2) << "a parallel connection accepted a write";
  EXPECT_EQ(results.at(0).output.value("body", ""), "alpha");
  EXPECT_EQ(results.at(1).output.value("body", ""), "beta");
  EXPECT_TRUE(results.at(0).succeeded);
  EXPECT_TRUE(results.at(1).succeeded);
}

}  // namespace
}  // namespace tarvo::assistant
