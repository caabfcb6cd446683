// The root scan over small folders it makes itself: what gets indexed, what
// a rescan skips, when rows are pruned and when they must be kept.

#include "file-watch/root_scan.hpp"

#include "common/config_env.hpp"
#include "store/path_text.hpp"
#include "file-watch/scan_coverage.hpp"
#include "file-watch/skipped_types.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "file-watch/walk_filter.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Resets the process-wide configuration before and after each test, so the extra extensions one
// test sets cannot change what another one indexes.
class RootScanTest : public ScanStoreTest {
 protected:
  void SetUp() override {
    common::ConfigEnv::instance().reset_for_tests({});
    ScanStoreTest::SetUp();
  }
  void TearDown() override {
    ScanStoreTest::TearDown();
    common::ConfigEnv::instance().reset_for_tests({});
  }

  // Two files that should be indexed among others that should not: skipped folders, a thumbnail
  // database, a name whose extension is empty, and a pipe with an indexable name.
  void make_fixture() {
    fs::create_directories(root_path() / "node_modules");
    write("node_modules/lib.txt", "package");
    write(".git/HEAD.txt", "ref");
    write("lost+found/piece.txt", "recovered");
    write("Thumbs.db", "thumbs");
    write("a.PDF", "%PDF-1.4 not really");
    write("b.txt", "hello");
    write("notes.", "no extension");
    // A pipe called x.txt passes any check by name. Opening it for reading would block with no
    // writer, so the scan has to look at the file type first.
    ASSERT_EQ(::mkfifo((root_path() / "x.txt").c_str(), 0644), 0);
  }

  std::int64_t moves() { return std::stoll(rows("SELECT count(*) FROM observed_moves").front()); }

  // Root reads every file and folder: a test of what the scanning user cannot
  // read scans as nobody in a child where it runs as root.
  void scan_in_child_as_nobody(const char* child_test);
};

TEST_F(RootScanTest, IndexesOnlyRegularIndexableFilesAndSkipsUnchangedOnesNextTime) {
  make_fixture();
  const auto first = scan();
  EXPECT_FALSE(first.cancelled);
  EXPECT_EQ(indexed_paths(), (Paths{"a.PDF", "b.txt"}));
  // a.PDF is no real PDF but still gets its row, and the failed reading does not count as an
  // error.
  EXPECT_EQ(first.indexed, 2u);
  EXPECT_EQ(first.errors, 0u);
  EXPECT_EQ(rows("SELECT count(*) FROM files_ext"), Paths{"2"});
  // For b.txt the size 5 is "hello", the fingerprint is 64 characters long, and the body is the
  // contents, a blank line and the file name without its extension.
  EXPECT_EQ(rows("SELECT f.ext, f.size, f.mime, length(f.fingerprint), x.body FROM files f JOIN files_ext x ON "
                 "x.file_id = f.id WHERE f.path LIKE '%b.txt'"),
            Paths{"txt|5|text/plain|64|hello\n\nb"});

  const auto second = scan();
  EXPECT_EQ(second.indexed, 0u);
  EXPECT_EQ(second.unchanged, 2u);
  EXPECT_EQ(second.considered, 2u);
  // Nothing has changed on disk, so the same two files are considered, found unchanged and kept.
  EXPECT_EQ(second.pruned, 0u);

  fs::remove(root_path() / "b.txt");
  const auto third = scan();
  EXPECT_EQ(third.pruned, 1u);
  EXPECT_EQ(indexed_paths(), Paths{"a.PDF"});
  // Pruning a file takes its extracted text along, so both tables shrink together.
  EXPECT_EQ(rows("SELECT count(*) FROM files_ext"), Paths{"1"});
}

// The counterpart to the lost mount below: the listing is just as empty, but here the folder is an
// ordinary one, so its rows go and no warning is logged.
TEST_F(RootScanTest, AnEmptiedRootFolderIsPrunedLikeAnyOther) {
  write("a.txt", "one");
  write("sub/b.txt", "two");
  ASSERT_EQ(scan().indexed, 2u);
  fs::remove_all(root_path() / "a.txt");
  fs::remove_all(root_path() / "sub");
  const auto stats = scan();
  EXPECT_EQ(stats.pruned, 2u);
  EXPECT_EQ(indexed_paths(), Paths{});
  EXPECT_FALSE(logged(kRootFolderEmpty));
}

// Undoes a bind mount however the test ends, so the temporary folder can go.
class BindMount {
 public:
  BindMount(const fs::path& from, const fs::path& onto) : onto_(onto) {
    // A failed mount does not throw; it only leaves mounted_ false, so the caller has to ask
    // mounted().
    mounted_ = ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() { unmount(); }
  // A copy would try to undo the same mount a second time.
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool mounted() const { return mounted_; }
  bool unmount() {
    // When the unmount fails the flag stays set, so the destructor tries once more. Once
    // unmounted, or if never mounted, a further call does nothing and returns true.
    if (mounted_ && ::umount2(onto_.c_str(), 0) == 0) mounted_ = false;
    return !mounted_;
  }

 private:
  fs::path onto_;
  bool mounted_ = false;
};

// A root that is a mount point and lists nothing once its file system is
// gone keeps its rows: the files are not deleted, only out of reach.
TEST_F(RootScanTest, ARootWhoseBindMountIsGoneKeepsItsRows) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root; this run is not root";
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  // Mounted before the files are written, so they land in `disk` and disappear from the root with
  // the mount.
  BindMount mount(disk, root_path());
  ASSERT_TRUE(mount.mounted()) << "mount --bind failed: " << std::strerror(errno);
  write("a.txt", "one");
  write("sub/b.txt", "two");
  ASSERT_EQ(scan().indexed, 2u);

  // What remains is the bare folder under the mount: it exists and can be read, but it is empty.
  ASSERT_TRUE(mount.unmount()) << std::strerror(errno);
  const auto stats = scan();
  EXPECT_EQ(stats.pruned, 0u);
  EXPECT_EQ(indexed_paths(), (Paths{"a.txt", "sub/b.txt"}));
  EXPECT_TRUE(logged(kRootFolderEmpty));
}

TEST_F(RootScanTest, MissingRootFolderPrunesNothing) {
  write("a.txt", "one");
  ASSERT_EQ(scan().indexed, 1u);
  fs::remove_all(root_path());
  const auto stats = scan();
  // The missing folder counts as one error, and that error is what keeps the prune from running.
  EXPECT_EQ(stats.errors, 1u);
  EXPECT_EQ(stats.pruned, 0u);
  EXPECT_EQ(indexed_paths(), Paths{"a.txt"});
  EXPECT_TRUE(logged(kIncompleteCoverage));
}

TEST_F(RootScanTest, MaximumDepthLimitsWhatIsReachable) {
  write("top.txt", "1");
  write("one/mid.txt", "2");
  write("one/two/deep.txt", "3");
  ASSERT_EQ(scan().indexed, 3u);
  // Depth counts from the root: top.txt is at 1, one/mid.txt at 2 and one/two/deep.txt at 3. The
  // deepest file loses its row although it is still on disk.
  const auto stats = scan_root(store(), root_, {.max_depth = 2});
  EXPECT_EQ(stats.pruned, 1u);
  EXPECT_EQ(indexed_paths(), (Paths{"one/mid.txt", "top.txt"}));
}

TEST_F(RootScanTest, StoppedScanWritesNothingAndPrunesNothing) {
  write("a.txt", "one");
  ASSERT_EQ(scan().indexed, 1u);
  fs::remove(root_path() / "a.txt");
  write("b.txt", "two");
  const auto from_start = scan_root(store(), root_, {.max_depth = std::nullopt, .keep_going = [] { return false; }});
  // Compares the whole struct: apart from the cancelled flag, every total is still at its default.
  EXPECT_EQ(from_start, (ScanStats{.cancelled = true}));

  // Stops at the third check point: the walk has run, the prune never does.
  int checks = 0;
  // The check says yes twice and no from the third call on.
  const auto midway = scan_root(store(), root_, {.max_depth = std::nullopt, .keep_going = [&] { return ++checks < 3; }});
  EXPECT_TRUE(midway.cancelled);
  // The deleted a.txt keeps its row and the new b.txt has none, so the stopped scan left the index
  // as it was.
  EXPECT_EQ(indexed_paths(), Paths{"a.txt"});
}

TEST_F(RootScanTest, ExtraExtensionsTakeEffectAtTheNextScan) {
  write("app.log", "started");
  write("d.json", "{}");
  write("x", "no extension");
  EXPECT_EQ(scan().indexed, 0u);
  // Entries are trimmed, lose their leading dots and ignore case, and the empty one between the
  // commas is dropped. "x" is an extension here, so the file merely called x stays out.
  common::ConfigEnv::instance().set(kIndexExtraVariable, " .Log ,..JSON,,x");
  EXPECT_EQ(scan().indexed, 2u);
  EXPECT_EQ(indexed_paths(), (Paths{"app.log", "d.json"}));
}

TEST_F(RootScanTest, ProgressReportsCarryTheBaseTotals) {
  write("a.txt", "one");
  std::vector<ScanProgress> reports;
  std::vector<std::uint32_t> updates;
  // The base stands for roots scanned earlier in the same run. One new file turns 10 considered
  // into 11 and 4 indexed into 5; the other totals pass through unchanged.
  ScanProgressSink sink{"Research", ScanStats{.considered = 10, .indexed = 4, .unchanged = 3, .skipped = 2, .errors = 1},
                        [&](std::string_view, std::uint32_t total) { updates.push_back(total); },
                        [&](const ScanProgress& progress) { reports.push_back(progress); }};
  scan_root_with_progress(store(), root_, {}, sink);
  ASSERT_FALSE(reports.empty());
  const nlohmann::ordered_json last = reports.back();
  // The last report still says done is false: the scan of one root does not declare the whole run
  // finished.
  EXPECT_EQ(last.dump(),
            R"({"workspace":"Research","considered":11,"indexed":5,"unchanged":3,"skipped":2,"errors":1,"done":false})");
  EXPECT_EQ(updates.back(), 11u);
}

TEST_F(RootScanTest, ScansOfOneRootTakeOneLock) {
  auto first = root_scan_lock(store(), root_.id);
  auto again = root_scan_lock(store(), root_.id);
  auto other = root_scan_lock(store(), root_.id + 1);
  ASSERT_TRUE(first);
  // The handles themselves are compared: the same root gives the same lock object, another id a
  // different one.
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // A store with an empty path gets no lock. It borrows the fixture's connection for this check,
  // and the connection is moved back below because the fixture still needs it.
  store::Store memory{"", std::move(store().connection)};
  EXPECT_EQ(root_scan_lock(memory, root_.id), nullptr);
  store().connection = std::move(memory.connection);
}

// Records every call the scan makes to the document graph.
class RecordingGraph : public DocumentGraph {
 public:
  tl::expected<std::int64_t, store::StoreError> start_run(store::Store&, std::int64_t) override {
    calls.push_back("start");
    // A recognisable run id, so that "sync run=42" proves the scan passes on the id it was given
    // here.
    return 42;
  }
  tl::expected<void, store::StoreError> sync(store::Store&, std::int64_t, std::optional<std::int64_t> run) override {
    calls.push_back(fmt::format("sync run={}", run.value_or(0)));
    return {};
  }
  tl::expected<void, store::StoreError> record_coverage(store::Store&, std::int64_t, std::string_view path,
                                                        std::string_view status, std::string_view) override {
    // Only the file name is kept, which leaves the temporary folder out of the expected text.
    calls.push_back(fmt::format("coverage {} {}", status, std::filesystem::path(path).filename().native()));
    return {};
  }
  tl::expected<void, store::StoreError> finish_run(store::Store&, std::int64_t, std::uint32_t considered,
                                                   std::uint32_t indexed, std::uint32_t errors,
                                                   bool complete) override {
    calls.push_back(fmt::format("finish {} {} {} {}", considered, indexed, errors, complete));
    return {};
  }
  std::vector<std::string> calls;
};

// The automatic checkpoint threshold the graph's calls see while the scan
// runs.
class ThresholdGraph final : public RecordingGraph {
 public:
  explicit ThresholdGraph(store::Store& store) : store_(store) {}
  tl::expected<std::int64_t, store::StoreError> start_run(store::Store& store, std::int64_t root_id) override {
    // Read before the call is passed on, at the start and at the finish of the run, both while the
    // scan is in progress.
    seen.push_back(threshold());
    return RecordingGraph::start_run(store, root_id);
  }
  tl::expected<void, store::StoreError> finish_run(store::Store& store, std::int64_t run_id, std::uint32_t considered,
                                                   std::uint32_t indexed, std::uint32_t errors,
                                                   bool complete) override {
    seen.push_back(threshold());
    return RecordingGraph::finish_run(store, run_id, considered, indexed, errors, complete);
  }
  // The setting belongs to a connection and not to the database file, so it has to be read on the
  // connection the scan works with.
  std::string threshold() { return store::probe::rows(store_.connection, "PRAGMA wal_autocheckpoint").front(); }
  std::vector<std::string> seen;

 private:
  store::Store& store_;
};

// The threshold is put to a value of its own, then sampled during the scan through the graph's
// calls and once more afterwards.
TEST_F(RootScanTest, TheScanCheckpointsAtItsOwnLogSizeAndTheConnectionGetsItsOwnBack) {
  write("a.txt", "one");
  write("b.txt", "two");
  // On a store in a file the scan's checkpoints stand in for the automatic
  // one, which the connection's threshold then shows as off.
  const std::string scans = "0";
  struct Case {
    const char* what;
    int checks_before_stop;
    std::vector<std::string> seen;
  };
  // -1 never stops. With 3, the checks numbered 0, 1 and 2 pass and the fourth stops the scan; the
  // run had been opened by then and is still finished, hence two samples. With 0 the first check
  // fails, so no run is opened and nothing is sampled.
  const Case cases[] = {
      {"a complete scan", -1, {scans, scans}},
      {"a scan stopped after its walk", 3, {scans, scans}},
      {"a scan stopped before it starts", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store().connection.execute("PRAGMA wal_autocheckpoint = 123"));
    ThresholdGraph graph(store());
    int checks = 0;
    const ScanOptions options{.max_depth = std::nullopt,
                              .keep_going = [&] { return c.checks_before_stop < 0 || checks++ < c.checks_before_stop; },
                              .graph = &graph};
    scan_root(store(), root_, options);
    EXPECT_EQ(graph.seen, c.seen);
    // Checked for stopped scans too: the connection gets its threshold back however the scan ends.
    EXPECT_EQ(graph.threshold(), "123");
  }
}

TEST_F(RootScanTest, OneUnwritableRowRollsBackItsBatchAndKeepsEveryRow) {
  write("a.txt", "one");
  write("b.txt", "two");
  ASSERT_EQ(scan().indexed, 2u);
  fs::remove(root_path() / "a.txt");
  write("c.txt", "three");
  write("poison.txt", "a row the store refuses");
  // Makes the database itself refuse one row, so the failure comes in the middle of a batch and
  // not from the file. Creating a trigger returns no rows, hence the empty result.
  ASSERT_EQ(rows("CREATE TRIGGER refuse_poison BEFORE INSERT ON files WHEN NEW.path LIKE '%poison%' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            Paths{});
  RecordingGraph graph;
  const auto stats = scan_root(store(), root_, {.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &graph});
  // c.txt is a good file but shares the batch with the refused row and is rolled back with it.
  EXPECT_EQ(stats.indexed, 0u);
  EXPECT_EQ(stats.unchanged, 1u);
  // b.txt, c.txt and poison.txt are considered; only b.txt was known and unchanged.
  EXPECT_EQ(stats.considered, 3u);
  EXPECT_EQ(stats.errors, 1u);
  EXPECT_EQ(stats.pruned, 0u);
  // a.txt is gone from the disk but keeps its row: after a failed batch the coverage counts as
  // incomplete and nothing is pruned.
  EXPECT_EQ(indexed_paths(), (Paths{"a.txt", "b.txt"}));
  EXPECT_TRUE(logged(kFileUpsertFailed));
  EXPECT_TRUE(logged(kIncompleteCoverage));
  ASSERT_FALSE(graph.calls.empty());
  EXPECT_EQ(graph.calls.front(), "start");
  EXPECT_EQ(graph.calls.back(), "finish 3 0 1 false");
}

// A name the store cannot hold is reported alone: its batch keeps the other
// files, and the prune still removes what was deleted.
TEST_F(RootScanTest, ANameThatIsNotUtf8IsSkippedAloneAndThePruneStillRuns) {
  write("gone.txt", "deleted before the next scan");
  ASSERT_EQ(scan().indexed, 1u);
  fs::remove(root_path() / "gone.txt");
  for (int i = 0; i < 31; ++i) write(fmt::format("f{:02}.txt", i), fmt::format("body {}", i));
  // The byte 0xe9 announces a longer UTF-8 sequence that the following dot does not continue, so
  // the name is not valid UTF-8. It is the 32nd file beside the 31 good ones.
  write("caf\xe9.txt", "a name that is not UTF-8");
  RecordingGraph graph;
  const ScanOptions options{.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &graph};
  const auto stats = scan_root(store(), root_, options);
  EXPECT_EQ(stats.considered, 32u);
  EXPECT_EQ(stats.indexed, 31u);
  EXPECT_EQ(stats.errors, 1u);
  EXPECT_EQ(stats.pruned, 1u);
  EXPECT_EQ(indexed_paths().size(), 31u);
  EXPECT_EQ(rows("SELECT count(*) FROM files_ext"), Paths{"31"});
  const auto lines = sink_->last_formatted();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            // Both texts must be on one line. Only the part before the odd byte is
                            // looked for, so the check does not depend on how that byte is
                            // printed.
                            return line.find(kFileUpsertFailed) != std::string::npos &&
                                   line.find("caf") != std::string::npos;
                          }),
            1);
  EXPECT_FALSE(logged(kIncompleteCoverage));
  // The run is complete in spite of its one error, which is why gone.txt could be pruned.
  EXPECT_EQ(graph.calls.back(), "finish 32 31 1 true");

  const auto again = scan();
  EXPECT_EQ(again.unchanged, 31u);
  // The name has no row to be recognised by, so each scan reports it again.
  EXPECT_EQ(again.errors, 1u);
  EXPECT_EQ(again.pruned, 0u);
  EXPECT_FALSE(logged(kIncompleteCoverage));
}

TEST_F(RootScanTest, GraphRunIsFinishedCompleteAfterAFlawlessScan) {
  write("a.txt", "one");
  write("b.txt", "two");
  RecordingGraph graph;
  const ScanOptions options{.max_depth = std::nullopt, .keep_going = [] { return true; }, .graph = &graph};
  scan_root(store(), root_, options);
  // One sync for each of the two files, both with the id from start_run, and the finish comes
  // last.
  EXPECT_EQ(graph.calls, (Paths{"start", "sync run=42", "sync run=42", "finish 2 2 0 true"}));
  graph.calls.clear();
  fs::remove(root_path() / "b.txt");
  scan_root(store(), root_, options);
  EXPECT_EQ(graph.calls, (Paths{"start", "sync run=42", "finish 1 0 0 true"}));
}

// Moves between scans, told from the content fingerprint.
TEST_F(RootScanTest, OfflineMovesAreInferredOnlyForAVanishedFileInAnotherFolder) {
  // The suffixes added below give the three files different contents, so each fingerprint belongs
  // to one file.
  const std::string kilobyte(1024, 'm');
  write("a/moved.txt", kilobyte);
  write("a/copied.txt", kilobyte + "c");
  write("a/renamed.txt", kilobyte + "r");
  ASSERT_EQ(scan().indexed, 3u);
  ASSERT_EQ(moves(), 0);

  fs::create_directories(root_path() / "b");
  fs::rename(root_path() / "a/moved.txt", root_path() / "b/moved.txt");
  // The copy leaves its source in place, so nothing has vanished and it is no move, although the
  // contents match.
  fs::copy_file(root_path() / "a/copied.txt", root_path() / "b/copied.txt");
  // Here the old name has vanished, but the new one is in the same folder, which rules it out as a
  // move.
  fs::rename(root_path() / "a/renamed.txt", root_path() / "a/renamed-again.txt");
  scan();
  EXPECT_EQ(rows("SELECT src, dst, ext, source FROM observed_moves"),
            Paths{(root_path() / "a/moved.txt").native() + "|" + (root_path() / "b/moved.txt").native() +
                  "|txt|reconciler_fingerprint"});
}

// A vanished file's contents held by another file that stays too: which of
// the two moved is unknown, so neither is taken for a move; with the twin
// gone as well, the one left is.
TEST_F(RootScanTest, AMoveNeedsTheOnlyOtherRowWithItsContents) {
  const std::string kilobyte(1024, 't');
  write("a/moved.txt", kilobyte);
  write("c/twin.txt", kilobyte);
  write("c/other.txt", kilobyte + "o");
  ASSERT_EQ(scan().indexed, 3u);

  fs::create_directories(root_path() / "b");
  fs::rename(root_path() / "a/moved.txt", root_path() / "b/moved.txt");
  scan();
  // c/twin.txt has the same contents as the vanished file, so the match is ambiguous and nothing
  // is recorded.
  EXPECT_EQ(moves(), 0);

  fs::rename(root_path() / "c/other.txt", root_path() / "b/other.txt");
  // No other row shares the contents of other.txt, so its move is clear. The result holds this
  // pair alone: the earlier ambiguous move is not made up for later.
  scan();
  EXPECT_EQ(rows("SELECT src, dst FROM observed_moves"),
            Paths{(root_path() / "c/other.txt").native() + "|" + (root_path() / "b/other.txt").native()});
}

TEST_F(RootScanTest, FilesTooLargeToHashAreNeverMovesOfEachOther) {
  // 65 MiB, or 68,157,440 bytes. resize_file extends the file without writing data, so the size
  // costs little time or disk space.
  constexpr std::uint64_t kLarge = 65ull << 20;
  write("a/big.bin.txt", "");
  fs::resize_file(root_path() / "a/big.bin.txt", kLarge);
  ASSERT_EQ(scan().indexed, 1u);
  fs::remove(root_path() / "a/big.bin.txt");
  write("b/other.txt", "");
  fs::resize_file(root_path() / "b/other.txt", kLarge);
  scan();
  // Both files have the same size and read as nothing but zeros, and one vanished as the other
  // appeared, yet equality that was never hashed proves no move.
  EXPECT_EQ(moves(), 0);
}

// The walk error of a folder the scanning user cannot read. CI runs as root,
// who reads every folder, so there the scan runs in a child as nobody.
constexpr const char* kChildDb = "TARVO_TEST_SCAN_CHILD_DB";
// The child process shares no memory with the test, so it learns the database, the root folder and
// the root id from environment variables.
constexpr const char* kChildRoot = "TARVO_TEST_SCAN_CHILD_ROOT";
constexpr const char* kChildRootId = "TARVO_TEST_SCAN_CHILD_ROOT_ID";

std::vector<std::string> as_nobody(std::vector<std::string> command) {
  // Supplementary groups are cleared as well; groups kept from root could still open what the user
  // id alone may not.
  std::vector<std::string> args{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// True only if the command started and exited cleanly; a command that could not be started counts
// as a failure like any other.
bool run_as_nobody(std::vector<std::string> command) {
  tarvo::testing::ChildProcess child(as_nobody(std::move(command)));
  if (!child.started()) return false;
  child.close_input();
  const auto status = child.wait();
  return status && tarvo::testing::exited_cleanly(*status);
}

// Runs `child` of RootScanChild as nobody on this test's store and root,
// and opens the store again once it has ended.
void RootScanTest::scan_in_child_as_nobody(const char* child_test) {
    // The store is closed while another process writes to it and is opened again at the end, so
    // later checks read what the child left.
    close();
    for (const auto& path : {dir_.path(), root_path()}) fs::permissions(path, fs::perms(0755));
    // The folder has to be writable and not just the database, because SQLite creates its log or
    // journal files beside it.
    fs::permissions(db_path().parent_path(), fs::perms(0777));
    fs::permissions(db_path(), fs::perms(0666));
    // The variables are set in this process for the child to inherit and last only until this
    // function returns.
    tarvo::testing::ScopedEnv db(kChildDb, db_path().native());
    tarvo::testing::ScopedEnv root(kChildRoot, root_path().native());
    tarvo::testing::ScopedEnv id(kChildRootId, std::to_string(root_.id));
    // The link leads to the running test program, so the child is the same build started with a
    // filter for one test.
    fs::path program = fs::read_symlink("/proc/self/exe");
    if (!run_as_nobody({"/usr/bin/test", "-x", program.native()})) {
      // A checkout in a folder only root may enter: nobody runs a copy.
      const fs::path copy = dir_ / "scan-child";
      // The copy goes into the temporary folder, which was opened to other users above.
      fs::copy_file(program, copy);
      fs::permissions(copy, fs::perms(0755));
      program = copy;
    }
    tarvo::testing::ChildProcess child(
        as_nobody({program.native(), fmt::format("--gtest_filter=RootScanChild.{}", child_test)}));
    ASSERT_TRUE(child.started());
    child.close_input();
    const auto status = child.wait();
    ASSERT_TRUE(status);
    // The child's own expectations reach this process only through its exit status.
    EXPECT_TRUE(tarvo::testing::exited_cleanly(*status));
    open();
}

TEST_F(RootScanTest, UnreadableSubfolderKeepsEveryRow) {
  write("a.txt", "one");
  write("b.txt", "two");
  write("locked/c.txt", "three");
  ASSERT_EQ(scan().indexed, 3u);
  fs::remove(root_path() / "b.txt");
  // With no permission bits left the folder can be neither listed nor entered, except by root.
  ASSERT_EQ(::chmod((root_path() / "locked").c_str(), 0), 0);

  if (::geteuid() != 0) {
    const auto stats = scan();
    EXPECT_EQ(stats.errors, 1u);
    EXPECT_EQ(stats.pruned, 0u);
    EXPECT_TRUE(logged(kIncompleteCoverage));
  } else {
    scan_in_child_as_nobody("ScanAsNobody");
  }
  // b.txt is really deleted, yet it stays: the scan cannot tell what it missed, so it removes
  // nothing.
  EXPECT_EQ(indexed_paths(), (Paths{"a.txt", "b.txt", "locked/c.txt"}));
  const ScanCoverage coverage = recorded_scan_coverage(store().connection, root_.id);
  EXPECT_TRUE(coverage.indexed_whole) << "a folder left out does not make the index a partial one";
  EXPECT_EQ(coverage.left_out.of(LeftOutReason::kFolderUnreadable).count, 1u);
  EXPECT_EQ(coverage.left_out.of(LeftOutReason::kFolderUnreadable).examples,
            std::vector<std::string>{(root_path() / "locked").string()});
  // Gives the permissions back, since an ordinary user could not clear out the temporary folder
  // otherwise.
  ASSERT_EQ(::chmod((root_path() / "locked").c_str(), 0755), 0);
}

// A first index the store stopped taking part way (SQLite full: the page
// count capped) is not recorded whole, and the next scan that goes through
// records it so; each scan records what it left out and why, naming the
// first paths: a name that is not UTF-8, a file too large to read (also when
// a later scan finds it unchanged). The stopped scan names the disk's fault.
TEST_F(RootScanTest, RecordsAFirstIndexStoppedPartWayAndWhatTheScanLeftOut) {
  // 800,000 bytes of text in all, far more than the few spare pages allowed below can take.
  for (int i = 0; i < 40; ++i) write(fmt::format("doc{}.txt", i), std::string(20000, static_cast<char>('a' + i % 26)));
  const fs::path latin1 = root_path() / std::string("caf\xe9.txt");
  std::ofstream(latin1) << "a name that is not UTF-8";
  const fs::path huge = root_path() / "huge.txt";
  std::ofstream(huge).close();
  // One byte over the limit, the smallest size that is too large to read.
  fs::resize_file(huge, kExtractionLimit + 1);
  const std::int64_t pages = std::stoll(rows("PRAGMA page_count").front());
  // The cap is set from the present size plus 8 pages, so the scan can begin to write and then
  // meets a full database.
  ASSERT_TRUE(store().connection.execute(fmt::format("PRAGMA max_page_count={}", pages + 8)));
  const ScanStats stopped = scan();
  EXPECT_GT(stopped.errors, 0u);
  EXPECT_EQ(stopped.storage_fault, store::StorageFault::kFull) << "the scan tells its cause";
  EXPECT_FALSE(recorded_scan_coverage(store().connection, root_.id).indexed_whole);

  // Lifts the cap again, so the same files can now be stored.
  ASSERT_TRUE(store().connection.execute("PRAGMA max_page_count=1073741823"));
  // The second pass reads no file anew, so the reasons for leaving files out must survive a scan
  // in which everything is unchanged.
  for (const char* pass : {"the scan that goes through", "a scan that finds every file unchanged"}) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(scan().storage_fault, std::nullopt);
    const ScanCoverage coverage = recorded_scan_coverage(store().connection, root_.id);
    EXPECT_TRUE(coverage.indexed_whole);
    EXPECT_EQ(coverage.left_out.of(LeftOutReason::kNameNotUtf8).count, 1u);
    EXPECT_EQ(coverage.left_out.of(LeftOutReason::kNameNotUtf8).examples,
              std::vector<std::string>{store::path_display(latin1)});
    EXPECT_EQ(coverage.left_out.of(LeftOutReason::kContentsTooLarge).count, 1u);
    EXPECT_EQ(coverage.left_out.of(LeftOutReason::kContentsTooLarge).examples, std::vector<std::string>{huge.string()});
    EXPECT_EQ(coverage.left_out.of(LeftOutReason::kFolderUnreadable).count, 0u);
  }
  // The 40 documents and huge.txt. The large file has a row though its contents were not read; the
  // name that is not UTF-8 has none.
  EXPECT_EQ(indexed_paths().size(), 41u);
}

// Every file the index holds less of than its contents is counted once, by
// why, whether the scan meets it changed or unchanged: a file the scanning
// user cannot read, a document that does not read as its type, one too large
// to read. A file of a type that is not indexed is counted with the skipped
// types, never here.
TEST_F(RootScanTest, CountsEachFileLeftOutOnceByWhy) {
  write("fine.txt", "readable text");
  write("secret.txt", "nobody may read this");
  // Begins like a zip archive and then breaks off, whereas the workbook below is 64 zero bytes
  // with no such beginning; both count as unreadable documents.
  write("broken.docx", "PK\x03\x04 not the rest of a package");
  write("broken.xlsx", std::string(64, '\0'));
  write("main.c", "int main(void) { return 0; }");
  const fs::path huge = root_path() / "huge.txt";
  std::ofstream(huge).close();
  fs::resize_file(huge, kExtractionLimit + 1);
  ASSERT_EQ(::chmod((root_path() / "secret.txt").c_str(), 0), 0);

  for (const char* pass : {"the first scan", "a scan that finds every file unchanged"}) {
    SCOPED_TRACE(pass);
    if (::geteuid() != 0) {
      scan();
    } else {
      // Root would read secret.txt in spite of its permissions, so the scan is left to a user who
      // cannot.
      scan_in_child_as_nobody("ScanOnlyAsNobody");
    }
    const ScanCoverage coverage = recorded_scan_coverage(store().connection, root_.id);
    const auto examples = [&](LeftOutReason reason) {
      Paths named = coverage.left_out.of(reason).examples;
      // Sorted so that the comparison does not depend on the order in which the walk met the
      // files.
      std::sort(named.begin(), named.end());
      return named;
    };
    EXPECT_EQ(examples(LeftOutReason::kFileUnreadable), Paths{(root_path() / "secret.txt").string()});
    EXPECT_EQ(examples(LeftOutReason::kDocumentUnreadable),
              (Paths{(root_path() / "broken.docx").string(), (root_path() / "broken.xlsx").string()}));
    EXPECT_EQ(examples(LeftOutReason::kContentsTooLarge), Paths{huge.string()});
    std::uint64_t counted = 0;
    for (const LeftOutKind& kind : coverage.left_out.kinds) counted += kind.count;
    // secret.txt, the two broken documents and huge.txt. fine.txt was read, and main.c appears
    // only among the skipped types.
    EXPECT_EQ(counted, 4u) << "each file once";
    EXPECT_EQ(recorded_skipped_types(store().connection, root_.id), (SkippedTypes{{"c", 1}}));
  }
  // Changing permissions leaves size and modification time alone, so a comparison of those two
  // would pass the file over as unchanged.
  ASSERT_EQ(::chmod((root_path() / "secret.txt").c_str(), 0644), 0);
  scan();
  EXPECT_EQ(recorded_scan_coverage(store().connection, root_.id).left_out.of(LeftOutReason::kFileUnreadable).count, 0u)
      << "a file made readable is read again though its time stayed";
  // Shows that the text itself arrived in the index, not just that the reason was cleared.
  EXPECT_EQ(rows("SELECT count(*) FROM files_ext WHERE body LIKE '%nobody may read%'"), Paths{"1"});
}

// Runs only inside CountsEachFileLeftOutOnceByWhy.
TEST(RootScanChild, ScanOnlyAsNobody) {
  const char* db = std::getenv(kChildDb);
  // An ordinary run of the test program reaches this test too, without the variables, and must not
  // count it as a failure.
  if (!db) GTEST_SKIP() << "runs as the child of RootScanTest.CountsEachFileLeftOutOnceByWhy";
  auto store = store::open_store_at(db);
  ASSERT_TRUE(store) << store.error().message();
  // Id and path are all it takes to name the root; the rest of the work goes through the store
  // opened above.
  const auto stats = scan_root(*store, {std::atoll(std::getenv(kChildRootId)), std::getenv(kChildRoot)}, {});
  EXPECT_FALSE(stats.cancelled);
}

// Runs only inside the child above.
TEST(RootScanChild, ScanAsNobody) {
  const char* db = std::getenv(kChildDb);
  if (!db) GTEST_SKIP() << "runs as the child of RootScanTest.UnreadableSubfolderKeepsEveryRow";
  auto store = store::open_store_at(db);
  ASSERT_TRUE(store) << store.error().message();
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  // The child has a logger of its own, so the parent's sink would never see these lines.
  file_watch_log()->sinks().push_back(sink);
  const auto stats = scan_root(*store, {std::atoll(std::getenv(kChildRootId)), std::getenv(kChildRoot)}, {});
  // Checked here because totals and log lines exist only in this process; the parent sees the exit
  // status and the database.
  EXPECT_EQ(stats.errors, 1u);
  EXPECT_EQ(stats.pruned, 0u);
  const auto lines = sink->last_formatted();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(kIncompleteCoverage) != std::string::npos;
  }));
}

}  // namespace
}  // namespace tarvo::file_watch
