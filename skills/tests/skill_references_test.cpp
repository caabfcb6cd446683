/*
 * Loads a skill and reads its reference files back through the record's index. The order of steps
 * matters: load() fixes the index, so files written before it can be addressed, and changes made
 * after it test what read_skill_file checks again for itself.
 */
#include "skills/skill_references.hpp"

#include "skills/tests/skill_test_files.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;
using testing::make_skill;
using testing::write_file;

class SkillReferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    skill = make_skill(dir / "s", "s");
    write_file(skill / "references/a.md", "a");
    write_file(skill / "docs/b.md", "b");
    write_file(skill / "Z.md", "z");
  }
  SkillRecord load() {
    auto record = load_skill_folder(skill);
    EXPECT_TRUE(record);
    return *record;
  }
  tarvo::testing::TempDir dir;
  fs::path skill;
};

TEST_F(SkillReferencesTest, ListedInByteOrderAndAddressedExactly) {
  const SkillRecord record = load();
  // In byte order capitals come before small letters, so Z.md precedes docs/b.md.
  EXPECT_EQ(list_skill_references(record), (std::vector<std::string>{"Z.md", "docs/b.md", "references/a.md"}));
  EXPECT_EQ(read_skill_file(record, "references/a.md").value(), "a");
  // The path is looked up as given: backslashes, a leading ./ and other letter case are not
  // normalised, even where the file system would accept them.
  for (const char* wrong : {"references\\a.md", "./references/a.md", "References/a.md", "missing.md"}) {
    auto read = read_skill_file(record, wrong);
    ASSERT_FALSE(read) << wrong;
    EXPECT_EQ(read.error().message(),
              "invalid skill metadata: reference not found; use an exact path returned by consult_skill");
  }
}

TEST_F(SkillReferencesTest, ChecksAgainAtReadTime) {
  const SkillRecord record = load();
  write_file(dir / "secret.md", "secret");
  // The index still lists a.md as an ordinary file; swapping it for a link afterwards shows that
  // the target is resolved at read time.
  fs::remove(skill / "references/a.md");
  fs::create_symlink(dir / "secret.md", skill / "references/a.md");
  auto escaped = read_skill_file(record, "references/a.md");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().message(), "invalid skill metadata: reference escapes skill root");
  fs::remove(skill / "docs/b.md");
  // The key is still in the record, so the lookup succeeds and the failure is an io error, not
  // `reference not found`.
  auto gone = read_skill_file(record, "docs/b.md");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("io: "));
}

TEST_F(SkillReferencesTest, SizeLimitIs256KiB) {
  write_file(skill / "fits.md", std::string(kReferenceLimit, 'x'));
  write_file(skill / "over.md", std::string(kReferenceLimit + 1, 'x'));
  // Both files are indexed; the limit applies when one is read, and exactly kReferenceLimit bytes
  // still pass.
  const SkillRecord record = load();
  EXPECT_EQ(read_skill_file(record, "fits.md").value().size(), kReferenceLimit);
  auto over = read_skill_file(record, "over.md");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "invalid skill metadata: reference exceeds 256 KiB; read a smaller section with the available file tools");
}

}  // namespace
}  // namespace tarvo::skills
