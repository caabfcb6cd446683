// The host's secret file: an earlier secret is kept only from a file that is
// this user's alone; anything else is replaced by a fresh secret in a new
// file of mode 0600. And the caller-origin rule that names the browser.

#include "browser/host/host_program.hpp"
#include "browser/host/native_channel.hpp"

#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>

namespace tarvo::browser::host {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::read_file;

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// mode is set. Setting the mode explicitly keeps the umask from deciding it.
void write_file(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

TEST(BrowserHostSecret, KeepsOnlyWhatIsThisUsersAlone) {
  const std::string forty(40, 'a');
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* what;
    // Gets the folder as well as the secret's path, so that a case can place a second file beside
    // the secret.
    std::function<void(const fs::path& secret, const fs::path& dir)> arrange;
    bool kept;
  };
  // The kept secret is 41 bytes on disk and 40 once loaded: the line end is not part of it. The 31
  // characters have the right mode, so their length alone rules them out.
  const Case cases[] = {
      {"none yet", [](const fs::path&, const fs::path&) {}, false},
      {"40 digits and a line end", [&](const fs::path& s, const fs::path&) { write_file(s, forty + "\n", owner_only); }, true},
      {"31 characters", [&](const fs::path& s, const fs::path&) { write_file(s, std::string(31, 'a'), owner_only); }, false},
      {"readable by others",
       [&](const fs::path& s, const fs::path&) { write_file(s, forty, owner_only | fs::perms::others_read); }, false},
      {"a link to another file",
       [&](const fs::path& s, const fs::path& dir) {
         // The target has acceptable text and mode, so only the link can be the reason for
         // refusing it.
         write_file(dir / "elsewhere", forty, owner_only);
         fs::create_symlink(dir / "elsewhere", s);
       },
       false},
      {"a second name of another file",
       [&](const fs::path& s, const fs::path& dir) {
         // A hard link looks like any regular file to a type check; what gives it away is a link
         // count of 2.
         write_file(dir / "elsewhere", forty, owner_only);
         fs::create_hard_link(dir / "elsewhere", s);
       },
       false},
  };
  for (const auto& c : cases) {
    tarvo::testing::TempDir dir;
    const fs::path secret = dir / "native-5.secret";
    c.arrange(secret, dir.path());
    auto loaded = load_or_create_secret(secret);
    // Stops the test here on an error, because the lines below dereference the result.
    ASSERT_TRUE(loaded.has_value()) << c.what << ": " << loaded.error().message();
    if (c.kept) {
      EXPECT_EQ(*loaded, forty) << c.what;
      EXPECT_EQ(read_file(secret), forty + "\n") << c.what << ": the file stays as it was";
      continue;
    }
    // A fresh secret has 64 digits, so the arranged one of 40 can't pass for it.
    EXPECT_TRUE(std::regex_match(*loaded, std::regex("[0-9a-f]{64}"))) << c.what;
    EXPECT_EQ(read_file(secret), *loaded) << c.what;
    struct stat info {};
    // lstat looks at the name itself; stat would follow a link left in place and report its target
    // as a regular file.
    ASSERT_EQ(::lstat(secret.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << c.what;
    EXPECT_EQ(info.st_nlink, 1u) << c.what;
    // Present in the two link cases only. Its unchanged text shows that the fresh secret was not
    // written through the link.
    if (fs::exists(dir / "elsewhere")) {
      EXPECT_EQ(read_file(dir / "elsewhere"), forty) << c.what << ": untouched";
    }
  }
}

TEST(BrowserHostOrigin, TheFirstConfiguredOriginNamesTheBrowser) {
  const std::string chrome = "chrome-extension://aeeiahmijdibcdhfmoacdmmipbcpeppe";
  const std::string edge = "chrome-extension://cmpoijdjiebcfpiendedilccohfnmhlf";
  // Trailing slashes are ignored and an unknown origin is skipped, so the third case goes on to
  // its second origin. An id one letter short or long, or one without the scheme, matches nothing.
  const std::pair<std::vector<std::string>, std::optional<BrowserKind>> cases[] = {
      {{"/usr/bin/tarvo-browser-host", chrome + "///"}, BrowserKind::chrome},
      {{"/usr/bin/tarvo-browser-host", edge + "/", chrome}, BrowserKind::edge},
      {{"/usr/bin/tarvo-browser-host", "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", edge}, BrowserKind::edge},
      {{"/usr/bin/tarvo-browser-host", chrome.substr(0, chrome.size() - 1) + "/"}, std::nullopt},
      {{"/usr/bin/tarvo-browser-host", chrome + "e/"}, std::nullopt},
      {{"/usr/bin/tarvo-browser-host", "aeeiahmijdibcdhfmoacdmmipbcpeppe"}, std::nullopt},
      {{"/usr/bin/tarvo-browser-host"}, std::nullopt},
  };
  for (const auto& [arguments, browser] : cases) EXPECT_EQ(browser_from_caller_origin(arguments), browser) << arguments.back();
}

}  // namespace
}  // namespace tarvo::browser::host
