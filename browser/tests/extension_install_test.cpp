// The extension installed in each browser's own form, in system and home
// folders of the test's own: Debian's Chromium (its wrapper present) gets a
// link to a lasting copy of the unpacked folder, which outlives the folder
// and follows its content, loses the record an earlier version wrote there
// and a link of Tarvo's whose target is gone, and nothing else of that
// folder; Google Chrome and a Chromium without the wrapper get their
// records; an ordinary user's profile roots get the per-user record where
// the browser is installed; and the status names the form of each.

#include "browser/bridge/extension_install.hpp"

#include "browser/bridge/installed_extension.hpp"

#include "tests/support/file_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kStoreId = "aeeiahmijdibcdhfmoacdmmipbcpeppe";
constexpr const char* kRecord = "{\n  \"external_update_url\": \"https://clients2.google.com/service/update2/crx\"\n}";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ExtensionInstall : public ::testing::Test {
 protected:
  ExtensionInstall() {
    fs::create_directories(folder_);
    write(folder_ / "manifest.json", "{}");
  }
  json form_of(BrowserKind kind, const char* program) const {
    return extension_install_form(kind, program, system_, folder_);
  }

  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  fs::path system_ = dir_ / "system";
  fs::path folder_ = dir_ / "resources" / "BrowserExtension";
};

TEST_F(ExtensionInstall, DebiansChromiumGetsALinkAndLosesOnlyTheRecordTarvoWroteThere) {
  write(chromium_wrapper_file(system_), "export CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --load-extension=...\"\n");
  const fs::path share = chromium_extensions_dir(system_);
  write(share / (std::string(kStoreId) + ".json"), kRecord);                              // Tarvo's old record
  write(share / "cmpoijdjiebcfpiendedilccohfnmhlf.json", "{\"external_update_url\":\"https://elsewhere.test/\"}");
  write(share / "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.json", kRecord);                       // not one of Tarvo's ids
  fs::create_directories(share / "someone-elses" );
  EXPECT_EQ(form_of(BrowserKind::chrome, "/usr/bin/chromium")["form"], "load_folder");

  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(install_browser_extension(system_, folder_, true).has_value()) << "run " << run;
    EXPECT_EQ(names_in(share), (std::vector<std::string>{"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.json",
                                                         "cmpoijdjiebcfpiendedilccohfnmhlf.json", "someone-elses",
                                                         "tarvo-browser"}))
        << "run " << run;
    const fs::path copy = fs::read_symlink(share / "tarvo-browser");
    EXPECT_EQ(copy.parent_path(), installed_extension_store(system_)) << "run " << run;
    EXPECT_EQ(tarvo::testing::read_file(copy / "manifest.json"), "{}");
    EXPECT_EQ(names_in(installed_extension_store(system_)), (std::vector<std::string>{copy.filename().string()}));
  }
  const fs::path copy = fs::read_symlink(share / "tarvo-browser");
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, unsigned>>{
           {share, 0755u}, {installed_extension_store(system_), 0755u}, {copy, 0755u}, {copy / "manifest.json", 0644u}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, mode) << path << ": every user's Chromium reads it";
  }
  EXPECT_FALSE(fs::exists(chrome_extensions_dir(system_))) << "no Google Chrome here";
  EXPECT_EQ(form_of(BrowserKind::chrome, "/usr/bin/chromium"),
            (json{{"form", "linked"}, {"path", (share / "tarvo-browser").string()}, {"folder", folder_.string()}}));

  // A folder of that name is not Tarvo's: it stays, and the install says so.
  fs::remove(share / "tarvo-browser");
  fs::create_directories(share / "tarvo-browser");
  const auto refused = install_browser_extension(system_, folder_, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("is not Tarvo's link"), std::string::npos) << refused.error();
}

// The start installs on one thread while the settings' button installs on
// another: each finds its link made, none finds its half-made link taken.
TEST_F(ExtensionInstall, InstallsAtTheSameMomentAllSucceedAndLeaveOneLink) {
  write(chromium_wrapper_file(system_), "# Debian's wrapper\n");
  const fs::path share = chromium_extensions_dir(system_);
  for (int round = 0; round < 40; ++round) {
    fs::remove_all(share);
    std::vector<std::string> errors(4);
    std::vector<std::thread> installers;
    for (auto& error : errors) {
      installers.emplace_back([&] {
        if (auto installed = install_browser_extension(system_, folder_, true); !installed) error = installed.error();
      });
    }
    for (auto& installer : installers) installer.join();
    for (const auto& error : errors) ASSERT_EQ(error, "") << "round " << round;
    ASSERT_EQ(names_in(share), (std::vector<std::string>{"tarvo-browser"})) << "round " << round;
  }
}

// The program runs from one folder, which then goes (a moved build, a
// temporary unpack), and later from another with a newer extension: the
// link never leads nowhere, follows the newer content, and only its copy
// is kept. A link of Tarvo's left dangling by an older version goes at the
// next start, even one that has no extension to link.
TEST_F(ExtensionInstall, TheLinkOutlivesTheFolderItCameFromAndFollowsTheNewerContent) {
  write(chromium_wrapper_file(system_), "# Debian's wrapper\n");
  const fs::path share = chromium_extensions_dir(system_);
  const fs::path link = share / "tarvo-browser";
  const fs::path first = dir_ / "unpacked-1" / "BrowserExtension";
  write(first / "manifest.json", R"({"version":"1.0.0"})");
  write(first / "pages" / "agent.js", "// one");
  ASSERT_TRUE(install_browser_extension(system_, first, true).has_value());
  fs::remove_all(dir_ / "unpacked-1");
  EXPECT_EQ(tarvo::testing::read_file(link / "manifest.json"), R"({"version":"1.0.0"})") << "the copy stays";
  EXPECT_EQ(tarvo::testing::read_file(link / "pages" / "agent.js"), "// one");

  const fs::path second = dir_ / "unpacked-2" / "BrowserExtension";
  write(second / "manifest.json", R"({"version":"1.0.1"})");
  ASSERT_TRUE(install_browser_extension(system_, second, true).has_value());
  EXPECT_EQ(tarvo::testing::read_file(link / "manifest.json"), R"({"version":"1.0.1"})");
  EXPECT_FALSE(fs::exists(link / "pages")) << "nothing of the older copy";
  EXPECT_EQ(names_in(installed_extension_store(system_)).size(), 1u);
  EXPECT_EQ(extension_install_form(BrowserKind::chrome, "/usr/bin/chromium", system_, second)["form"], "linked");

  // The same folder changed in place: a copy of what it holds now.
  write(second / "manifest.json", R"({"version":"1.0.2"})");
  EXPECT_EQ(extension_install_form(BrowserKind::chrome, "/usr/bin/chromium", system_, second)["form"], "load_folder")
      << "the link leads to the older content";
  ASSERT_TRUE(install_browser_extension(system_, second, true).has_value());
  EXPECT_EQ(tarvo::testing::read_file(link / "manifest.json"), R"({"version":"1.0.2"})");

  // An older version's link to a folder that is gone.
  fs::remove(link);
  fs::create_directory_symlink(dir_ / "gone" / "BrowserExtension", link);
  ASSERT_TRUE(install_browser_extension(system_, std::nullopt, true).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the dangling link is removed";
  fs::create_directory_symlink(dir_ / "gone" / "BrowserExtension", link);
  ASSERT_TRUE(install_browser_extension(system_, second, true).has_value());
  EXPECT_EQ(tarvo::testing::read_file(link / "manifest.json"), R"({"version":"1.0.2"})");

  // A folder to copy that holds a link is refused: nothing outside it is copied.
  const fs::path linking = dir_ / "linking" / "BrowserExtension";
  write(linking / "manifest.json", "{}");
  fs::create_symlink("/etc/passwd", linking / "passwd");
  const auto refused = install_browser_extension(system_, linking, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("is neither a file nor a folder"), std::string::npos) << refused.error();
  EXPECT_EQ(tarvo::testing::read_file(link / "manifest.json"), R"({"version":"1.0.2"})") << "the link is kept";
}

TEST_F(ExtensionInstall, ChromeAndAChromiumWithoutTheWrapperGetRecordsWhereTheyReadThem) {
  fs::create_directories(system_ / "usr/share/chromium");
  fs::create_directories(system_ / "opt/google/chrome");
  ASSERT_TRUE(install_browser_extension(system_, folder_, true).has_value());
  for (const fs::path& share : {chromium_extensions_dir(system_), chrome_extensions_dir(system_)}) {
    EXPECT_EQ(tarvo::testing::read_file(share / (std::string(kStoreId) + ".json")), kRecord) << share;
    struct stat info {};
    ASSERT_EQ(::stat((share / (std::string(kStoreId) + ".json")).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
  }
  EXPECT_EQ(form_of(BrowserKind::chrome, "/usr/bin/chromium")["form"], "record");
  EXPECT_EQ(form_of(BrowserKind::chrome, "/usr/bin/google-chrome")["form"], "record");
  EXPECT_EQ(form_of(BrowserKind::edge, "/usr/bin/microsoft-edge")["form"], "load_folder");
}

// The browsers on PATH are the test's own: a profile root gets the
// record only where its browser is installed, as the host's registration
// makes a root for every browser it may later meet.
TEST_F(ExtensionInstall, AnOrdinaryUsersProfilesGetThePerUserRecordAndChromiumIsToldToLoadTheFolder) {
  struct Case {
    std::vector<std::string> programs;
    std::vector<std::string> recorded;
  };
  const Case cases[] = {
      {{}, {}},
      {{"chromium"}, {"chromium"}},
      {{"google-chrome-stable"}, {"google-chrome"}},
      {{"chromium", "google-chrome"}, {"chromium", "google-chrome"}},
  };
  write(chromium_wrapper_file(system_), "# Debian's wrapper\n");
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "config");
    fs::remove_all(dir_ / "bin");
    fs::create_directories(dir_ / "bin");
    for (const std::string& program : c.programs) {
      write(dir_ / "bin" / program, "#!/bin/sh\n");
      fs::permissions(dir_ / "bin" / program, static_cast<fs::perms>(0755));
    }
    const tarvo::testing::ScopedEnv path("PATH", (dir_ / "bin").string());
    fs::create_directories(dir_ / "config" / "chromium");
    fs::create_directories(dir_ / "config" / "google-chrome");
    ASSERT_TRUE(install_browser_extension(system_, folder_, false).has_value());
    for (const char* profile : {"chromium", "google-chrome"}) {
      const fs::path record = dir_ / "config" / profile / "External Extensions" / (std::string(kStoreId) + ".json");
      const bool wanted = std::find(c.recorded.begin(), c.recorded.end(), profile) != c.recorded.end();
      EXPECT_EQ(fs::exists(record), wanted) << profile << " with " << c.programs.size() << " programs";
      if (wanted) {
        EXPECT_EQ(tarvo::testing::read_file(record), kRecord) << profile;
      }
    }
  }
  EXPECT_FALSE(fs::exists(system_ / "usr")) << "nothing outside the home";
  EXPECT_FALSE(fs::exists(dir_ / "config" / "microsoft-edge")) << "no profile root is made";
  EXPECT_EQ(form_of(BrowserKind::chrome, "/usr/bin/chromium"),
            (json{{"form", "load_folder"}, {"path", folder_.string()}, {"folder", folder_.string()}}));
  EXPECT_EQ(form_of(BrowserKind::chrome, "/usr/bin/google-chrome")["path"],
            (dir_ / "config" / "google-chrome" / "External Extensions" / (std::string(kStoreId) + ".json")).string());
}

}  // namespace
}  // namespace tarvo::browser
