/*
 * Checks the text a StoreError shows and the domain error it can carry. Each text is read through
 * both message() and repo_error_display, which must agree.
 */
#include "store/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::store {
namespace {

TEST(StoreErrorTest, DisplayTexts) {
  struct Case {
    const char* name;
    StoreError error;
    std::string display;
  };
  const Case cases[] = {
      {"other is the code alone", StoreError::other("workspace_changed"), "workspace_changed"},
      {"other sentence", StoreError::other("Workspace 'Notes' not found"), "Workspace 'Notes' not found"},
      {"sqlite", StoreError::sqlite("database is locked", 5), "database is locked"},
      {"json with a position", StoreError::json("invalid number", 3, 14), "invalid number at line 3 column 14"},
      {"json without a line", StoreError::json("unsupported value", 0, 9), "unsupported value"},
      {"non-utf-8 path", StoreError::domain(WorkspaceError::non_utf8_path("/home/a/r\xe9sum\xe9")),
       "path is not valid utf-8: /home/a/r\xEF\xBF\xBDsum\xEF\xBF\xBD"},
      // A truncated sequence is one replacement, not one per byte.
      {"truncated sequence", StoreError::domain(WorkspaceError::non_utf8_path("/x/\xe2\x82")),
       "path is not valid utf-8: /x/\xEF\xBF\xBD"},
      {"encoded surrogate", StoreError::domain(WorkspaceError::non_utf8_path("/x/\xed\xa0\x80")),
       "path is not valid utf-8: /x/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(repo_error_display(c.error), c.display);
  }
}

TEST(StoreErrorTest, TheDomainErrorTravelsInside) {
  const StoreError error = StoreError::domain(WorkspaceError::non_utf8_path("/a/\xff"));
  EXPECT_EQ(error.kind(), StoreError::Kind::Domain);
  ASSERT_NE(error.workspace_error(), nullptr);
  EXPECT_EQ(error.workspace_error()->kind(), WorkspaceError::Kind::NonUtf8Path);
  // The error keeps the path's raw byte; the replacement happens only in the display text.
  EXPECT_EQ(error.workspace_error()->path(), std::filesystem::path("/a/\xff"));
  // Other kinds carry no domain error and answer null, so callers must check before they
  // dereference.
  EXPECT_EQ(StoreError::other("x").workspace_error(), nullptr);
}

}  // namespace
}  // namespace tarvo::store
