// The pinned uv release's installation against a loopback HTTPS stand-in
// that serves archives made here with tar: what is installed and where, and
// every refusal (a digest that does not match, a failed or redirected
// download, an archive without the program, a link for the program, a
// download that does not end in time) with nothing installed.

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

constexpr std::string_view kMember = "uv-x86_64-unknown-linux-gnu/uv";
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
  }
  void TearDown() override { account::set_test_transport(std::nullopt); }

  // A .tar.gz made by tar from the files given (path in the archive, text;
  // a text starting with "->" is a link to the rest).
  std::string archive(const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path tree = dir_ / ("tree" + std::to_string(++archives_));
    fs::create_directories(tree);
    std::vector<std::string> argv{"/usr/bin/tar", "-czf", (tree / "out.tar.gz").string(), "-C", tree.string()};
    for (const auto& [name, text] : files) {
      fs::create_directories((tree / name).parent_path());
      if (text.starts_with("->")) {
        fs::create_symlink(text.substr(2), tree / name);
      } else {
        std::ofstream(tree / name, std::ios::binary) << text;
      }
      argv.push_back(name);
    }
    const auto made = tarvo::testing::run_program(argv, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(made.status, 0) << made.error;
    return read_file(tree / "out.tar.gz");
  }

  skills::UvRelease release(const std::string& path, const std::string& digest) const {
    return skills::UvRelease{
        .version = "0.0.0", .url = server_->url(path), .sha256 = digest, .member = std::string(kMember)};
  }

  fs::path tools() const { return dir_ / "home/.tarvo/tools"; }
  fs::path folder() const { return tools() / "uv"; }

  tarvo::testing::TempDir dir_;
  std::unique_ptr<tarvo::testing::HttpStandIn> server_;
  int archives_ = 0;
};

TEST_F(UvInstall, TheCheckedArchivesProgramLandsInTarvosFolder) {
  const std::string bytes = archive({{std::string(kMember), std::string(kProgram)}, {"uv-x86_64-unknown-linux-gnu/uvx", "x"}});
  const std::string digest = common::sha256_hex(bytes);
  server_->set_answer("/uv.tar.gz", {.status = 200, .body = bytes, .headers = {}});
  const auto installed = install_uv_release(release("/uv.tar.gz", digest), folder(), kUvInstallTimeout);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->program, folder() / "bin/uv");
  EXPECT_EQ(installed->description,
            server_->url("/uv.tar.gz") + " (SHA-256 " + digest + ") into " + (folder() / "bin/uv").string());
  EXPECT_EQ(read_file(folder() / "bin/uv"), kProgram);
  struct stat status {};
  ASSERT_EQ(::lstat((folder() / "bin/uv").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  const auto ran = tarvo::testing::run_program({(folder() / "bin/uv").string(), "--version"}, {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(ran.output, "uv 0.0.0 (stand-in)\n");
  // Only the program: no other member, no archive, no folder of the work.
  EXPECT_EQ(entries(tools()), (std::vector<std::string>{"uv", "uv/bin", "uv/bin/uv"}));
}

TEST_F(UvInstall, AnythingButTheCheckedProgramIsRefusedAndNothingInstalled) {
  const std::string good = archive({{std::string(kMember), std::string(kProgram)}});
  const std::string good_digest = common::sha256_hex(good);
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 0x20;
  const std::string no_program = archive({{"uv-x86_64-unknown-linux-gnu/uvx", std::string(kProgram)}});
  const std::string linked = archive({{std::string(kMember), "->/bin/sh"}});
  server_->set_answer("/tampered.tar.gz", {.status = 200, .body = tampered, .headers = {}});
  server_->set_answer("/gone.tar.gz", {.status = 404, .body = "gone", .headers = {}});
  server_->set_answer("/plain.tar.gz", {.status = 302, .body = "", .headers = {{"Location", "http://localhost/x"}}});
  server_->set_answer("/no-program.tar.gz", {.status = 200, .body = no_program, .headers = {}});
  server_->set_answer("/linked.tar.gz", {.status = 200, .body = linked, .headers = {}});
  struct Case {
    const char* name;
    skills::UvRelease release;
    std::string error;  // the start of the refusal
  };
  const Case cases[] = {
      {"tampered download", release("/tampered.tar.gz", good_digest),
       "uv was not installed: the download of " + server_->url("/tampered.tar.gz") +
           " does not match its pinned SHA-256 (expected " + good_digest + ", got " + common::sha256_hex(tampered) +
           ")"},
      {"missing download", release("/gone.tar.gz", good_digest),
       "uv was not installed: cannot download " + server_->url("/gone.tar.gz") + ": HTTP status 404"},
      {"redirect to http", release("/plain.tar.gz", good_digest),
       "uv was not installed: " + server_->url("/plain.tar.gz") + " redirects to an address that is not https"},
      {"not an https address", skills::UvRelease{.version = "0", .url = "http://localhost/uv.tar.gz",
                                                 .sha256 = good_digest, .member = std::string(kMember)},
       "uv was not installed: http://localhost/uv.tar.gz is not an https address"},
      {"no program in the archive", release("/no-program.tar.gz", common::sha256_hex(no_program)),
       "uv was not installed: the archive holds no " + std::string(kMember) + " that tar could unpack: "},
      {"program is a link", release("/linked.tar.gz", common::sha256_hex(linked)),
       "uv was not installed: the archive's " + std::string(kMember) + " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto installed = install_uv_release(c.release, folder(), kUvInstallTimeout);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(entries(tools()), std::vector<std::string>{});
  }
}

TEST_F(UvInstall, RedirectsToHttpsAreFollowedAndAnEarlierInstallationReplaced) {
  const std::string bytes = archive({{std::string(kMember), std::string(kProgram)}});
  server_->set_answer("/release", {.status = 302, .body = "", .headers = {{"Location", "/objects/uv.tar.gz"}}});
  server_->set_answer("/objects/uv.tar.gz", {.status = 200, .body = bytes, .headers = {}});
  fs::create_directories(folder() / "bin");
  std::ofstream(folder() / "bin/uv") << "broken";
  const auto installed = install_uv_release(release("/release", common::sha256_hex(bytes)), folder(), kUvInstallTimeout);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(folder() / "bin/uv"), kProgram);
  EXPECT_EQ(entries(tools()), (std::vector<std::string>{"uv", "uv/bin", "uv/bin/uv"}));
}

// A download that never ends is given up at the installation's bound.
TEST_F(UvInstall, ADownloadThatDoesNotEndInTimeIsRefused) {
  server_->hold("/slow.tar.gz");
  const auto installed =
      install_uv_release(release("/slow.tar.gz", std::string(64, '0')), folder(), std::chrono::milliseconds(300));
  server_->release_held();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("uv was not installed: cannot download " + server_->url("/slow.tar.gz")))
      << installed.error();
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace tarvo::assistant
