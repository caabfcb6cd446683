// Installing uv against a loopback HTTPS stand-in that serves a release
// laid out as uv's own (the archive and its .sha256 beside it), with
// archives made here by tar: what is installed and where, the pinned digest
// winning over the published one, and every refusal (a checksum that does
// not match, is missing or says nothing, a download cut short, an archive
// with other members, a link for the program, not gzip, a download that
// does not end in time) with nothing left in the tool folder.

#include "assistant/chat/executors/python_env/uv_install.hpp"

#include "account/http_transport.hpp"
#include "common/crypto/sha256.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "#!/bin/sh\necho 'uv 0.0.0 (stand-in)'\n";

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Every entry below `folder`, relative, sorted.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  if (!fs::exists(folder, error)) return found;
  for (auto walk = fs::recursive_directory_iterator(folder); walk != fs::recursive_directory_iterator(); ++walk) {
    found.push_back(fs::relative(walk->path(), folder).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

class UvInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = tarvo::testing::HttpStandIn::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    const std::string port = std::to_string(server_->port());
    account::set_test_transport(
        account::TestTransport{"localhost:" + port + ":127.0.0.1:" + port, server_->ca_file().string()});
    auto release = skills::uv_release_at(server_->url("/releases"));
    if (!release) GTEST_SKIP() << "uv publishes no archive for this processor";
    release_ = std::move(*release);
  }
  void TearDown() override { account::set_test_transport(std::nullopt); }

  // A .tar.gz made by tar of the release's folder holding the files given
  // (name in the folder, text; a text starting with "->" is a link to the
  // rest), the folder's own entry first, as uv's archives are.
  std::string archive(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path tree = dir_ / ("tree" + std::to_string(++archives_));
    fs::create_directories(tree / release_.folder);
    for (const auto& [name, text] : files) {
      const fs::path path = tree / release_.folder / name;
      fs::create_directories(path.parent_path());
      if (text.starts_with("->")) {
        fs::create_symlink(text.substr(2), path);
      } else {
        std::ofstream(path, std::ios::binary) << text;
      }
    }
    const auto made = tarvo::testing::run_program(
        {"/usr/bin/tar", "-czf", (tree / "out.tar.gz").string(), "-C", tree.string(), release_.folder},
        {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(made.status, 0) << made.error;
    return read_file(tree / "out.tar.gz");
  }

  std::string archive_name() const { return release_.folder + ".tar.gz"; }
  // A checksum file as the release publishes one.
  std::string checksum_file(const std::string& bytes) const {
    return common::sha256_hex(bytes) + "  " + archive_name() + "\n";
  }
  std::string path_of(const std::string& url) const { return url.substr(server_->url("").size()); }
  void serve(const std::string& archive_bytes, const std::string& checksum) {
    server_->set_answer(path_of(release_.archive_url), {.status = 200, .body = archive_bytes, .headers = {}});
    server_->set_answer(path_of(release_.checksum_url), {.status = 200, .body = checksum, .headers = {}});
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path folder() const { return home() / ".local/bin"; }

  tarvo::testing::TempDir dir_;
  std::unique_ptr<tarvo::testing::HttpStandIn> server_;
  skills::UvRelease release_;
  int archives_ = 0;
};

TEST_F(UvInstall, TheCheckedReleasesProgramsLandInTheToolFolder) {
  const std::string bytes = archive({{"uv", std::string(kProgram)}, {"uvx", "#!/bin/sh\n"}});
  serve(bytes, checksum_file(bytes));
  fs::create_directories(folder());
  std::ofstream(folder() / "other-tool") << "the user's";
  const auto installed = install_uv_release(release_, folder(), kUvInstallTimeout);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->program, folder() / "uv");
  EXPECT_EQ(installed->description, release_.archive_url + " (SHA-256 " + common::sha256_hex(bytes) +
                                        ", published by the release) into " + (folder() / "uv").string());
  EXPECT_EQ(read_file(folder() / "uv"), kProgram);
  for (const char* name : {"uv", "uvx"}) {
    struct stat status {};
    ASSERT_EQ(::lstat((folder() / name).c_str(), &status), 0) << name;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
    EXPECT_EQ(status.st_mode & 07777, 0755u) << name;
  }
  const auto ran = tarvo::testing::run_program({(folder() / "uv").string(), "--version"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(ran.output, "uv 0.0.0 (stand-in)\n");
  // The two programs and what was there: no archive, no folder of the work.
  EXPECT_EQ(entries(home()), (std::vector<std::string>{".local", ".local/bin", ".local/bin/other-tool",
                                                       ".local/bin/uv", ".local/bin/uvx"}));
  EXPECT_EQ(read_file(folder() / "other-tool"), "the user's");
  // The checksum is read before the archive is fetched.
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, path_of(release_.checksum_url));
  EXPECT_EQ(seen[1].path, path_of(release_.archive_url));
}

// A digest pinned in the build decides: the published file is not needed,
// and a download that matches only the published one is refused.
TEST_F(UvInstall, APinnedDigestWinsOverThePublishedOne) {
  const std::string bytes = archive({{"uv", std::string(kProgram)}});
  serve(bytes, "not a checksum");
  skills::UvRelease pinned = release_;
  pinned.pinned_sha256 = common::sha256_hex(bytes);
  const auto installed = install_uv_release(pinned, folder(), kUvInstallTimeout);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_NE(installed->description.find("pinned in this build"), std::string::npos) << installed->description;
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{"uv"}));
  fs::remove_all(home());

  serve(bytes, checksum_file(bytes));
  pinned.pinned_sha256 = std::string(64, 'a');
  const auto refused = install_uv_release(pinned, folder(), kUvInstallTimeout);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "uv was not installed: the download of " + release_.archive_url +
                                 " did not match the SHA-256 pinned in this build (expected " + std::string(64, 'a') +
                                 ", got " + common::sha256_hex(bytes) + ")");
  EXPECT_FALSE(fs::exists(home()));
}

TEST_F(UvInstall, AnythingButTheCheckedProgramsIsRefusedAndNothingLeft) {
  const std::string good = archive({{"uv", std::string(kProgram)}, {"uvx", "#!/bin/sh\n"}});
  const std::string extra = archive({{"uv", std::string(kProgram)}, {"README.md", "read me"}});
  const std::string nested = archive({{"uv", std::string(kProgram)}, {"lib/uv", "x"}});
  const std::string no_program = archive({{"uvx", std::string(kProgram)}});
  const std::string linked = archive({{"uv", "->/bin/sh"}});
  const std::string plain = "uv, but not an archive";
  std::string cut_archive = good;
  cut_archive.resize(cut_archive.size() / 2);
  const std::string& url = release_.archive_url;
  const std::string& sums = release_.checksum_url;
  const std::string folder_name = release_.folder;
  struct Case {
    const char* name;
    std::optional<tarvo::testing::StandInAnswer> archive;   // none: not served at all
    std::optional<tarvo::testing::StandInAnswer> checksum;  // none: not served at all
    std::string error;                                      // the start of the refusal
  };
  const auto ok = [](const std::string& body) { return tarvo::testing::StandInAnswer{200, body, {}, false}; };
  const Case cases[] = {
      {"wrong checksum", ok(good), ok(common::sha256_hex(extra) + "  " + archive_name() + "\n"),
       "uv was not installed: the download of " + url + " did not match the release's published checksum (" + sums +
           " says " + common::sha256_hex(extra) + ", the download's SHA-256 is " + common::sha256_hex(good) + ")"},
      {"missing checksum file", ok(good), tarvo::testing::StandInAnswer{404, "Not Found", {}, false},
       "uv was not installed: the release publishes no checksum file beside " + url + " (" + sums +
           " is not there)"},
      {"checksum of another file", ok(good), ok(common::sha256_hex(good) + "  uv-other.tar.gz\n"),
       "uv was not installed: the release's checksum file " + sums + " holds no SHA-256 of " + archive_name()},
      {"checksum file without a digest", ok(good), ok("<html>sign in</html>"),
       "uv was not installed: the release's checksum file " + sums + " holds no SHA-256 of " + archive_name()},
      {"cut download", tarvo::testing::StandInAnswer{200, good, {}, true}, ok(checksum_file(good)),
       "uv was not installed: the download of " + url + " broke off before its end: "},
      {"archive gone", tarvo::testing::StandInAnswer{404, "gone", {}, false}, ok(checksum_file(good)),
       "uv was not installed: cannot download " + url + ": HTTP status 404"},
      {"redirect to http", tarvo::testing::StandInAnswer{302, "", {{"Location", "http://localhost/x"}}, false},
       ok(checksum_file(good)), "uv was not installed: " + url + " redirects to an address that is not https"},
      {"extra member", ok(extra), ok(checksum_file(extra)),
       "uv was not installed: the archive holds \"" + folder_name + "/README.md\" besides uv and uvx"},
      {"extra folder", ok(nested), ok(checksum_file(nested)),
       "uv was not installed: the archive holds the folder \"" + folder_name + "/lib/\" besides uv and uvx"},
      {"no program", ok(no_program), ok(checksum_file(no_program)),
       "uv was not installed: the archive holds no " + folder_name + "/uv"},
      {"program is a link", ok(linked), ok(checksum_file(linked)),
       "uv was not installed: the archive holds \"" + folder_name + "/uv\", which is not a plain file"},
      {"not gzip", ok(plain), ok(checksum_file(plain)), "uv was not installed: the archive is not a readable gzip"},
      {"archive cut before the checksum", ok(cut_archive), ok(checksum_file(cut_archive)),
       "uv was not installed: the archive is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_answer(path_of(url), *c.archive);
    server_->set_answer(path_of(sums), *c.checksum);
    const auto installed = install_uv_release(release_, folder(), kUvInstallTimeout);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    EXPECT_FALSE(fs::exists(home())) << ::testing::PrintToString(entries(home()));
  }

  // Where the tool folder was there already, it keeps what it held.
  fs::create_directories(folder());
  std::ofstream(folder() / "uv") << "an older uv";
  serve(extra, checksum_file(extra));
  ASSERT_FALSE(install_uv_release(release_, folder(), kUvInstallTimeout));
  EXPECT_EQ(entries(folder()), std::vector<std::string>{"uv"});
  EXPECT_EQ(read_file(folder() / "uv"), "an older uv");

  const skills::UvRelease plain_address{.version = "0", .archive_url = "http://localhost/uv.tar.gz",
                                        .checksum_url = "http://localhost/uv.tar.gz.sha256",
                                        .pinned_sha256 = std::nullopt, .folder = folder_name};
  const auto refused = install_uv_release(plain_address, folder(), kUvInstallTimeout);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "uv was not installed: http://localhost/uv.tar.gz is not an https address");
}

TEST_F(UvInstall, RedirectsToHttpsAreFollowedAndAnEarlierUvReplaced) {
  const std::string bytes = archive({{"uv", std::string(kProgram)}});
  server_->set_answer(path_of(release_.archive_url),
                      {.status = 302, .body = "", .headers = {{"Location", "/objects/uv.tar.gz"}}});
  server_->set_answer("/objects/uv.tar.gz", {.status = 200, .body = bytes, .headers = {}});
  server_->set_answer(path_of(release_.checksum_url),
                      {.status = 302, .body = "", .headers = {{"Location", "/objects/uv.tar.gz.sha256"}}});
  server_->set_answer("/objects/uv.tar.gz.sha256", {.status = 200, .body = checksum_file(bytes), .headers = {}});
  fs::create_directories(folder());
  std::ofstream(folder() / "uv") << "broken";
  const auto installed = install_uv_release(release_, folder(), kUvInstallTimeout);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(folder() / "uv"), kProgram);
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{"uv"}));
}

// A download that never ends is given up at the installation's bound.
TEST_F(UvInstall, ADownloadThatDoesNotEndInTimeIsRefused) {
  server_->hold(path_of(release_.checksum_url));
  const auto installed = install_uv_release(release_, folder(), std::chrono::milliseconds(300));
  server_->release_held();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("uv was not installed: cannot fetch the release's checksum file: cannot "
                                            "download " +
                                            release_.checksum_url))
      << installed.error();
  EXPECT_FALSE(fs::exists(home()));
}

}  // namespace
}  // namespace tarvo::assistant
