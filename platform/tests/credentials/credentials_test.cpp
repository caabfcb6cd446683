/*
 * Exercises the file-backed credential store in a temporary folder: a blob is written, read back
 * and removed by target name, and the tests look at the files underneath for their number and
 * modes. Several tests then change those files directly, by growing one, putting a folder in its
 * place or blocking the store's folder, and check that the store reports the right kind of error.
 * The last test installs the store as the process-wide one and takes it out again.
 */
#include "platform/credentials/credentials.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// The slashes in this target cannot stand in a file name, so a store that keeps one file per
// target has to encode them.
constexpr std::string_view kTarget = "com.tarvo.managed-account:https://api.tarvo.app/v1";

mode_t mode_of(const fs::path& path) {
  // lstat reports on the entry itself, not on what a link points to, and the mask keeps the
  // permission, set-id and sticky bits while dropping the file type.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The only file in `folder` that is not a leftover temporary file.
fs::path single_file_in(const fs::path& folder) {
  fs::path found;
  int count = 0;
  // Every entry is counted, so a temporary file left by a write would also fail the expectation
  // below.
  for (const auto& entry : fs::directory_iterator(folder)) {
    found = entry.path();
    ++count;
  }
  EXPECT_EQ(count, 1);
  return found;
}

// Members are built in the order declared, so the folder path exists before the store is made from
// it. The folder itself is not created here, which lets the first test check that reading does not
// create it.
class FileCredentials : public ::testing::Test {
 protected:
  testing::TempDir temp;
  fs::path folder = temp / "data" / "credentials";
  std::shared_ptr<CredentialStore> store = make_file_credential_store(folder);
};

TEST_F(FileCredentials, KeepsOneBlobPerTargetReadableByTheUserAlone) {
  auto missing = store->read(kTarget);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CredentialErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(folder)) << "nothing is created before the first write";

  ASSERT_TRUE(store->write(kTarget, "Tarvo", "first"));
  // The length is given because the text holds a zero byte: 6 + 1 + 4 = 11 bytes. Without it the
  // string would end after "second", and the test would not show that blobs are binary.
  ASSERT_TRUE(store->write(kTarget, "Tarvo", std::string("second\0blob", 11)));
  EXPECT_EQ(store->read(kTarget).value(), std::string("second\0blob", 11));

  EXPECT_EQ(mode_of(folder), 0700u);
  // Finding a single file also shows that the second write replaced the first blob instead of
  // adding a file.
  EXPECT_EQ(mode_of(single_file_in(folder)), 0600u);

  ASSERT_TRUE(store->remove(kTarget));
  auto gone = store->read(kTarget);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, CredentialErrorKind::NotFound);
  auto removed_twice = store->remove(kTarget);
  ASSERT_FALSE(removed_twice);
  EXPECT_EQ(removed_twice.error().kind, CredentialErrorKind::NotFound);
}

TEST_F(FileCredentials, TargetsThatDifferOnlyInEscapedBytesStaySeparate) {
  // The percent sign must be escaped as well as the slash: if only the slash became %2F, the first
  // two targets would share one file name.
  const std::string targets[] = {"t:https://a/v1", "t:https://a%2Fv1", "t:https:%2F%2Fa/v1", ".hidden", "%2E.."};
  // All targets are written before any is read, so two that shared a file would show up as the
  // later blob under the earlier name.
  for (const std::string& target : targets) ASSERT_TRUE(store->write(target, "Tarvo", "blob of " + target));
  for (const std::string& target : targets) EXPECT_EQ(store->read(target).value(), "blob of " + target);
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().parent_path(), folder) << "a target escaped its folder";
  }
}

TEST_F(FileCredentials, BlobsAreLimitedTo2560Bytes) {
  ASSERT_TRUE(store->write(kTarget, "Tarvo", std::string(kCredentialBlobLimit, 'a')));
  EXPECT_EQ(store->read(kTarget).value().size(), kCredentialBlobLimit);

  auto refused = store->write(kTarget, "Tarvo", std::string(kCredentialBlobLimit + 1, 'b'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CredentialErrorKind::TooLarge);
  EXPECT_EQ(store->read(kTarget).value(), std::string(kCredentialBlobLimit, 'a')) << "the old blob stays";

  // A file grown past the limit behind the store's back is not handed out.
  std::FILE* file = std::fopen(single_file_in(folder).c_str(), "ab");
  ASSERT_NE(file, nullptr);
  // The file held exactly the limit, so one appended byte takes it just past.
  std::fputc('x', file);
  std::fclose(file);
  auto oversized = store->read(kTarget);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().kind, CredentialErrorKind::TooLarge);
}

TEST_F(FileCredentials, FailuresAreNotMistakenForAMissingCredential) {
  // A target whose file is a folder cannot be read or removed.
  ASSERT_TRUE(store->write(kTarget, "Tarvo", "blob"));
  // The path is noted before the file is removed, since the name is the store's own choice and the
  // folder must take that same name.
  const fs::path file = single_file_in(folder);
  fs::remove(file);
  fs::create_directory(file);
  auto read = store->read(kTarget);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialErrorKind::Failed);
  EXPECT_EQ(read.error().code, EISDIR);
  auto removed = store->remove(kTarget);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CredentialErrorKind::Failed);

  // A store whose folder is taken by a plain file cannot write.
  const fs::path blocked = temp / "blocked";
  std::FILE* plain = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  auto written = make_file_credential_store(blocked)->write(kTarget, "Tarvo", "blob");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CredentialErrorKind::Failed);
  EXPECT_NE(written.error().code, 0);
}

TEST_F(FileCredentials, AnExistingFolderIsNarrowedToTheUser) {
  fs::create_directories(folder);
  // These bits add up to 0755, so group and others can list the folder until the write narrows it
  // to 0700.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(store->write(kTarget, "Tarvo", "blob"));
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(FileCredentials, AnInjectedStoreServesTheWholeProcess) {
  set_credential_store(store);
  EXPECT_EQ(credential_store(), store);
  ASSERT_TRUE(credential_store()->write(kTarget, "Tarvo", "blob"));
  EXPECT_EQ(store->read(kTarget).value(), "blob");
  // The setting outlives the fixture, so it is cleared here; otherwise later tests in this process
  // could meet a store whose folder belonged to this one.
  set_credential_store(nullptr);
}

}  // namespace
}  // namespace tarvo::platform
