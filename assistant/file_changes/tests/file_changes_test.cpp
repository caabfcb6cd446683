// File changes on real folders and a real store: locked targets, private
// new files, replaced files that keep their owner, mode and ACL, batches
// refused before anything is written, partial failures reported exactly,
// and the one audit row of each batch.

#include "assistant/file_changes/file_changes_apply.hpp"
#include "assistant/file_changes/new_file_access.hpp"
#include "assistant/file_changes/patch_target.hpp"
#include "assistant/file_changes/planned_change.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::testing::read_file;

// Locks, in-place writes and whole batches of file changes run here against real files, and the
// outcome is read back from the disk as well as from the returned JSON. The first tests call the
// locking, restoring and folder-sharing functions directly on a temporary folder. The later ones
// use a fixture that registers such a folder as a workspace root, build a list of changes, pass it
// to file_changes_apply and then compare files, report and audit log. The small helpers supply
// text, mode, owner, ACL and leftover staged files for those comparisons.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The umask as the kernel reports it, read here on its own so the check
// does not lean on the code under test.
mode_t umask_from_status() {
  // umask() can only report the mask by replacing it, so the value is taken from the status file
  // instead.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The label is six characters long; stoul skips the blank after it and reads base 8, so "0022"
    // becomes 022, which is 18 in decimal.
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  ADD_FAILURE() << "no Umask line in /proc/self/status";
  // Reached only after the failure is recorded; it just gives the caller a usable value.
  return 022;
}

// The word struct is needed here because the function stat hides the type of the same name.
struct stat status_of(const fs::path& path) {
  struct stat info {};
  // ASSERT cannot be used in a function that returns a value, so a failed call is recorded and the
  // zeroed struct is returned.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

std::string acl_text(const fs::path& path) {
  acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  char* text = acl != nullptr ? ::acl_to_text(acl, nullptr) : nullptr;
  // Copied out before the library's buffer is freed. A failure gives an empty text, so a caller
  // comparing two results must also check that they hold something.
  std::string out = text != nullptr ? text : "";
  ::acl_free(text);
  ::acl_free(acl);
  return out;
}

bool staged_files_left(const fs::path& folder) {
  // Looks at this folder only, not below it, which suits staged files because they are created
  // next to their target.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".tarvo-patch-")) return true;
  }
  return false;
}

TEST(PatchTargetLock, EachTargetLocksOrIsRefused) {
  tarvo::testing::TempDir dir;
  write(dir / "file.txt", "contents");
  write(dir / "empty.txt", "");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file.txt", dir / "link.txt");
  struct Case {
    const char* name;
    // Nothing here means the current text is not checked; an empty string means the file is
    // expected to be empty.
    std::optional<std::string> expected;
    std::string outcome;  // the backup, "absent", or the error text
  };
  // "contentz" has the same length as the real text and "content" is its beginning, so neither a
  // length check nor a prefix check would refuse both. A missing file is an ordinary outcome when
  // no text is expected, and a conflict when one is. The link is refused although it points to a
  // regular file.
  const Case cases[] = {
      {"file.txt", std::nullopt, "contents"},
      {"file.txt", "contents", "contents"},
      {"empty.txt", "", ""},
      {"missing.txt", std::nullopt, "absent"},
      {"missing.txt", "x",
       "patch_conflict: cannot exclusively open existing target: No such file or directory (os error 2)"},
      {"file.txt", "contentz", "patch_conflict: file changed after edits were prepared"},
      {"file.txt", "content", "patch_conflict: file changed after edits were prepared"},
      {"folder", std::nullopt, "patch target is not a regular file"},
      {"link.txt", std::nullopt, "patch target is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " expecting " + c.expected.value_or("nothing"));
    // A view into the row's own string, which outlives the call.
    std::optional<std::string_view> expected;
    if (c.expected) expected = *c.expected;
    // Declared inside the loop so that each lock is dropped before the next row opens the same
    // file again.
    auto locked = lock_and_backup_patch_target(dir / c.name, expected);
    // Two layers are peeled off in order: an error, then a missing file, then the backup of a
    // locked one.
    const std::string outcome = !locked ? locked.error() : !*locked ? "absent" : (*locked)->original_bytes;
    EXPECT_EQ(outcome, c.outcome);
  }
  EXPECT_EQ(read_file(dir / "file.txt"), "contents") << "no lock changes the file";
  // An error never leaves the file locked.
  EXPECT_TRUE(lock_and_backup_patch_target(dir / "file.txt", std::nullopt));
}

TEST(PatchTargetLock, AnotherProcessHoldingTheLockIsAConflict) {
  tarvo::testing::TempDir dir;
  write(dir / "held.txt", "held");
  // The shell starts only once flock holds the lock, so its "r" proves that the file is locked.
  // `read x` then keeps the child, and with it the lock, alive.
  tarvo::testing::ChildProcess holder(
      {"/usr/bin/flock", "-x", (dir / "held.txt").string(), "/bin/sh", "-c", "echo r; read x"});
  char ready = 0;
  ASSERT_TRUE(holder.read_exact(&ready, 1));
  auto locked = lock_and_backup_patch_target(dir / "held.txt", std::nullopt);
  ASSERT_FALSE(locked);
  // Error 11 is EAGAIN: the attempt does not wait for the other process but reports the conflict
  // at once.
  EXPECT_EQ(locked.error(),
            "patch_conflict: cannot exclusively open existing target: Resource temporarily unavailable (os error 11)");
}

TEST(PatchTargetLock, InPlaceWritesLeaveExactlyTheNewLength) {
  tarvo::testing::TempDir dir;
  // The original is 18 bytes long. "short" needs the file cut to 5, the second text needs it to
  // grow, and the empty one must leave 0 bytes rather than the old text.
  for (const std::string next : {"short", "a much longer text than before", ""}) {
    SCOPED_TRACE(next);
    write(dir / "f.txt", "the original bytes");
    auto locked = lock_and_backup_patch_target(dir / "f.txt", std::nullopt);
    // The first test rules out an error, the second a missing file; only then may **locked be
    // used.
    ASSERT_TRUE(locked && *locked);
    ASSERT_TRUE(restore_patch_target_bytes(**locked, next));
    EXPECT_EQ(read_file(dir / "f.txt"), next);
  }
}

// The file-size limit makes the kernel refuse a write past it (EFBIG), a
// real failure of the in-place write; the smaller backup still fits.
TEST(PatchTargetLock, AFailedInPlaceWritePutsTheOriginalBytesBack) {
  tarvo::testing::TempDir dir;
  write(dir / "f.txt", "the original bytes");
  auto locked = lock_and_backup_patch_target(dir / "f.txt", std::nullopt);
  ASSERT_TRUE(locked && *locked);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG instead.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. 4096 lies
  // between the 18-byte backup and the 8192 bytes to be written, so the first 4096 can reach the
  // file before the error, and the restore has to remove them.
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is kept and checked only after the limit and the signal handler are back, because a
  // failed ASSERT would return early and leave both changed for the rest of the process.
  auto written = restore_patch_target_bytes(**locked, std::string(8192, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "patch_write_failed_restored: File too large (os error 27); original bytes restored under exclusive handle");
  EXPECT_EQ(read_file(dir / "f.txt"), "the original bytes");
}

// A folder shares its files when one of them is readable by its group or by
// others; staged files, folders and links do not count.
TEST(NewFileAccess, AFolderSharesFilesWhenAnotherFileIsReadableByOthers) {
  struct Case {
    const char* name;
    mode_t mode;
    bool shared;
  };
  // Any read bit for group or others is enough: 0640 has 040 and 0604 has 004, while 0600 has
  // neither. The last row has both bits and is passed over for its name alone.
  const Case cases[] = {{"private.txt", 0600, false}, {"group.txt", 0640, true}, {"world.txt", 0604, true},
                        {".tarvo-patch-abc123.md", 0644, false}};
  for (const Case& test : cases) {
    tarvo::testing::TempDir dir;
    // This folder is readable by others in every row, so the 0600 row would come out as shared if
    // folders counted.
    fs::create_directory(dir / "sub");
    ASSERT_EQ(::chmod((dir / "sub").c_str(), 0755), 0);
    std::ofstream(dir / test.name) << "x";
    // Set explicitly, because the mode of a newly written file depends on the umask of the test
    // run.
    ASSERT_EQ(::chmod((dir / test.name).c_str(), test.mode), 0);
    EXPECT_EQ(folder_shares_files(dir.path()), test.shared) << test.name;
  }
}

// Gives each test a store connection and a folder registered as a workspace root. root_ is taken
// from dir_ in SetUp, after the base class has set itself up, and the tests build their paths from
// it.
class FileChangesTest : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    // The resolved path is used because the tests compare reported paths as exact strings, which a
    // link in the temporary path could otherwise upset.
    root_ = fs::canonical(dir_.path());
    // A failed ASSERT inside a helper leaves only that helper; this wrapper stops SetUp as well.
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
  }
  std::int64_t audit_rows() {
    auto statement = connection().prepare("SELECT count(*) FROM audit_log WHERE kind = 'file_mutation'");
    // -1 equals no count a test expects, so a failed query cannot pass for an empty log.
    return statement && statement->step_row() ? statement->column_int64(0) : -1;
  }
  std::string last_audit_detail() {
    // Takes the newest row of any kind. An empty result makes json::parse throw in the tests, so a
    // missing row does not go unnoticed.
    auto statement = connection().prepare("SELECT detail_json FROM audit_log ORDER BY id DESC LIMIT 1");
    return statement && statement->step_row() ? statement->column_text(0).value_or("") : "";
  }

  tarvo::testing::TempDir dir_;
  fs::path root_;
};

TEST_F(FileChangesTest, AnAddAndAnUpdateApplyWithOneAuditRow) {
  write(root_ / "old.txt", "old text\n");
  ASSERT_EQ(::chmod((root_ / "old.txt").c_str(), 0640), 0);
  // Gives one extra user read access. With such an entry the group bits of the mode show the mask,
  // r-- here, so the mode still reads 0640 while the ACL holds more than the mode can express.
  acl_t acl = ::acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  ASSERT_EQ(::acl_set_file((root_ / "old.txt").c_str(), ACL_TYPE_ACCESS, acl), 0);
  ::acl_free(acl);
  // Root may give the file away; the replacement must then keep that owner.
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((root_ / "old.txt").c_str(), 65534, 65534), 0);
  }
  // Taken after the mode, the ACL and the owner are all set, since this is the state the update
  // has to preserve.
  const struct stat before = status_of(root_ / "old.txt");
  const std::string acl_before = acl_text(root_ / "old.txt");

  std::vector<FileChange> changes;
  changes.push_back(AddChange{root_ / "new.md", "# New\n", false});
  // Carries the text the file is expected to hold, the text to put there and the number of edits,
  // which comes back as edits_applied.
  changes.push_back(UpdateChange{root_ / "old.txt", "old text\n", "new text\n", 1});
  auto applied = file_changes_apply(connection(), std::move(changes));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["status"], "applied");
  EXPECT_EQ((*applied)["count"], 2);
  EXPECT_EQ((*applied)["audit_recorded"], true);
  EXPECT_FALSE(applied->contains("audit_warning"));
  const json& added = (*applied)["changes"][0];
  // The new file gets the mode the umask gives; old.txt is shared with its
  // group, so a file left private is worth the warning.
  const mode_t mode = 0666 & ~umask_from_status();
  // With umask 022 the mode is 0666 & ~022 = 0644, and 0644 & 077 = 044, so others can read the
  // file and no warning is due. With umask 077 it is 0600, nothing is left under 077, and the file
  // counts as private.
  const bool left_private = (mode & 077) == 0;
  EXPECT_EQ(added["access_policy"], left_private ? "private_current_user" : "user_umask");
  EXPECT_EQ(added["access_warning"], left_private ? json(std::string(kPrivateAccessWarning)) : json(nullptr));
  EXPECT_EQ(added["overwrote_existing"], false);
  EXPECT_EQ(added["indexed"], true);
  // "new text\n" is eight characters and a line feed, hence 9 bytes. The whole object is compared,
  // so an extra field would fail too.
  EXPECT_EQ((*applied)["changes"][1], json({{"op", "update"}, {"path", (root_ / "old.txt").string()},
                                           {"bytes", 9}, {"edits_applied", 1}}));

  EXPECT_EQ(read_file(root_ / "new.md"), "# New\n");
  EXPECT_EQ(status_of(root_ / "new.md").st_mode & 07777, mode);
  EXPECT_EQ(status_of(root_ / "new.md").st_uid, ::geteuid());
  EXPECT_EQ(read_file(root_ / "old.txt"), "new text\n");
  const struct stat after = status_of(root_ / "old.txt");
  // The mask 07777 takes in the set-id and sticky bits as well as the permissions, and leaves out
  // the file type.
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(after.st_uid, owner);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(acl_text(root_ / "old.txt"), acl_before);
  // Without this the comparison above would also hold if both ACL reads had failed and given empty
  // texts.
  EXPECT_NE(acl_before.find("mask::r--"), std::string::npos) << acl_before;

  EXPECT_EQ(audit_rows(), 1);
  const json detail = json::parse(last_audit_detail());
  EXPECT_EQ(detail["source"], "assistant_chat");
  EXPECT_EQ(detail["count"], 2);
  // The audit row must list the same changes the caller was told about, field for field.
  EXPECT_EQ(detail["changes"], (*applied)["changes"]);
  EXPECT_FALSE(staged_files_left(root_));
}

// Putting a new file in place of old.txt would leave alias.txt on the old inode with the old text.
// The same inode number, and the new text read through the other name, show that the bytes were
// written into the shared file.
TEST_F(FileChangesTest, AFileWithASecondLinkIsWrittenInPlaceAndStaysOneFile) {
  write(root_ / "old.txt", "old\n");
  fs::create_hard_link(root_ / "old.txt", root_ / "alias.txt");
  const ino_t inode = status_of(root_ / "old.txt").st_ino;
  std::vector<FileChange> changes;
  changes.push_back(UpdateChange{root_ / "old.txt", "old\n", "new\n", 1});
  auto applied = file_changes_apply(connection(), std::move(changes));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(read_file(root_ / "alias.txt"), "new\n");
  EXPECT_EQ(status_of(root_ / "old.txt").st_ino, inode);
  EXPECT_FALSE(staged_files_left(root_));
}

// The lock function refuses a link when given one, yet an update through a link has to succeed.
// The report keeps the path the caller used, the link stays a link, and the new text lands in the
// file it points to.
TEST_F(FileChangesTest, AnUpdateThroughALinkWritesItsTargetAndKeepsTheLink) {
  write(root_ / "real.txt", "old\n");
  fs::create_symlink(root_ / "real.txt", root_ / "link.txt");
  std::vector<FileChange> changes;
  changes.push_back(UpdateChange{root_ / "link.txt", "old\n", "new\n", 1});
  auto applied = file_changes_apply(connection(), std::move(changes));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["changes"][0]["path"], (root_ / "link.txt").string());
  EXPECT_TRUE(fs::is_symlink(root_ / "link.txt"));
  EXPECT_EQ(read_file(root_ / "real.txt"), "new\n");
}

TEST_F(FileChangesTest, AnOverwritingAddKeepsTheExistingFilesAccess) {
  write(root_ / "page.md", "old");
  // 0664 differs both from the 0600 of a staged file and from the 0644 a common umask of 022
  // gives, so finding it afterwards shows that it was carried over.
  ASSERT_EQ(::chmod((root_ / "page.md").c_str(), 0664), 0);
  std::vector<FileChange> changes;
  // The last field allows an existing file to be replaced, which is also what turns
  // overwrote_existing true in the report.
  changes.push_back(AddChange{root_ / "page.md", "new", true});
  auto applied = file_changes_apply(connection(), std::move(changes));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["changes"][0]["access_policy"], "preserved_existing");
  EXPECT_EQ((*applied)["changes"][0]["access_warning"], nullptr);
  EXPECT_EQ((*applied)["changes"][0]["overwrote_existing"], true);
  EXPECT_EQ(read_file(root_ / "page.md"), "new");
  EXPECT_EQ(status_of(root_ / "page.md").st_mode & 07777, 0664u);
}

TEST_F(FileChangesTest, AChangeThatFailsMidBatchKeepsTheOnesBeforeIt) {
  write(root_ / "locked.txt", "fixed\n");
  ASSERT_EQ(::chmod((root_ / "locked.txt").c_str(), 0444), 0);
  std::vector<FileChange> changes;
  changes.push_back(AddChange{root_ / "one.md", "1", false});
  changes.push_back(AddChange{root_ / "two.md", "2", false});
  // This is the change at index 2, counting from 0: two are complete before it, and the one after
  // it must never start.
  changes.push_back(UpdateChange{root_ / "locked.txt", "fixed\n", "changed\n", 1});
  changes.push_back(AddChange{root_ / "three.md", "3", false});
  auto applied = file_changes_apply(connection(), std::move(changes));
  ASSERT_FALSE(applied);
  const std::string& text = applied.error();
  // The error is a fixed head, a JSON report and a fixed tail. Both fixed parts are checked first,
  // so that the lengths used to cut out the JSON are known to fit.
  const std::string head =
      "change #2 failed mid-apply: patch target is read-only: " + (root_ / "locked.txt").string() + ". ";
  ASSERT_TRUE(text.starts_with(head)) << text;
  const std::string tail =
      ". Completed changes were retained; the failed target may be partially modified. Inspect before repair; do not "
      "replay completed operations";
  ASSERT_TRUE(text.ends_with(tail)) << text;
  const json partial = json::parse(text.substr(head.size(), text.size() - head.size() - tail.size()));
  EXPECT_EQ(partial["status"], "partial_failure");
  EXPECT_EQ(partial["failed_index"], 2);
  EXPECT_EQ(partial["completed_count"], 2);
  EXPECT_EQ(partial["completed_changes"].size(), 2u);
  EXPECT_EQ(partial["failed_paths"], json::array({(root_ / "locked.txt").string()}));
  // A failed update cannot promise that its target is untouched, so the report says "unknown" even
  // though this file turns out to be unchanged.
  EXPECT_EQ(partial["failed_outcome"], "unknown");
  EXPECT_EQ(partial["rollback_performed"], false);
  EXPECT_EQ(read_file(root_ / "one.md"), "1");
  EXPECT_EQ(read_file(root_ / "two.md"), "2");
  EXPECT_EQ(read_file(root_ / "locked.txt"), "fixed\n");
  EXPECT_FALSE(fs::exists(root_ / "three.md"));
  EXPECT_EQ(audit_rows(), 1);
  // A partly applied batch still gets its one audit row, which holds the same report the caller
  // receives.
  EXPECT_EQ(json::parse(last_audit_detail())["partial_failure"], partial);
  EXPECT_FALSE(staged_files_left(root_));
}

TEST_F(FileChangesTest, ACreateTheWriterRefusedIsReportedAsNotCreated) {
  std::vector<FileChange> changes;
  changes.push_back(AddChange{root_ / "one.md", "1", false});
  // The two line feeds hold no data to put in a workbook, and the refusal comes only when this
  // change is applied. By then one.md is written and stays.
  changes.push_back(AddChange{root_ / "empty.xlsx", "\n\n", false});
  auto applied = file_changes_apply(connection(), std::move(changes));
  ASSERT_FALSE(applied);
  const std::string& text = applied.error();
  EXPECT_TRUE(text.starts_with("change #1 failed mid-apply: ")) << text;
  EXPECT_TRUE(text.ends_with(". Completed changes were retained; the failed target was not created. Do not replay "
                             "completed operations"))
      << text;
  // An add that replaces nothing and is refused leaves no file behind, so the outcome is definite
  // here, unlike that of a failed update.
  EXPECT_EQ(json::parse(last_audit_detail())["partial_failure"]["failed_outcome"], "not_created");
  EXPECT_FALSE(fs::exists(root_ / "empty.xlsx"));
  EXPECT_EQ(read_file(root_ / "one.md"), "1");
  EXPECT_FALSE(staged_files_left(root_));
}

TEST_F(FileChangesTest, BatchesThatCannotApplyAreRefusedBeforeAnyWrite) {
  write(root_ / "a.txt", "a");
  write(root_ / "plain", "a file");
  fs::create_directory(root_ / "folder");
  // Puts a valid add at the front of every batch. If checking and writing were mixed, first.md
  // would exist by the time the bad change was found.
  const auto batch = [&](std::vector<FileChange> changes) {
    changes.insert(changes.begin(), AddChange{root_ / "first.md", "first", false});
    return changes;
  };
  struct Case {
    const char* what;
    std::vector<FileChange> changes;
    std::string error;
  };
  // The second row names no duplicate itself: its move starts from first.md, the file the helper's
  // add creates. The last row asks for a file inside "plain", which is a regular file and cannot
  // hold one.
  const Case cases[] = {
      {"one file named twice",
       batch({UpdateChange{root_ / "a.txt", "a", "b", 1}, DeleteChange{root_ / "a.txt"}}),
       "conflicting patch target: " + (root_ / "a.txt").string() +
           ". Combine changes to this file into one operation or use separate tool calls."},
      {"a move of a file another change adds",
       batch({MoveChange{root_ / "first.md", root_ / "moved.md", false}}),
       "conflicting patch target: " + (root_ / "first.md").string() +
           ". Combine changes to this file into one operation or use separate tool calls."},
      {"an update of a folder", batch({UpdateChange{root_ / "folder", "", "x", 1}}),
       "patch target is not a regular file: " + (root_ / "folder").string()},
      {"an add below a regular file", batch({AddChange{root_ / "plain" / "inner.md", "x", false}}),
       "cannot inspect patch target " + (root_ / "plain" / "inner.md").string() + ": ancestor is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows are const, so the list is copied here and the original stays as written.
    auto applied = file_changes_apply(connection(), c.changes);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), c.error);
    EXPECT_FALSE(fs::exists(root_ / "first.md"));
  }
  EXPECT_EQ(read_file(root_ / "a.txt"), "a");
  EXPECT_EQ(audit_rows(), 0) << "a refused batch writes no audit row";
}

TEST_F(FileChangesTest, ARefusedAuditInsertLeavesTheBatchAppliedWithAWarning) {
  // A temporary trigger exists only on the connection that creates it, so the batch has to run on
  // this same one. It aborts every insert into audit_log with a known text, while the file change
  // itself goes ahead.
  ASSERT_TRUE(connection().execute(
      "CREATE TEMP TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END"));
  std::vector<FileChange> changes;
  changes.push_back(AddChange{root_ / "kept.md", "kept", false});
  auto applied = file_changes_apply(connection(), std::move(changes));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["status"], "applied");
  EXPECT_EQ((*applied)["audit_recorded"], false);
  const std::string warning = (*applied)["audit_warning"];
  EXPECT_TRUE(warning.starts_with("All listed changes were applied, but the audit event could not be recorded: "))
      << warning;
  // The database's own reason must reach the caller inside the warning, not just the fact that
  // recording failed.
  EXPECT_NE(warning.find("audit refused"), std::string::npos) << warning;
  EXPECT_TRUE(warning.ends_with(". Do not replay these completed operations.")) << warning;
  EXPECT_EQ(read_file(root_ / "kept.md"), "kept");
}

TEST_F(FileChangesTest, MovesAndDeletes) {
  write(root_ / "a.txt", "a");
  write(root_ / "b.txt", "b");
  write(root_ / "gone.txt", "gone");
  std::vector<FileChange> refused;
  // b.txt exists and overwriting is not allowed. The refusal must leave both files alone, as the
  // second batch moves the same a.txt.
  refused.push_back(MoveChange{root_ / "a.txt", root_ / "b.txt", false});
  auto move = file_changes_apply(connection(), std::move(refused));
  ASSERT_FALSE(move);
  // Only this part of the message is pinned, so the text around it may change without failing the
  // test.
  EXPECT_NE(move.error().find("destination already exists: " + (root_ / "b.txt").string() +
                              ". Set overwrite=true to replace."),
            std::string::npos)
      << move.error();

  std::vector<FileChange> changes;
  changes.push_back(MoveChange{root_ / "a.txt", root_ / "b.txt", true});
  changes.push_back(DeleteChange{root_ / "gone.txt"});
  auto applied = file_changes_apply(connection(), std::move(changes));
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["changes"][0], json({{"op", "move"}, {"from", (root_ / "a.txt").string()},
                                           {"to", (root_ / "b.txt").string()}, {"overwrote_existing", true}}));
  EXPECT_EQ((*applied)["changes"][1], json({{"op", "delete"}, {"path", (root_ / "gone.txt").string()}}));
  // "a" is the moved file's text, so b.txt was replaced rather than kept.
  EXPECT_EQ(read_file(root_ / "b.txt"), "a");
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
  EXPECT_FALSE(fs::exists(root_ / "gone.txt"));
}

}  // namespace
}  // namespace tarvo::assistant
