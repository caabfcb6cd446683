#include "skills/python_env/python_probe_result.hpp"
#include "skills/python_env/uv_program.hpp"

#include "common/config_env.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(MissingPythonPackages, OnlyExactlyTrueUnderTheExactNameIsPresent) {
  struct Case {
    const char* probe;
    std::vector<std::string> requested;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {R"({"packages":{"numpy":true,"pandas":false}})", {"numpy", "pandas", "scipy"}, {"pandas", "scipy"}},
      {R"({"python_version":"3.11.2"})", {"a", "b"}, {"a", "b"}},
      {R"({"packages":["numpy"]})", {"numpy"}, {"numpy"}},
      {R"({"packages":{"numpy":1,"yaml":"true","PIL":null}})", {"numpy", "yaml", "PIL"}, {"numpy", "yaml", "PIL"}},
      {R"({"packages":{"Yaml":true}})", {"yaml", "Yaml"}, {"yaml"}},
      {R"({"packages":{"x":false}})", {"x", "x"}, {"x", "x"}},
      {R"([1,2])", {"x"}, {"x"}},
      {R"({"packages":{}})", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missing_python_packages(c.requested, json::parse(c.probe)), c.missing) << c.probe;
  }
}

class FindUvTest : public ::testing::Test {
 protected:
  void place(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
  }
  tarvo::testing::TempDir dir;
  tarvo::testing::ScopedEnv home{"HOME", dir.path().string()};
};

TEST_F(FindUvTest, TheUsersOwnUvComesBeforeTarvosThenThePlainName) {
  EXPECT_EQ(find_uv_executable(), "uv");
  place(uv_install_folder(dir.path()) / "bin/uv");
  EXPECT_EQ(uv_install_folder(dir.path()), dir / ".tarvo/tools/uv");
  EXPECT_EQ(find_uv_executable(), (dir / ".tarvo/tools/uv/bin/uv").string());
  place(dir / ".cargo/bin/uv");
  EXPECT_EQ(find_uv_executable(), (dir / ".cargo/bin/uv").string());
  place(dir / ".local/bin/uv");
  EXPECT_EQ(find_uv_executable(), (dir / ".local/bin/uv").string());
}

// The pinned release is an https archive of the pinned version for this
// processor, with a digest in the form the installer compares; a test's
// stand-in release replaces its address and digest only.
TEST(PinnedUvRelease, IsTheOfficialArchiveOfThePinnedVersion) {
  const auto release = pinned_uv_release();
#if defined(__x86_64__) || defined(__aarch64__)
  ASSERT_TRUE(release);
#else
  ASSERT_FALSE(release);
  return;
#endif
  const std::string target = release->member.substr(0, release->member.find('/'));
  EXPECT_EQ(release->version, kPinnedUvVersion);
  EXPECT_EQ(release->member, target + "/uv");
  EXPECT_EQ(release->url, "https://github.com/astral-sh/uv/releases/download/" + std::string(kPinnedUvVersion) + "/" +
                              target + ".tar.gz");
  EXPECT_EQ(release->sha256.size(), 64u);
  EXPECT_EQ(release->sha256.find_first_not_of("0123456789abcdef"), std::string::npos);

  common::ConfigEnv::instance().set("TARVO_TEST_UV_RELEASE_URL", "https://localhost:1/uv.tar.gz");
  common::ConfigEnv::instance().set("TARVO_TEST_UV_RELEASE_SHA256", std::string(64, 'a'));
  const auto stand_in = pinned_uv_release();
  common::ConfigEnv::instance().remove("TARVO_TEST_UV_RELEASE_URL");
  common::ConfigEnv::instance().remove("TARVO_TEST_UV_RELEASE_SHA256");
  ASSERT_TRUE(stand_in);
  EXPECT_EQ(stand_in->url, "https://localhost:1/uv.tar.gz");
  EXPECT_EQ(stand_in->sha256, std::string(64, 'a'));
  EXPECT_EQ(stand_in->member, release->member);
}

}  // namespace
}  // namespace tarvo::skills
