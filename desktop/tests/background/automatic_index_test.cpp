/*
 * Drives run_automatic_index_cycle with scripted jobs and a clock moved by hand, then checks the
 * stages shown, the jobs called and when a pass is repeated. The fixture owns a migrated temporary
 * database with two workspaces; FakeJobs reads the progress registry that the cycle writes, so
 * each recorded call carries the stage of that moment. Further tests compare the inventory
 * fingerprint with a byte stream built by hand, run a recovery round, launch the shell paused and
 * run the real indexer thread. The account session is shared by the process, so tests that sign in
 * sign out again.
 */
#include "desktop/background/automatic_index.hpp"

#include "account/session.hpp"
#include "account/tests/held_session.hpp"
#include "common/config_env.hpp"
#include "common/concurrency/thread.hpp"
#include "common/crypto/siphash.hpp"
#include "desktop/background/automatic_index_inventory.hpp"
#include "desktop/background/index_recovery_worker.hpp"
#include "desktop/commands/workspace/index_commands.hpp"
#include "desktop/startup/setup_step.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/windows/windows.hpp"
#include "file-watch/index_generation.hpp"
#include "file-watch/index_recovery.hpp"
#include "file-watch/log_target.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using DocResult = tl::expected<nlohmann::json, std::string>;
using EmbedResult = tl::expected<EmbeddingOutcome, std::string>;

// Its eight bytes all differ, so a fingerprint that took them in another order would not match the
// expected stream.
constexpr std::uint64_t kConfiguration = 0x1234'5678'9abc'def0;

tl::unexpected<std::string> failure(std::string text) { return tl::unexpected(std::move(text)); }

// Jobs that answer what the test set for each workspace and record every
// call with the stage the workspace showed while it ran.
class FakeJobs {
 public:
  explicit FakeJobs(ProgressHandle progress) : progress_(std::move(progress)) {}

  // The defaults describe a workspace with nothing left over: no errors, nothing unavailable and 2
  // of 2 candidates embedded, which the cycle reports as ready.
  DocResult doc_result = nlohmann::json{{"errors", 0}, {"unavailable", 0}};
  EmbedResult embed_result = EmbeddingOutcome{.model = "m", .candidates = 2, .embedded = 2};
  // Files the embedding job leaves fenced.
  std::uint64_t fenced = 0;
  std::vector<std::string> calls;

  // The jobs capture this object and the caller's clock by pointer, so both must outlive them. In
  // return, a result or time changed later in a test takes effect at the next call, without
  // building the jobs again.
  AutomaticIndexJobs jobs(AutomaticIndexClock::time_point* now) {
    AutomaticIndexJobs jobs;
    jobs.run_doc_metadata_job = [this](const DocMetaJobApp&, const SharedStore&, std::string_view workspace,
                                       std::int64_t limit) -> DocResult {
      EXPECT_EQ(limit, 0);
      // The stage is read before the job reports any progress of its own, so it is the one the
      // cycle set before calling the job.
      calls.push_back(fmt::format("meta {} {}", workspace, stage(workspace)));
      update_doc_meta_progress(*progress_, workspace, 0);
      return doc_result;
    };
    jobs.run_embedding_job = [this](const EmbeddingJobApp&, const SharedStore&, std::optional<std::uint64_t> limit,
                                    std::string_view workspace) -> EmbedResult {
      // This is 2^63 - 1, the largest signed 64-bit value.
      EXPECT_EQ(limit, std::optional<std::uint64_t>(9223372036854775807ULL));
      calls.push_back(fmt::format("embed {} {}", workspace, stage(workspace)));
      // The job can report success and still leave files fenced; the cycle must then end in
      // requires_recovery whatever the result says.
      if (fenced > 0) update_embed_progress(*progress_, workspace, fenced);
      return embed_result;
    };
    jobs.now = [now] { return *now; };
    return jobs;
  }

  // Empties the record as it returns it, so each assertion sees only the calls made since the one
  // before.
  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }

 private:
  std::string stage(std::string_view workspace) { return automatic_index_status_snapshot(*progress_, workspace).stage; }
  ProgressHandle progress_;
};

class AutomaticIndexTest : public ::testing::Test {
 protected:
  AutomaticIndexTest() {
    auto opened = store::open_store_at(dir_ / "tarvo.db");
    EXPECT_TRUE(opened.has_value());
    EXPECT_TRUE(store::migrate_store(*opened).has_value());
    // Uses the default Refuse, so a holder that throws makes every later lock fail. The test of a
    // store failing mid-pass depends on this.
    store_.emplace(std::move(*opened));
    auto store = store_->lock();
    EXPECT_TRUE(store.has_value());
    // Two workspaces of two files each.
    EXPECT_TRUE((*store)->connection.execute_batch(
        "INSERT INTO workspaces(id,name,created_at) VALUES(1,'Alpha',1),(2,'Beta',1);"
        "INSERT INTO roots(id,workspace_id,path,added_at) VALUES(10,1,'/data/alpha',1),(20,2,'/data/beta',1);"
        "INSERT INTO files(id,root_id,path,size,mtime,fingerprint,indexed_at) VALUES"
        " (1,10,'/data/alpha/a.md',5,100,'aa',1),(2,10,'/data/alpha/b.md',6,100,NULL,1),"
        " (3,20,'/data/beta/c.md',7,100,'cc',1),(4,20,'/data/beta/d.md',8,100,'dd',1);"));
  }

  // The jobs are built anew for each call, while state_ carries the settled inventories and retry
  // times from one cycle to the next.
  tl::expected<void, std::string> cycle(bool ready = true, std::uint64_t configuration = kConfiguration) {
    return run_automatic_index_cycle(state_, *store_, *progress_, ready, configuration, shell_, fake_.jobs(&now_));
  }

  std::string stage(std::string_view workspace) { return automatic_index_status_snapshot(*progress_, workspace).stage; }

  // A step in mtime is enough to change the inventory fingerprint of the file's workspace; path,
  // size and stored fingerprint stay. A failed ASSERT here ends only this helper, not the test
  // that called it.
  void touch(std::int64_t file_id) {
    auto store = store_->lock();
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->connection.execute("UPDATE files SET mtime=mtime+1 WHERE id=?1", file_id).has_value());
  }

  // The order of these members matters: dir_ is destroyed last, so the database closes before its
  // directory is removed, and progress_ exists before fake_ copies the handle.
  tarvo::testing::TempDir dir_;
  std::optional<SharedStore> store_;
  ProgressHandle progress_ = std::make_shared<ProgressRegistry>();
  platform::HeadlessShell shell_;
  AutomaticIndexState state_;
  AutomaticIndexClock::time_point now_ = AutomaticIndexClock::time_point{} + 1000s;
  FakeJobs fake_{progress_};
};

TEST_F(AutomaticIndexTest, AChangedWorkspaceIsCheckedOnceAndSettlesUntilOneOfItsFilesChanges) {
  ASSERT_TRUE(cycle().has_value());
  // The exact list also fixes the order: metadata before embedding, and Alpha finished before Beta
  // starts.
  EXPECT_EQ(fake_.take_calls(), (std::vector<std::string>{"meta Alpha checking", "embed Alpha checking",
                                                          "meta Beta checking", "embed Beta checking"}));
  EXPECT_EQ(stage("Alpha"), "ready");
  EXPECT_EQ(stage("Beta"), "ready");

  for (int pass = 0; pass < 3; ++pass) {
    // Each step is longer than the 60-second retry wait, so the silence comes from the settled
    // inventory and not from the wait.
    now_ += 120s;
    ASSERT_TRUE(cycle().has_value());
  }
  EXPECT_TRUE(fake_.take_calls().empty());
  EXPECT_EQ(stage("Alpha"), "ready");

  // File 3 lies under root 20, so only Beta's inventory changes and Alpha stays settled.
  touch(3);
  ASSERT_TRUE(cycle().has_value());
  EXPECT_EQ(fake_.take_calls(), (std::vector<std::string>{"meta Beta checking", "embed Beta checking"}));
  EXPECT_EQ(stage("Beta"), "ready");

  // A new index configuration (model, backend, recovery generation) is a new
  // inventory for every workspace.
  ASSERT_TRUE(cycle(true, kConfiguration + 1).has_value());
  EXPECT_EQ(fake_.take_calls().size(), 4u);
}

// How one pass ends, and whether the same inventory is tried again: not
// within 60 seconds, and after them only when the pass did not settle.
TEST_F(AutomaticIndexTest, EachOutcomeGivesItsStageAndItsRetry) {
  struct Case {
    std::string name;
    DocResult doc;
    EmbedResult embed;
    std::uint64_t fenced;
    std::string stage;
    std::size_t calls;  // job calls of the first pass
    bool retried_after_a_minute;
  };
  const nlohmann::json clean = {{"errors", 0}, {"unavailable", 0}};
  const EmbeddingOutcome embedded{.model = "m", .candidates = 2, .embedded = 2};
  // The calls column is 1 where the metadata job itself returns an error, since embedding is then
  // skipped. A report that merely counts errors still lets embedding run, so "document errors" has
  // 2 calls and yet ends in retrying.
  const std::vector<Case> cases = {
      {"clean", clean, embedded, 0, "ready", 2, false},
      {"unavailable files", nlohmann::json{{"errors", 0}, {"unavailable", 3}}, embedded, 0, "limited", 2, false},
      {"conflict", failure("doc metadata: HTTP 409 Conflict"), embedded, 0, "requires_recovery", 1, false},
      {"uncertain outcome", clean, failure("upstream_outcome_uncertain"), 0, "requires_recovery", 2, false},
      {"fenced after both jobs", clean, embedded, 1, "requires_recovery", 2, false},
      {"upstream failure", clean, failure("upstream 503"), 0, "retrying", 2, true},
      {"no model configured", failure("model_configuration_required"), embedded, 0, "waiting_for_ai", 1, true},
      {"document errors", nlohmann::json{{"errors", 2}, {"unavailable", 0}}, embedded, 0, "retrying", 2, true},
      {"negative or odd counts read as 0", nlohmann::json{{"errors", -4}, {"unavailable", "7"}}, embedded, 0, "ready",
       2, false},
      {"a report that is no object", nlohmann::json::array({1, 2}), embedded, 0, "ready", 2, false},
      {"fewer embedded than candidates", clean, EmbeddingOutcome{.model = "m", .candidates = 3, .embedded = 1}, 0,
       "retrying", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The files and the configuration are the same in every case, so an inventory settled by one
    // case would otherwise silence the first pass of the next.
    state_ = {};
    {
      // The inner scope releases the registry before the pass, which writes its stages there.
      auto entries = progress_->lock();
      ASSERT_TRUE(entries.has_value());
      (*entries)->clear();
    }
    fake_.doc_result = c.doc;
    fake_.embed_result = c.embed;
    fake_.fenced = c.fenced;
    auto jobs = fake_.jobs(&now_);
    auto pass = [&] { return run_automatic_index_cycle(state_, *store_, *progress_, true, kConfiguration, shell_, jobs); };

    ASSERT_TRUE(pass().has_value());
    EXPECT_EQ(stage("Alpha"), c.stage);
    EXPECT_EQ(fake_.take_calls().size(), 2 * c.calls);  // both workspaces alike

    now_ += 59s;
    ASSERT_TRUE(pass().has_value());
    EXPECT_TRUE(fake_.take_calls().empty());
    EXPECT_EQ(stage("Alpha"), c.stage);

    // 59 + 2 = 61 seconds after the first pass, just beyond the wait. The clock is not set back
    // between cases; with the state cleared, only the distance from a case's own first pass
    // counts.
    now_ += 2s;
    // With nothing fenced any more, a retry would come out clean. That no job runs shows that
    // requires_recovery settles the inventory and does not merely postpone it.
    fake_.fenced = 0;
    ASSERT_TRUE(pass().has_value());
    // Taking the calls also keeps those of a retry out of the next case's count.
    EXPECT_EQ(!fake_.take_calls().empty(), c.retried_after_a_minute);
  }
}

TEST_F(AutomaticIndexTest, AChangedFileEndsTheBackOffAtOnce) {
  fake_.embed_result = failure("upstream 503");
  ASSERT_TRUE(cycle().has_value());
  EXPECT_EQ(stage("Alpha"), "retrying");
  fake_.take_calls();

  now_ += 1s;
  ASSERT_TRUE(cycle().has_value());
  EXPECT_TRUE(fake_.take_calls().empty());

  // Only 1 of the 60 seconds has passed, so Alpha's calls come from its changed inventory. Beta
  // has not changed and still waits, which is why it keeps retrying although its embedding job
  // would now succeed.
  touch(1);
  fake_.embed_result = EmbeddingOutcome{.model = "m", .candidates = 1, .embedded = 1};
  ASSERT_TRUE(cycle().has_value());
  EXPECT_EQ(fake_.take_calls(), (std::vector<std::string>{"meta Alpha checking", "embed Alpha checking"}));
  EXPECT_EQ(stage("Alpha"), "ready");
  EXPECT_EQ(stage("Beta"), "retrying");
}

// A workspace that keeps failing says so when it starts retrying, not on
// every retry; once it has come out clean, the next failure is news again.
TEST_F(AutomaticIndexTest, AWorkspaceThatStartsRetryingIsLoggedOnce) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  file_watch::file_watch_log()->sinks().push_back(sink);
  const auto retry_lines = [&] {
    const auto lines = sink->last_formatted();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find(kAutomaticIndexWillRetry) != std::string::npos;
    });
  };
  const EmbeddingOutcome embedded{.model = "m", .candidates = 2, .embedded = 2};
  fake_.embed_result = failure("upstream 503");
  // The passes run at 0, 61 and 122 seconds, each beyond the wait set by the one before, so all
  // three reach the jobs and only the logging is held back.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(cycle().has_value());
    EXPECT_EQ(stage("Alpha"), "retrying");
    now_ += 61s;
  }
  EXPECT_EQ(fake_.take_calls().size(), 3u * 4u) << "each retry ran both jobs of both workspaces";
  EXPECT_EQ(retry_lines(), 2) << "one line per workspace";

  fake_.embed_result = embedded;
  ASSERT_TRUE(cycle().has_value());
  EXPECT_EQ(stage("Alpha"), "ready");
  // The clean pass settled both inventories, so the failing job needs a changed file to run at
  // all. Only Alpha has one, which takes the count from 2 to 3 and not to 4.
  touch(1);
  fake_.embed_result = failure("upstream 503");
  ASSERT_TRUE(cycle().has_value());
  EXPECT_EQ(retry_lines(), 3) << "Alpha failed again after a clean pass";

  // The logger is shared by the process and outlives the test; a sink left in it would go on
  // collecting the lines of later tests.
  auto& sinks = file_watch::file_watch_log()->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

TEST_F(AutomaticIndexTest, SignedOutEveryWorkspaceWaitsAndNoJobRuns) {
  ASSERT_TRUE(cycle().has_value());
  fake_.take_calls();
  touch(1);
  // Alpha has a changed file and would run its jobs in a ready pass. The copy shows that a pass
  // without sign-in neither runs them nor forgets what was settled before.
  const auto settled = state_.settled;

  ASSERT_TRUE(cycle(false, 0).has_value());
  EXPECT_TRUE(fake_.take_calls().empty());
  EXPECT_EQ(stage("Alpha"), "waiting_for_ai");
  EXPECT_EQ(stage("Beta"), "waiting_for_ai");
  EXPECT_EQ(state_.settled, settled);
  // Waiting for an account sets no retry time, so no 60-second wait is left behind for the pass
  // after sign-in.
  EXPECT_TRUE(state_.retry_after.empty());
}

TEST_F(AutomaticIndexTest, AStoreThatFailsMidPassEndsThePassAndKeepsEarlierWorkspaces) {
  {
    auto store = store_->lock();
    ASSERT_TRUE(store.has_value());
    // Gamma comes after the workspace whose inventory fails, so it shows the stage of one that the
    // pass did not get to.
    ASSERT_TRUE((*store)->connection.execute("INSERT INTO workspaces(id,name,created_at) VALUES(3,'Gamma',1)"));
  }
  // Alpha's embedding job fails while it holds the store: the lock stays
  // broken for Beta's inventory.
  auto jobs = fake_.jobs(&now_);
  jobs.run_embedding_job = [](const EmbeddingJobApp&, const SharedStore& store, std::optional<std::uint64_t>,
                              std::string_view) -> EmbedResult {
    try {
      // The guard is destroyed while the exception unwinds, and that poisons the lock. The
      // exception is caught inside the job, so the cycle sees a successful outcome and meets the
      // damage only at its next lock.
      auto held = store.lock();
      throw std::runtime_error("job failed inside");
    } catch (const std::runtime_error&) {
    }
    return EmbeddingOutcome{.model = "m", .candidates = 1, .embedded = 1};
  };
  const auto pass = run_automatic_index_cycle(state_, *store_, *progress_, true, kConfiguration, shell_, jobs);
  ASSERT_FALSE(pass.has_value());
  EXPECT_EQ(pass.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(stage("Alpha"), "ready");
  EXPECT_EQ(stage("Beta"), "pending");
  EXPECT_EQ(stage("Gamma"), "pending");
  // The replacement embedding job records nothing, and Beta's metadata job is not reached because
  // its inventory has to be read first.
  EXPECT_EQ(fake_.take_calls(), std::vector<std::string>{"meta Alpha checking"});
}

// The reference stream, written out byte by byte.
struct Bytes {
  std::string data;
  // Writes the lowest byte first: 4 becomes 04 followed by seven zero bytes.
  void u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  // Valid UTF-8 never contains 0xFF, so the end mark keeps neighbouring texts apart: "ab" then "c"
  // gives other bytes than "a" then "bc".
  void text(std::string_view value) {
    data += value;
    data.push_back(static_cast<char>(0xFF));
  }
};

TEST(InventoryFingerprint, IsSipHash13OfTheRowsInFileIdOrder) {
  tarvo::testing::TempDir dir;
  auto store = store::open_store_at(dir / "inventory.db");
  ASSERT_TRUE(store.has_value());
  // The query's columns alone, nullable, so that every form of a row occurs.
  ASSERT_TRUE(store->connection
                  .execute_batch("CREATE TABLE inv_roots(id INTEGER PRIMARY KEY, workspace_id INTEGER, path TEXT);"
                                 "CREATE TABLE inv_files(id INTEGER PRIMARY KEY, root_id INTEGER, path TEXT,"
                                 " fingerprint TEXT, size INTEGER, mtime INTEGER);"
                                 "CREATE TEMP VIEW roots AS SELECT * FROM inv_roots;"
                                 "CREATE TEMP VIEW files AS SELECT * FROM inv_files;"
                                 "INSERT INTO inv_roots VALUES(1,7,'/r'),(2,8,'/other');"
                                 "INSERT INTO inv_files VALUES(9,1,'/r/b',NULL,NULL,NULL),"
                                 " (4,1,'/r/a','ab12',0,-3),(5,2,'/other/x','zz',1,1);")
                  .has_value());

  // Row 4 precedes row 9 although it was inserted after it, and row 5 is left out because its root
  // belongs to workspace 8. Each row gives its id, path, fingerprint, size, mtime and the path of
  // its root; a nullable column is a 1 followed by the value, or a lone 0 for NULL.
  Bytes expected;
  expected.u64(kConfiguration);
  expected.u64(4);
  expected.text("/r/a");
  expected.u64(1);
  expected.text("ab12");
  expected.u64(1);
  // The size is present and zero, written as 1 then 0, so that it differs from the lone 0 of the
  // NULL size in row 9.
  expected.u64(0);
  expected.u64(1);
  // A negative time goes in as its two's complement bits: -3 becomes FD followed by seven FF
  // bytes.
  expected.u64(static_cast<std::uint64_t>(-3));
  expected.text("/r");
  expected.u64(9);
  expected.text("/r/b");
  expected.u64(0);
  expected.u64(0);
  expected.u64(0);
  expected.text("/r");

  const auto hashed = inventory_fingerprint(store->connection, 7, kConfiguration);
  ASSERT_TRUE(hashed.has_value()) << hashed.error().message();
  EXPECT_EQ(*hashed, common::siphash13(0, 0, expected.data));

  // Nothing belongs to workspace 99. An empty inventory is no error: its fingerprint covers the
  // configuration alone.
  Bytes alone;
  alone.u64(kConfiguration);
  const auto empty = inventory_fingerprint(store->connection, 99, kConfiguration);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, common::siphash13(0, 0, alone.data));
}

// Gives "status/attempts " for each job in message order. A statement that cannot be prepared
// returns its error text, which then shows up in the failed comparison; a failing step ends the
// list just as the last row does.
std::string learning_jobs(store::Connection& connection) {
  auto statement = connection.prepare("SELECT status, attempts FROM memory_learning_jobs ORDER BY message_id");
  if (!statement) return statement.error().message();
  std::string jobs;
  while (statement->step().value_or(false)) {
    jobs += fmt::format("{}/{} ", statement->column_text(0).value_or("?"), statement->column_int64(1));
  }
  return jobs;
}

TEST_F(AutomaticIndexTest, SettledMemoryLearningIsRequeuedAndEveryWorkspaceIsCheckedAgain) {
  {
    auto store = store_->lock();
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE((*store)->connection.execute_batch(
        "INSERT INTO conversations(id,title,created_at,updated_at) VALUES(1,'c',1,1);"
        "INSERT INTO messages(id,conversation_id,role,content,created_at) VALUES(1,1,'user','a',1),(2,1,'user','b',1);"
        "INSERT INTO memory_learning_jobs(message_id,status,attempts,updated_at,next_attempt_at)"
        " VALUES(1,'requires_recovery',2,1,99),(2,'done',1,1,99);"));
  }
  // The index configuration follows the recovery generation.
  const auto configuration = [] { return kConfiguration ^ file_watch::current_index_generation(); };
  ASSERT_TRUE(cycle(true, configuration()).has_value());
  EXPECT_EQ(fake_.take_calls().size(), 4u);
  // The generation has not moved, so the configuration is the same value and both workspaces count
  // as settled.
  ASSERT_TRUE(cycle(true, configuration()).has_value());
  EXPECT_TRUE(fake_.take_calls().empty());

  // Signed in for the length of the round only, since the session belongs to the process and not
  // to the fixture.
  ASSERT_TRUE(account::set_account_session(account::AccountSession{account::unique_token(), nullptr, true}));
  auto hooks = index_recovery_hooks(store_->path());
  // Only the settling step is replaced. The other hooks are the real ones on this database file,
  // so the requeueing reaches the rows inserted above.
  hooks.settle_due_journal_entries = [](std::size_t limit) -> tl::expected<std::vector<std::string>, std::string> {
    EXPECT_EQ(limit, 16u);
    return std::vector<std::string>{"memory_learning"};
  };
  const auto before = file_watch::current_index_generation();
  file_watch::run_index_recovery_round(hooks);
  ASSERT_TRUE(account::set_account_session(std::nullopt));

  EXPECT_EQ(file_watch::current_index_generation(), before + 1);
  {
    auto store = store_->lock();
    ASSERT_TRUE(store.has_value());
    // The job that required recovery is pending again with its attempts reset from 2 to 0, while
    // the finished one keeps its status and count.
    EXPECT_EQ(learning_jobs((*store)->connection), "pending/0 done/1 ");
  }
  // No file has changed. The generation is mixed into the configuration, so its step alone makes
  // both inventories new and gives 2 x 2 calls.
  ASSERT_TRUE(cycle(true, configuration()).has_value());
  EXPECT_EQ(fake_.take_calls().size(), 4u);
}

TEST_F(AutomaticIndexTest, ARecoveryThatSettlesNothingKeepsTheGeneration) {
  ASSERT_TRUE(account::set_account_session(account::AccountSession{account::unique_token(), nullptr, true}));
  auto hooks = index_recovery_hooks(store_->path());
  hooks.settle_due_journal_entries = [](std::size_t) -> tl::expected<std::vector<std::string>, std::string> {
    // A round that settled nothing must not advance the generation: with the configuration derived
    // from it, each workspace would run its jobs again for no reason.
    return std::vector<std::string>{};
  };
  const auto before = file_watch::current_index_generation();
  file_watch::run_index_recovery_round(hooks);
  ASSERT_TRUE(account::set_account_session(std::nullopt));
  EXPECT_EQ(file_watch::current_index_generation(), before);
}

// Linux lists every thread of the process under /proc/self/task, with its name in comm. A thread
// that ends during the walk can leave an empty name, which matches none of the names looked for.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST_F(AutomaticIndexTest, APausedLaunchStartsNoIndexerAndReportsTheDefaultStage) {
  common::ConfigEnv::instance().reset_for_tests({});
  auto state = std::make_shared<AppState>(*store_, nullptr);
  platform::HeadlessShell shell(window_configs());
  platform::EventLoopThread loop(shell);
  bool indexer_started = false;
  SetupHooks hooks;
  hooks.run_document_indexer = [&](platform::Shell&, std::shared_ptr<UiReaderPool>, ProgressHandle, WorkGateHandle) {
    indexer_started = true;
  };
  hooks.register_browser_extension = [](const BrowserHostPath&) -> tl::expected<void, std::string> { return {}; };
  hooks.write_chrome_extension_install_record = [](const ExtensionFolder&) -> tl::expected<void, std::string> { return {}; };
  // Setup runs on the event loop's thread. The result has two layers, both checked below: whether
  // the call was carried out, and whether setup itself succeeded.
  const auto result = platform::call_on_event_loop(shell, [&] { return setup_shell(shell, state, true, hooks); });
  ASSERT_TRUE(result.has_value() && result->has_value());
  // Work that setup queued on the loop has to finish first; otherwise an indexer started late
  // would escape the checks below.
  ASSERT_TRUE(shell.wait_until_idle(10s));
  EXPECT_FALSE(indexer_started);
  for (const auto& name : thread_names()) {
    // Both names are 15 characters long, the most Linux keeps of a thread name, so longer names
    // appear cut off like this.
    EXPECT_NE(name, "tarvo-document-");
    EXPECT_NE(name, "tarvo-index-rec");
  }

  ASSERT_TRUE(account::set_account_session(account::AccountSession{account::unique_token(), nullptr, true}));
  // No pass has run in this state, so there is no stored stage for Alpha and the answer depends on
  // the account alone: pending when signed in, waiting_for_account when not.
  EXPECT_EQ(automatic_index_status(*state->progress, "Alpha", account::account_session_verified()).stage, "pending");
  ASSERT_TRUE(account::set_account_session(std::nullopt));
  EXPECT_EQ(automatic_index_status(*state->progress, "Alpha", account::account_session_verified()).stage,
            "waiting_for_account");
}

}  // namespace
}  // namespace tarvo::desktop

namespace tarvo::desktop {
namespace {

// Tests the condition before the deadline, so it is tried at least once even when no time is
// allowed. The 10 ms sleep means the wait can overrun the deadline slightly.
bool eventually(const std::function<bool()>& condition, std::chrono::steady_clock::duration within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The thread body runs passes by itself, one after another, on its own
// connection: a file changed on the shared writer reaches the next pass.
TEST_F(AutomaticIndexTest, TheIndexerThreadKeepsEveryWorkspaceCurrent) {
  auto readers = open_ui_reader_connections(dir_ / "tarvo.db");
  ASSERT_TRUE(readers.has_value()) << readers.error();
  auto pool = std::make_shared<UiReaderPool>(dir_ / "tarvo.db", std::move(*readers));

  // The metadata job appends to calls on the indexer thread while the test reads it here, so both
  // sides take this mutex, and calls_now returns a copy.
  std::mutex mutex;
  std::vector<std::string> calls;
  AutomaticIndexJobs jobs;
  jobs.run_doc_metadata_job = [&](const DocMetaJobApp&, const SharedStore&, std::string_view workspace,
                                  std::int64_t) -> DocResult {
    std::lock_guard lock(mutex);
    calls.push_back(std::string(workspace));
    // A report without counts reads as no errors and nothing unavailable, so the workspace still
    // comes out ready.
    return nlohmann::json::object();
  };
  jobs.run_embedding_job = [](const EmbeddingJobApp&, const SharedStore&, std::optional<std::uint64_t>,
                              std::string_view) -> EmbedResult { return EmbeddingOutcome{}; };
  const auto calls_now = [&] {
    std::lock_guard lock(mutex);
    return calls;
  };

  // A pass every 20 ms keeps the test short. The body goes on until its stop token is set, so the
  // token of this thread is handed through to it.
  auto indexer = common::spawn_thread("test-indexer", 0, [&](std::stop_token stop) {
    run_document_indexer(shell_, pool, progress_,
                         {.recovery_period = 1h,
                          .pass_period = 20ms,
                          .jobs = jobs,
                          .backend_settings = [] { return std::optional<std::uint64_t>(kConfiguration); },
                          .stop = stop});
  });
  ASSERT_TRUE(indexer.has_value()) << indexer.error();

  EXPECT_TRUE(eventually([&] { return stage("Alpha") == "ready" && stage("Beta") == "ready"; }, 10s));
  // More passes may have run by now; a list of exactly two shows that they did not repeat the job
  // for settled workspaces.
  EXPECT_EQ(calls_now(), (std::vector<std::string>{"Alpha", "Beta"}));
  // File 2 lies under root 10, so the third call has to be for Alpha.
  touch(2);
  EXPECT_TRUE(eventually([&] { return calls_now().size() == 3; }, 10s));
  EXPECT_EQ(calls_now().back(), "Alpha");
  // The stop request has to come before the join, which would otherwise wait for a loop that
  // nothing ends.
  indexer->request_stop();
  indexer->join();
  stop_index_recovery_worker(true);
}

}  // namespace
}  // namespace tarvo::desktop
