#include "shell-runtime/launch/checked_digest.hpp"

#include "common/crypto/sha256.hpp"
#include "platform/owned_fd.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Late enough that every file made by the test has settled.
Clock::time_point later() { return Clock::now() + std::chrono::seconds(10); }

class CheckedDigest : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file(program(), "first bytes of the program"); }

  fs::path program() const { return dir_.path() / "helper"; }
  fs::path records() const { return dir_.path() / "records"; }

  tl::expected<std::string, std::string> digest(Clock::time_point now, int flags = O_RDONLY) const {
    const platform::OwnedFd fd(::open(program().c_str(), flags | O_CLOEXEC));
    EXPECT_TRUE(fd.is_open());
    return recorded_file_digest(fd.fd(), program(), records(), now);
  }
  // Through a descriptor that cannot read: only a record can give a digest.
  tl::expected<std::string, std::string> digest_from_record() const { return digest(later(), O_PATH); }

  testing::TempDir dir_;
};

TEST_F(CheckedDigest, AnUnchangedFileIsReadOnceAndItsRecordIsNobodyElses) {
  const auto first = digest(later());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, common::sha256_hex(std::string_view("first bytes of the program")));
  EXPECT_EQ(digest_from_record(), first);

  struct stat folder {};
  ASSERT_EQ(::stat(records().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(records())) {
    EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(CheckedDigest, AnyChangeToTheFileIsReadAgain) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string bytes;  // what the file holds afterwards
  };
  const std::vector<Case> cases = {
      {"rewritten in place, same size",
       [](const fs::path& file) {
         const platform::OwnedFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
         ASSERT_EQ(::pwrite(fd.fd(), "F", 1, 0), 1);
       },
       "First bytes of the program"},
      {"its mode changed",
       [](const fs::path& file) { ASSERT_EQ(::chmod(file.c_str(), 0700), 0); },
       "first bytes of the program"},
      {"another file renamed over it",
       [](const fs::path& file) {
         testing::write_file(file.string() + ".new", "other bytes of a program!!");
         fs::rename(file.string() + ".new", file);
       },
       "other bytes of a program!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(program(), "first bytes of the program");
    ASSERT_TRUE(digest(later()));
    ASSERT_TRUE(digest_from_record());
    // File times advance by clock ticks; a change in the tick of the write
    // just made is what the record margin is for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.change(program());
    EXPECT_FALSE(digest_from_record());
    EXPECT_EQ(digest(later()), common::sha256_hex(std::string_view(c.bytes)));
  }
}

TEST_F(CheckedDigest, AFileChangedJustNowOrABadRecordCostsOnlyAReading) {
  // Changed within the margin: read, and not recorded.
  EXPECT_EQ(digest(Clock::now()), common::sha256_hex(std::string_view("first bytes of the program")));
  EXPECT_FALSE(digest_from_record());

  ASSERT_TRUE(digest(later()));
  const std::vector<fs::directory_entry> made{fs::directory_iterator(records()), fs::directory_iterator()};
  ASSERT_EQ(made.size(), 1u);
  const fs::path record = made.front().path();
  const std::string text = testing::read_file(record);
  for (const std::string& forged : {std::string("garbage\n"), "2" + text.substr(1), text + "x",
                                    std::string(300, '1')}) {
    testing::write_file(record, forged);
    EXPECT_FALSE(digest_from_record()) << forged;
  }
  // A record others may write is not taken.
  testing::write_file(record, text);
  ASSERT_TRUE(digest_from_record());
  ::chmod(record.c_str(), 0622);
  EXPECT_FALSE(digest_from_record());

  // Without a folder for records the file is read each time.
  const platform::OwnedFd fd(::open(program().c_str(), O_PATH | O_CLOEXEC));
  EXPECT_FALSE(recorded_file_digest(fd.fd(), program(), std::nullopt, later()));
}

}  // namespace
}  // namespace tarvo::shell_runtime
