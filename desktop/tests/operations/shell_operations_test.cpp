/*
 * Checks the operations that deal with the system around the program: which attachments may be
 * previewed, how a build is identified, how blocking work reports its outcome, and what the
 * permission service answers. Each result is compared as a plain value or as exact text, so
 * wording and key order count too.
 */
#include "desktop/operations/shell_operations.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "common/json/json_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::desktop {
namespace {

TEST(ShellOperations, AttachmentPreviewsOpenOnlyKnownDocumentTypes) {
  struct Case {
    const char* path;
    bool supported;
  };
  // The extension comes from the last path component, without regard to case, after a trailing
  // slash or "/." is dropped. A leading dot alone starts a name, not an extension: ".png" has
  // none, while "..png" has the stem "." and the extension png. A byte that is not valid UTF-8
  // makes the extension unknown.
  const Case cases[] = {
      {"Report.PDF", true},
      {"photo.JPEG", true},
      {"/a/b/sheet.xlsx", true},
      {"notes.tsv", true},
      {"/a/b/slides.pptx/", true},
      {"/a/b/deck.ppt/.", true},
      {"..png", true},
      {"scan.heic", false},
      {"notes.md", false},
      {"archive.tar.gz", false},
      {".png", false},
      {"notes.", false},
      {"folder.d/readme", false},
      {"a/..", false},
      {"/", false},
      {"", false},
      {".", false},
      {"x.p\xffg", false},
      {"x.PnG", true},
      {"x.docxx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_supported_attachment_ext(c.path), c.supported);
  }
}

TEST(ShellOperations, BuildIdentityNamesPathSizeAndNanoseconds) {
  tarvo::testing::TempDir dir;
  const auto program = dir / "tarvo";
  std::ofstream(program) << "12345";

  struct Case {
    time_t seconds;
    long nanoseconds;
    const char* time_part;  // null: refused
  };
  // The time part is seconds times 1,000,000,000 plus nanoseconds, written without padding, so the
  // epoch itself is a single 0. A time before the epoch has no such number and gives an error.
  const Case cases[] = {
      {0, 0, "0"},
      {1, 0, "1000000000"},
      {1'700'000'000, 123'456'700, "1700000000123456700"},
      {-1, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    // The second entry is the modification time, the one the identity uses; the first sets the
    // access time to the same value.
    const timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
    const auto identity = exe_identity_of(program);
    if (c.time_part == nullptr) {
      EXPECT_EQ(identity.error(), "second time provided was later than self");
    } else {
      // The 5 is the file's size in bytes, from the text "12345" written above.
      EXPECT_EQ(identity.value(), program.string() + ":5:" + c.time_part);
    }
  }
  EXPECT_FALSE(exe_identity_of(dir / "missing").has_value());
  EXPECT_TRUE(current_exe_identity().has_value());
}

TEST(ShellOperations, BlockingBodiesPassTheirErrorsAndReportFailedJoins) {
  // The pool belongs to this test, so its threads end with it.
  common::TaskPool pool("test-blocking", 2);
  EXPECT_EQ(run_blocking_command_body([]() -> CommandResult { return nlohmann::json(42); }, pool).value(), 42);
  EXPECT_EQ(run_blocking_command_body(
                []() -> CommandResult { return tl::unexpected(std::string("Account lock unavailable")); }, pool)
                .error(),
            "Account lock unavailable");
  // An error returned by the body arrives unchanged, as the case above shows. An exception is
  // caught at the join and becomes an error with a prefix, so it does not escape to the caller.
  const auto thrown =
      run_blocking_command_body([]() -> CommandResult { throw std::runtime_error("body failed"); }, pool);
  ASSERT_FALSE(thrown.has_value());
  EXPECT_TRUE(thrown.error().starts_with("task join: ")) << thrown.error();
}

// The service is placed beside the program (and its tests); the fallback
// without it is the harness's to show, with the service hidden.
TEST(ShellOperations, PermissionsAnswerThroughTheServiceBesideTheProgram) {
  const char* expected =
      R"({"screenshot":"unknown","computer_use":{"accessibility":"unknown","screen_recording":"unknown",)"
      R"("platform":"linux","executor":"service","ready":true},"service_error":null})";
  EXPECT_EQ(common::write_json(serialize_permission_status(desktop_permission_snapshot())), expected);
  // Asking for a permission returns a fresh status, not just a yes or no. Here it equals the plain
  // snapshot for each kind, since asking changes nothing.
  for (const auto kind : {DesktopPermissionKind::screenshot, DesktopPermissionKind::desktop_screen,
                          DesktopPermissionKind::accessibility}) {
    const auto asked = ask_desktop_permission(kind);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(common::write_json(serialize_permission_status(*asked)), expected);
  }
}

}  // namespace
}  // namespace tarvo::desktop
