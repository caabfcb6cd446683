#include "skills/python_env/python_probe_result.hpp"
#include "skills/python_env/uv_program.hpp"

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

TEST_F(FindUvTest, LocalBinComesBeforeCargoThenThePlainName) {
  EXPECT_EQ(find_uv_executable(), "uv");
  place(dir / ".cargo/bin/uv");
  EXPECT_EQ(find_uv_executable(), (dir / ".cargo/bin/uv").string());
  place(dir / ".local/bin/uv");
  EXPECT_EQ(find_uv_executable(), (dir / ".local/bin/uv").string());
}

}  // namespace
}  // namespace tarvo::skills
