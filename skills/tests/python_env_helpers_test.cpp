/*
 * Tests three helpers for the Python environment: which requested packages a probe reports as
 * missing, which uv executable is chosen, and how the download of a pinned uv release is
 * described. The probe cases are plain data, the search runs in a temporary home folder, and the
 * release test sets an override variable for a single call. Nothing is downloaded or executed
 * here.
 */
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
  // Results keep the order and the repeats of the request, so "x" asked for twice is missing
  // twice. A probe without a `packages` object, even one that is an array, makes every requested
  // package missing, and values such as 1 or "true" do not count as true.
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
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next lookup. No execute permission is set, so the tests do not depend on the file's
    // mode.
    std::ofstream(path) << "#!/bin/sh\n";
  }
  tarvo::testing::TempDir dir;
  // Must stay declared after `dir`: members are initialised in order of declaration, and this one
  // reads the folder's path.
  tarvo::testing::ScopedEnv home{"HOME", dir.path().string()};
};

TEST_F(FindUvTest, TheLocalToolFolderComesFirstThenCargosThenThePlainName) {
  // With nothing placed yet, the plain name is expected, with no folder in front of it.
  EXPECT_EQ(find_uv_executable(), "uv");
  EXPECT_EQ(uv_install_folder(dir.path()), dir / ".local/bin");
  place(dir / ".cargo/bin/uv");
  EXPECT_EQ(find_uv_executable(), (dir / ".cargo/bin/uv").string());
  // The Cargo copy is still there, so the next check proves precedence and not mere presence.
  place(uv_install_folder(dir.path()) / "uv");
  EXPECT_EQ(find_uv_executable(), (dir / ".local/bin/uv").string());
}

// The release is the official archive of the pinned version for this
// processor with its checksum file beside it, under the downloads address
// given; no digest is pinned unless the build pinned one (a placeholder of
// zeros is none); a test's stand-in downloads replace the address only.
TEST(PinnedUvRelease, IsTheOfficialArchiveOfThePinnedVersion) {
  const auto release = pinned_uv_release();
#if defined(__x86_64__) || defined(__aarch64__)
  ASSERT_TRUE(release);
#else
  // On other processors no release is expected, and the checks below would have nothing to
  // dereference.
  ASSERT_FALSE(release);
  return;
#endif
  EXPECT_EQ(release->version, kPinnedUvVersion);
  EXPECT_TRUE(release->folder.starts_with("uv-") && release->folder.ends_with("-unknown-linux-gnu")) << release->folder;
  const std::string archive = "https://github.com/astral-sh/uv/releases/download/" + std::string(kPinnedUvVersion) +
                              "/" + release->folder + ".tar.gz";
  EXPECT_EQ(release->archive_url, archive);
  EXPECT_EQ(release->checksum_url, archive + ".sha256");
  // The digest is optional, so its form, 64 lowercase hexadecimal digits, is checked only when
  // there is one.
  if (release->pinned_sha256) {
    EXPECT_EQ(release->pinned_sha256->size(), 64u);
    EXPECT_EQ(release->pinned_sha256->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*release->pinned_sha256, std::string(64, '0'));
  }

  common::ConfigEnv::instance().set("TARVO_TEST_UV_DOWNLOADS", "https://localhost:1/releases");
  const auto stand_in = pinned_uv_release();
  // Removed before the assertion, which would otherwise leave the function on failure with the
  // variable still set for later tests.
  common::ConfigEnv::instance().remove("TARVO_TEST_UV_DOWNLOADS");
  ASSERT_TRUE(stand_in);
  EXPECT_EQ(stand_in->archive_url, "https://localhost:1/releases/" + std::string(kPinnedUvVersion) + "/" +
                                       release->folder + ".tar.gz");
  // The digest and the folder must match the first release, since the override may change nothing
  // but the address.
  EXPECT_EQ(stand_in->pinned_sha256, release->pinned_sha256);
  EXPECT_EQ(stand_in->folder, release->folder);
}

}  // namespace
}  // namespace tarvo::skills
