// The extension installed in each browser's own form, in system and home
// folders of the test's own: Debian's Chromium (its wrapper present) gets a
// link to the unpacked folder and loses the record an earlier version wrote
// there, and nothing else of that folder; Google Chrome and a Chromium
// without the wrapper get their records; an ordinary user's profile roots
// get the per-user record; and the status names the form of each.

#include "browser/bridge/extension_install.hpp"

#include "tests/support/file_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    EXPECT_EQ(fs::read_symlink(share / "tarvo-browser"), fs::canonical(folder_));
  }
  struct stat info {};
  ASSERT_EQ(::stat(share.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u) << "every user's Chromium reads it";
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

TEST_F(ExtensionInstall, AnOrdinaryUsersProfilesGetThePerUserRecordAndChromiumIsToldToLoadTheFolder) {
  fs::create_directories(dir_ / "config" / "chromium");
  fs::create_directories(dir_ / "config" / "google-chrome");
  write(chromium_wrapper_file(system_), "# Debian's wrapper\n");
  ASSERT_TRUE(install_browser_extension(system_, folder_, false).has_value());
  for (const char* profile : {"chromium", "google-chrome"}) {
    EXPECT_EQ(tarvo::testing::read_file(dir_ / "config" / profile / "External Extensions" / (std::string(kStoreId) + ".json")),
              kRecord)
        << profile;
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
