// Walk filter: which entries a root scan looks at, and the extension set with
// its extra extensions from the configuration.

#include "file-watch/walk_filter.hpp"

#include "common/config_env.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvo::file_watch {
namespace {

// Feeds tables of made-up paths and configured values to the walk filter and checks its verdicts;
// no files are created, since an entry is just a path with a folder flag and a link flag. The
// extra extensions come from a process-wide configuration, so the fixture clears it before and
// after each test to keep one test's values out of the next. Each test sets the configuration
// first, then asks for the extension set, then passes that set to the predicates.
class WalkFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { common::ConfigEnv::instance().reset_for_tests({}); }
  void TearDown() override { common::ConfigEnv::instance().reset_for_tests({}); }
};

TEST_F(WalkFilterTest, EntriesAreJudgedByNameKindAndExtension) {
  struct Case {
    const char* path;
    bool is_dir;
    bool is_link;
    bool excluded;
    // Left out by its extension alone: a file the user may want added.
    bool by_type;
  };
  // A row is skipped by type only if its name alone would not exclude it. ".env.pdf" has an
  // indexable extension but a hidden name, and "Thumbs.db" is a system name, so both are excluded
  // with by_type false. "Foo.app" depends on its kind: as a folder it is excluded by name, as a
  // plain file by its extension. Extensions match in any case, folder names exactly, so
  // "Node_Modules" passes.
  const Case cases[] = {
      {"/r/Report.PDF", false, false, false, false},
      {"/r/photo.JpEg", false, false, false, false},
      {"/r/archive.tar.gz", false, false, false, false},
      {"/r/README", false, false, true, true},
      {"/r/Makefile", false, false, true, true},
      {"/r/notes.", false, false, true, true},
      {"/r/.env.pdf", false, false, true, false},
      {"/r/.git", true, false, true, false},
      {"/r/node_modules", true, false, true, false},
      {"/r/Node_Modules", true, false, false, false},
      {"/r/lost+found", true, false, true, false},
      {"/r/Photos Library.photoslibrary", true, false, true, false},
      {"/r/Foo.app", true, false, true, false},
      {"/r/x.kext", true, false, true, false},
      {"/r/Foo.app", false, false, true, true},
      {"/r/main.c", false, false, true, true},
      {"/r/index.html", false, false, true, true},
      {"/r/Thumbs.db", false, false, true, false},
      {"/r/desktop.ini", false, false, true, false},
      // A link is never a folder, whatever it points to; one named like a
      // document passes here and is dropped by the scan.
      {"/r/build", false, true, true, false},
      {"/r/linked.pdf", false, true, false, false},
      {"/r/plain", true, false, false, false},
      {"/", true, false, false, false},
  };
  const auto extensions = indexable_extensions();
  for (const auto& c : cases) {
    EXPECT_EQ(is_excluded_entry({c.path, c.is_dir, c.is_link}, extensions), c.excluded)
        << c.path << (c.is_dir ? " (folder)" : "") << (c.is_link ? " (link)" : "");
    EXPECT_EQ(is_skipped_by_type({c.path, c.is_dir, c.is_link}, extensions), c.by_type)
        << c.path << (c.is_dir ? " (folder)" : "") << (c.is_link ? " (link)" : "");
  }
}

TEST_F(WalkFilterTest, ExtraExtensionsAreTrimmedUndottedAndLowerCased) {
  struct Case {
    std::optional<std::string> value;
    std::size_t added;
  };
  // Pieces left empty after trimming spaces and dots add nothing, and neither do duplicates of a
  // built-in. " .Log ,..JSON,,x" gives log, json and x, hence 3.
  const Case cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {" , . ,.., ", 0},
      {" .Log ,..JSON,,x", 3},
      {"pdf,PDF", 0},
      {"\u00a0.Ünï\u3000", 1},
  };
  const std::size_t builtin = indexable_extensions().size();
  // Pins the size of the built-in set, so adding or removing a built-in extension means changing
  // this number too.
  EXPECT_EQ(builtin, 74u);
  for (const auto& c : cases) {
    if (c.value) {
      common::ConfigEnv::instance().reset_for_tests({{std::string(kIndexExtraVariable), *c.value}});
    } else {
      common::ConfigEnv::instance().reset_for_tests({});
    }
    EXPECT_EQ(indexable_extensions().size(), builtin + c.added) << c.value.value_or("(unset)");
  }
  // The counts above do not show which extensions were added, so two of the values are set again
  // and looked up by name.
  common::ConfigEnv::instance().reset_for_tests({{std::string(kIndexExtraVariable), " .Log ,..JSON,,x"}});
  const auto extensions = indexable_extensions();
  EXPECT_TRUE(extensions.contains("log"));
  EXPECT_TRUE(extensions.contains("json"));
  EXPECT_TRUE(extensions.contains("x"));
  EXPECT_FALSE(is_excluded_entry({"/r/app.LOG", false, false}, extensions));
  common::ConfigEnv::instance().reset_for_tests({{std::string(kIndexExtraVariable), "\u00a0.Ünï\u3000"}});
  // Lower-casing leaves non-ASCII letters alone: the capital Ü survives, while the no-break and
  // ideographic spaces around the value are trimmed.
  EXPECT_TRUE(indexable_extensions().contains("Ünï"));
}

TEST_F(WalkFilterTest, SystemFileNamesStayExcludedWhenTheirExtensionIsAdded) {
  common::ConfigEnv::instance().reset_for_tests({{std::string(kIndexExtraVariable), "db,ini"}});
  const auto extensions = indexable_extensions();
  EXPECT_TRUE(is_excluded_entry({"/r/Thumbs.db", false, false}, extensions));
  // With "db" now indexable, only the exact spelling of the system name still excludes the file.
  EXPECT_FALSE(is_excluded_entry({"/r/thumbs.db", false, false}, extensions));
  EXPECT_TRUE(is_excluded_entry({"/r/desktop.ini", false, false}, extensions));
  EXPECT_FALSE(is_excluded_entry({"/r/Desktop.ini", false, false}, extensions));
}

TEST_F(WalkFilterTest, ExtensionRule) {
  struct Case {
    std::string name;
    std::optional<std::string> ext;
  };
  // A trailing dot yields an empty extension, while a lone leading dot, no dot or invalid UTF-8
  // yields none.
  const Case cases[] = {
      {"Report.Final.PDF", "pdf"}, {"notes.", ""},          {".bashrc", std::nullopt}, {"..", std::nullopt},
      {"README", std::nullopt},    {"a.\xff\xfe", std::nullopt}, {"x.Ünï", "Ünï"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.name), c.ext) << c.name;
  const auto extensions = indexable_extensions();
  EXPECT_FALSE(is_indexable_extension(extensions, std::nullopt));
  EXPECT_FALSE(is_indexable_extension(extensions, std::string()));
  EXPECT_TRUE(is_indexable_extension(extensions, std::string("DocX")));
}

}  // namespace
}  // namespace tarvo::file_watch
