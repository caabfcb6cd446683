/*
 * Checks how user text becomes an open or reveal target and which URI then reaches the desktop.
 * Text goes through a resolve function first; shell_open_path and show_reveal_target then pass the
 * result to a DesktopLauncher. A RecordingLauncher stands in for the desktop, so URIs are compared
 * as plain vectors and launcher failures are switched on by setting a field. Files are made in a
 * temporary folder because file type, mode bits and content take part in the decision to open. The
 * last test calls the real launcher and has to put the process environment back before it asserts.
 */
#include "platform/files/opener.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvo::platform::DesktopLauncher;
using tarvo::platform::file_uri;
using tarvo::platform::OpenTarget;
using tarvo::platform::resolve_open_target;
using tarvo::platform::resolve_reveal_target;
using tarvo::platform::show_reveal_target;
using tarvo::platform::shell_open_path;

// Records what would have been handed to the desktop; starts nothing.
class RecordingLauncher final : public DesktopLauncher {
 public:
  // The call is recorded before the error is looked at, so a test can tell a launcher that was
  // asked and failed from one that was not asked.
  tl::expected<void, std::string> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    if (open_error) return tl::unexpected(*open_error);
    return {};
  }
  tl::expected<void, std::string> show_item(const std::string& uri) override {
    shown.push_back(uri);
    if (show_error) return tl::unexpected(*show_error);
    return {};
  }
  tl::expected<void, std::string> open_folder(const std::string& uri) override {
    folders.push_back(uri);
    if (folder_error) return tl::unexpected(*folder_error);
    return {};
  }

  // The lists grow from call to call. A test that compares a whole list must clear it first or
  // count the earlier calls.
  std::vector<std::string> opened;
  std::vector<std::string> shown;
  std::vector<std::string> folders;
  // An empty optional means success. Once set, an error stays in force for later calls of the same
  // method until the test changes it.
  std::optional<std::string> open_error;
  std::optional<std::string> show_error;
  std::optional<std::string> folder_error;
};

// The temporary stream closes at the end of its statement, so the content is on file before the
// mode changes. Setting the mode explicitly keeps the umask of the test run from altering the
// execute bits that the open check depends on.
void write_file(const fs::path& path, const std::string& content, fs::perms perms = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, perms);
}

class OpenerTest : public ::testing::Test {
 protected:
  // Expected values go through this because the temporary folder may itself be reached by a
  // symlink. It throws if the path does not exist.
  std::string canonical(const fs::path& path) const { return fs::canonical(path).string(); }

  tarvo::testing::TempDir dir_;
  RecordingLauncher launcher_;
};

TEST_F(OpenerTest, ResolvesWebAddressesAndRefusesBadOnes) {
  struct Case {
    std::string text;
    std::string expected;  // serialised address or error text
    bool fails = false;
  };
  // In the first case the scheme and host are lower-cased and the space becomes %20. Tab, line
  // feed and U+0085 (the bytes C2 85) are refused rather than dropped or escaped. A file link with
  // a host is not a local path, and the empty text ends up as a missing file with nothing after
  // the colon.
  const Case cases[] = {
      {"HTTP://Example.COM/a b", "http://example.com/a%20b"},
      {"https://example.com/path?q=1", "https://example.com/path?q=1"},
      {"http://", "invalid web address: empty host", true},
      {"https://example.com/a\tb", "invalid web address", true},
      {"https://example.com/\nx", "invalid web address", true},
      {"https://example.com/\xC2\x85", "invalid web address", true},
      // Only the very first characters choose the kind: this is a path.
      {" https://example.com/", "file not found:  https://example.com/", true},
      {"", "file not found: ", true},
      {"file://server/share/x.pdf", "file link is not a local path", true},
      {"file://exa mple/x", "invalid file link: invalid domain character", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto target = resolve_open_target(c.text);
    // These are ASSERTs because reading error() of a success, or the value of a failure, is
    // undefined. A failed one ends the test at that case, and the trace names its text.
    if (c.fails) {
      ASSERT_FALSE(target.has_value()) << target->text;
      EXPECT_EQ(target.error(), c.expected);
    } else {
      ASSERT_TRUE(target.has_value()) << target.error();
      EXPECT_EQ(target->kind, OpenTarget::Kind::web);
      EXPECT_EQ(target->text, c.expected);
    }
  }
}

TEST_F(OpenerTest, ResolvesLocalTargetsToTheirCanonicalPath) {
  const fs::path report = dir_ / "my report.txt";
  write_file(report, "text");
  fs::create_symlink(report, dir_ / "link.txt");
  // The relative form is worked out from the current folder of the test process, the same folder
  // that resolving it starts from.
  const fs::path relative = fs::relative(report, fs::current_path());
  // Only the space is written as an escape, so my%20report.txt must be decoded to find the file.
  const std::string link_text = "file://" + (dir_.path() / "my%20report.txt").string();
  // The folder has to exist so that sub/.. leads back to the temporary folder on disk as well as
  // in the text.
  fs::create_directory(dir_ / "sub");

  for (const std::string& text : {report.string(), (dir_ / "link.txt").string(), relative.string(), link_text,
                                  (dir_ / "sub" / ".." / "my report.txt").string()}) {
    SCOPED_TRACE(text);
    const auto target = resolve_open_target(text);
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->kind, OpenTarget::Kind::local);
    EXPECT_EQ(target->text, canonical(report));
    EXPECT_EQ(target->path, fs::canonical(report));
  }

  const std::string missing_link = "file://" + (dir_ / "missing.txt").string();
  // The error quotes the link as it was given, scheme included, not the path decoded from it.
  EXPECT_EQ(resolve_open_target(missing_link).error(), "file not found: " + missing_link);
  // Lengths are passed because a plain literal would end at the NUL. The prefix has 16 characters
  // and the text 3, which makes 19.
  EXPECT_EQ(resolve_open_target(std::string("a\0b", 3)).error(), std::string("file not found: a\0b", 19));
}

TEST_F(OpenerTest, OpensDocumentsAndFoldersButNeverPrograms) {
  // Opening a pipe for reading normally blocks until a writer comes, so a check that read its
  // content without looking at the file type first could hang here.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  write_file(dir_ / "report.pdf", "%PDF-1.4\n");
  write_file(dir_ / "notes.txt", "plain words\n");
  fs::create_directory(dir_ / "folder");
  // Name and content say nothing about a program here; the execute bits alone must cause the
  // refusal.
  write_file(dir_ / "tool", "anything", fs::perms(0755));
  // 0744 gives execute permission to the owner alone, which is enough to refuse a file with a PDF
  // name and PDF content.
  write_file(dir_ / "report-x.pdf", "%PDF-1.4\n", fs::perms(0744));
  // The mode is 0644 and the name ends in .txt, so the refusal has to come from the script line at
  // the start of the content.
  write_file(dir_ / "setup.txt", "#!/bin/sh\nrm -rf ~\n");
  write_file(dir_ / "launcher.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n");
  write_file(dir_ / "Upper.DESKTOP", "[Desktop Entry]\nExec=sh\n");
  // The literal is split after \x7f because E is a hex digit and would be taken into the escape.
  // The length of 20 keeps the NUL bytes.
  write_file(dir_ / "program", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20));
  write_file(dir_ / "run.py", "import os\nos.system('x')\n");

  struct Case {
    const char* name;
    bool opened;
  };
  const Case cases[] = {
      {"report.pdf", true},     {"notes.txt", true},     {"folder", true},
      {"tool", false},          {"report-x.pdf", false}, {"setup.txt", false},
      {"launcher.desktop", false}, {"Upper.DESKTOP", false}, {"program", false},
      {"run.py", false},        {"pipe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a URI from an earlier case would still be in the list and both branches below
    // would compare against it.
    launcher_.opened.clear();
    const std::string text = (dir_ / c.name).string();
    const auto result = shell_open_path(text, launcher_);
    if (c.opened) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // The launcher gets the URI of the canonical path, not of the text that was typed.
      EXPECT_EQ(launcher_.opened, std::vector<std::string>{file_uri(fs::canonical(dir_ / c.name))});
    } else {
      ASSERT_FALSE(result.has_value());
      // The message quotes the typed text. The reason after the colon differs from case to case,
      // so it is left unchecked.
      EXPECT_TRUE(result.error().starts_with("refused to open " + text + ": ")) << result.error();
      EXPECT_TRUE(launcher_.opened.empty());
    }
  }
}

TEST_F(OpenerTest, OpensWebAddressesAndReportsLauncherFailures) {
  ASSERT_TRUE(shell_open_path("HTTPS://Example.com/a b", launcher_).has_value());
  EXPECT_EQ(launcher_.opened, std::vector<std::string>{"https://example.com/a%20b"});

  EXPECT_EQ(shell_open_path((dir_ / "missing.pdf").string(), launcher_).error(),
            "file not found: " + (dir_ / "missing.pdf").string());
  // Still the one entry from the web address above: a missing file fails before the launcher is
  // asked.
  EXPECT_EQ(launcher_.opened.size(), 1u);

  launcher_.open_error = "no default application is associated with this item";
  // The launcher's own reason is kept whole behind the prefix.
  EXPECT_EQ(shell_open_path("https://example.com/", launcher_).error(),
            "open failed: no default application is associated with this item");
}

TEST_F(OpenerTest, RevealShowsTheItemOrFallsBackToItsFolder) {
  write_file(dir_ / "a.txt", "x");
  const std::string item = file_uri(fs::canonical(dir_ / "a.txt"));
  const std::string folder = file_uri(fs::canonical(dir_.path()));
  // Resolving touches no launcher. It yields the item's URI and its folder's URI together, so
  // showing can fall back without resolving again.
  const auto target = resolve_reveal_target((dir_ / "a.txt").string());
  ASSERT_TRUE(target.has_value()) << target.error();
  EXPECT_EQ(target->item_uri, item);
  EXPECT_EQ(target->folder_uri, folder);

  ASSERT_TRUE(show_reveal_target(*target, launcher_).has_value());
  EXPECT_EQ(launcher_.shown, std::vector<std::string>{item});
  EXPECT_TRUE(launcher_.opened.empty());

  // This stays set for the rest of the test, so each later show_reveal_target call starts with a
  // failed show_item.
  launcher_.show_error = "The name org.freedesktop.FileManager1 was not provided by any .service files";
  ASSERT_TRUE(show_reveal_target(*target, launcher_).has_value());
  // One entry after two calls: the first call, where show_item succeeded, did not ask for the
  // folder.
  EXPECT_EQ(launcher_.folders, std::vector<std::string>{folder});
  EXPECT_TRUE(launcher_.opened.empty());

  launcher_.folder_error = "access denied";
  // When both steps fail, the folder's reason is reported and not the one from show_item.
  EXPECT_EQ(show_reveal_target(*target, launcher_).error(), "reveal failed: access denied");
  // A desktop with no file manager at all is told apart from a failed launch.
  launcher_.folder_error = std::string(tarvo::platform::kNoFileManager);
  EXPECT_EQ(show_reveal_target(*target, launcher_).error(), "reveal failed: no file manager is installed");
  EXPECT_EQ(resolve_reveal_target("").error(), "file not found: ");
  EXPECT_EQ(resolve_reveal_target((dir_ / "gone").string()).error(), "file not found: " + (dir_ / "gone").string());
  // A web address has no folder to fall back to.
  const auto web = resolve_reveal_target("https://example.com/x");
  ASSERT_TRUE(web.has_value()) << web.error();
  EXPECT_FALSE(web->folder_uri.has_value());
  // With no folder to try, the error is the one show_item gave, still set from further up.
  EXPECT_EQ(show_reveal_target(*web, launcher_).error(), "reveal failed: " + *launcher_.show_error);
}

// The real launcher, with a session bus address that leads nowhere: the
// reveal fails with GIO's reason instead of hanging or crashing.
TEST_F(OpenerTest, SystemLauncherFailsCleanlyWithoutASessionBus) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The value is copied because setenv may invalidate the pointer from getenv. An empty optional
  // means the variable was unset, which is not the same as set to an empty string.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  // The result is kept and checked only after the environment is restored, since a failing ASSERT
  // returns at once and would leave the false address to later tests.
  const auto shown = tarvo::platform::system_launcher().show_item(file_uri(dir_.path()));
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_FALSE(shown.has_value());
  EXPECT_FALSE(shown.error().empty());
}

}  // namespace
