// What the Python environment tools make of their arguments before any
// sandboxed command runs: the probe's names and program, the packages read
// from a SKILL.md, the uv command lines as /bin/sh reads them, and the
// refusals that end a call before a folder is made.

#include "assistant/chat/executors/python_env/check_python_deps_executor.hpp"
#include "assistant/chat/executors/python_env/prepare_python_env_executor.hpp"
#include "assistant/chat/executors/python_env/python_env_texts.hpp"
#include "assistant/chat/executors/python_env/python_probe.hpp"
#include "assistant/chat/executors/python_env/skill_packages.hpp"
#include "assistant/chat/executors/python_env/uv_command_lines.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The standard output of `/bin/sh -c <line>`.
std::string shell_output(const std::string& line) {
  FILE* pipe = ::popen(line.c_str(), "r");
  // The substitute text is neither JSON nor a word that a test expects, so a shell that could not
  // be started does not pass for an empty output.
  if (pipe == nullptr) return "<popen failed>";
  std::string output;
  // Output is taken in blocks and appended by the count fread returns, so it may be of any length;
  // a count of 0 ends the loop.
  std::array<char, 4096> buffer{};
  while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  ::pclose(pipe);
  // The shell has ended by now and its exit status is not looked at: callers judge a command by
  // what it printed.
  return output;
}

TEST(PythonProbe, NamesKeepLettersNumbersDotsAndUnderscoresOfAnyScript) {
  struct Case {
    const char* requested;
    const char* probed;
  };
  // Unwanted characters are dropped one by one, and the rest closes up: in x');import os;(' the
  // quotes, brackets, semicolons and the space go, which leaves ximportos. The literal "\xff" "a"
  // is split because a hexadecimal escape would otherwise take the a as another digit; the stray
  // byte is no valid UTF-8 and is dropped.
  const Case cases[] = {{"json", "json"},         {"os.path", "os.path"},       {"my-pkg", "mypkg"},
                        {"a'b\"c", "abc"},        {"x y", "xy"},                {"ñandú_2", "ñandú_2"},
                        {"名前", "名前"},         {"x');import os;('", "ximportos"}, {"\xff" "a", "a"},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(probe_import_name(c.requested), c.probed) << c.requested;
}

TEST(PythonProbe, TheProgramRunsAndNoNameLeavesItsLiteral) {
  // The last two names hold quotes that would end a Python or shell literal if they were put in
  // unchanged. Cleaned, they become nosuchmod and xopennonexistentyw, which are looked up as
  // modules and found missing.
  const std::vector<std::string> requested{"json", "nosuchmod_x1", "no'such\"mod", "x'); open('/nonexistent/y','w'); ('"};
  const std::string printed = shell_output("PATH=/usr/bin:/bin " + python_probe_command_line(requested));
  // parse throws on anything but one complete JSON value, so a stray line printed by the program
  // would fail the test here.
  const json probe = json::parse(printed);
  EXPECT_EQ(probe.at("packages"), (json{{"json", true}, {"nosuchmod_x1", false}, {"nosuchmod", false},
                                        {"xopennonexistentyw", false}}));
  EXPECT_TRUE(probe.at("python_version").is_string());
  EXPECT_TRUE(probe.at("has_pip").is_boolean());
  EXPECT_TRUE(probe.at("has_uv").is_boolean());
  // Without names the program is still complete, with an empty list, so the Python version and the
  // tools can be asked for alone.
  EXPECT_TRUE(python_probe_script({}).starts_with("import importlib, json, shutil, sys\nnames = []\nresults = {}\n"));
}

TEST(SkillPipPackages, InstallLinesGiveTheirNamesAndNeverAnOption) {
  struct Case {
    const char* body;
    std::vector<std::string> packages;
  };
  // A line counts when pip install, uv pip install or python -m pip install stands at its start,
  // apart from white space; pip3 install and a mention within a sentence do not. Each word loses
  // its quotes, backticks, commas and version part, so pandas>=2.0 gives pandas. A word starting
  // with a dash is dropped, but the word after it stays, which is why requirements.txt appears as
  // a name.
  const Case cases[] = {
      {"pip install \"pandas>=2.0\" numpy, -r requirements.txt # plots\n",
       {"pandas", "numpy", "requirements.txt", "plots"}},
      {"pip install demo-pkg --upgrade\n```\nuv pip install 'other_pkg',\n```\n", {"demo-pkg", "other_pkg"}},
      {"  python -m pip install a\n\tpython3 -m pip install b\nuv pip install `c`\n", {"a", "b", "c"}},
      // The option is skipped, not its value; "." is left to the name check.
      {"pip install --index-url=https://evil.example/simple -r req.txt -e .\n", {"req.txt", "."}},
      {"Run pip install x in a shell.\npipx install y\npip installer z\npip3 install w\n", {}},
      {"pip install\n", {}},
      // White space after "install" may run over a line end, as the pattern's \s+ does.
      {"pip install\nmore text\n", {"more", "text"}},
      {"pip install x\r\n", {"x"}},
      {"pip install ünï-cødé\n", {"ünï-cødé"}},
  };
  for (const Case& c : cases) EXPECT_EQ(skill_pip_packages(c.body), c.packages) << c.body;
}

// The second stage after skill_pip_packages. The reader may return "." or a name with accented
// letters, and this check is what keeps them off the uv command line.
TEST(SkillPipPackages, OnlyPlainRequirementNamesReachUv) {
  for (const char* name : {"numpy", "demo-pkg", "other_pkg", "zope.interface", "a", "9lives", "requirements.txt"}) {
    EXPECT_TRUE(is_requirement_name(name)) << name;
  }
  // A name has to begin and end with an ASCII letter or digit, with dots, dashes and underscores
  // only in between: a- and _a fail while demo-pkg passes. The leading dash matters most, since uv
  // would read such a word as an option.
  for (const char* name : {"", "-r", "--index-url=x", "-e", ".", "a-", "_a", "a.", "pandas>=2.0", "a b", "ünï",
                           "a;b", "a'b"}) {
    EXPECT_FALSE(is_requirement_name(name)) << name;
  }
}

// A stand-in uv that prints the folders it was given and its words,
// one per line, so the test sees exactly what /bin/sh handed over.
class UvCommandLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's own path has a space and an apostrophe, so the command lines must quote it
    // like any other word.
    uv_ = dir_ / "bin dir/uv'x";
    fs::create_directories(uv_.parent_path());
    // printf repeats its format for each argument, which gives one line per word, the five folders
    // first. The temporary stream closes at the end of the statement, so the script is complete
    // and no longer open for writing when it is run.
    std::ofstream(uv_) << "#!/bin/sh\nprintf '%s\\n' \"$UV_CACHE_DIR\" \"$UV_PYTHON_INSTALL_DIR\" \"$UV_TOOL_DIR\" "
                          "\"$UV_TOOL_BIN_DIR\" \"$UV_PYTHON_BIN_DIR\" \"$@\"\n";
    fs::permissions(uv_, fs::perms::owner_all);
  }
  std::vector<std::string> words(const std::string& line) {
    // Each word is expected to end with a newline, as the script prints it. Empty words are kept:
    // "a\n\nb\n" gives a, an empty string and b, so a blank argument shows in the comparison.
    std::vector<std::string> out;
    const std::string printed = shell_output(line);
    for (size_t start = 0; start < printed.size();) {
      const size_t end = printed.find('\n', start);
      out.push_back(printed.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  tarvo::testing::TempDir dir_;
  fs::path uv_;
};

TEST_F(UvCommandLinesTest, EveryOutsideTextIsOneWord) {
  // Holds an apostrophe, a space and a dollar sign, each of which the shell would act on if the
  // path were not quoted.
  const fs::path home = dir_ / "ho'me $x";
  const UvFolders folders = uv_folders(home);
  const std::string cache = (home / ".cache/uv").string();
  const std::string pythons = (home / ".local/share/uv/python").string();
  const std::string tools = (home / ".local/share/uv/tools").string();
  // Listed twice in every expectation below, because the tool programs and the Python programs
  // share this one folder.
  const std::string bin = (home / ".local/bin").string();
  const fs::path venv = home / ".tarvo/skill-envs/a b";
  // If the version were not quoted, the shell would run touch as a second command and create x in
  // the working folder, which the last check looks for.
  EXPECT_EQ(words(uv_python_install_line(folders, uv_.string(), "3.12; touch x")),
            (std::vector<std::string>{cache, pythons, tools, bin, bin, "python", "install", "3.12; touch x"}));
  // An empty version leaves out --python and its value together, so uv is never handed an empty
  // argument.
  EXPECT_EQ(words(uv_venv_line(folders, uv_.string(), venv, "")),
            (std::vector<std::string>{cache, pythons, tools, bin, bin, "venv", venv.string()}));
  EXPECT_EQ(words(uv_venv_line(folders, uv_.string(), venv, "3.12")),
            (std::vector<std::string>{cache, pythons, tools, bin, bin, "venv", venv.string(), "--python", "3.12"}));
  const std::vector<std::string> packages{"a'b", "$(id)"};
  EXPECT_EQ(words(uv_pip_install_line(folders, uv_.string(), venv / "bin/python", packages)),
            (std::vector<std::string>{cache, pythons, tools, bin, bin, "pip", "install", "--python", (venv / "bin/python").string(),
                                      "a'b", "$(id)"}));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

class PythonEnvRefusalTest : public testing::ChatRootTest {
 protected:
  tarvo::testing::TempDir home_dir_;
  // Declared after home_dir_, because it is initialised from that folder's path. Destruction runs
  // the other way round, so HOME is restored before the folder goes.
  tarvo::testing::ScopedEnv home_{"HOME", home_dir_.path().string()};
};

TEST_F(PythonEnvRefusalTest, BadArgumentsEndTheCallBeforeAnyFolderIsMade) {
  struct Case {
    json arguments;
    std::string error;
  };
  // A skill or env_name that is not a string counts as not given, while an empty env_name is given
  // and fails as a folder name. With packages that are all options nothing is left to prepare. A
  // numeric python_version is not judged as a version; the string that looks like an option is.
  const Case cases[] = {
      {json::object(), std::string(kSkillOrEnvNameRequired)},
      {json{{"skill", 3}, {"env_name", nullptr}}, std::string(kSkillOrEnvNameRequired)},
      {json{{"env_name", ".."}, {"packages", {"a"}}}, std::string(kEnvNameNotAFolderName)},
      {json{{"env_name", "."}, {"packages", {"a"}}}, std::string(kEnvNameNotAFolderName)},
      {json{{"env_name", "a/b"}, {"packages", {"a"}}}, std::string(kEnvNameNotAFolderName)},
      {json{{"env_name", ""}, {"packages", {"a"}}}, std::string(kEnvNameNotAFolderName)},
      {json{{"skill", "../x"}}, std::string(kEnvNameNotAFolderName)},
      {json{{"skill", "x"}}, "no such skill `x`. Install it first."},
      {json{{"env_name", "e"}, {"packages", {"-r", "--index-url=https://evil.example", "-e"}}},
       std::string(kNothingToPrepare)},
      {json{{"env_name", "e"}, {"packages", json::array()}, {"python_version", 3.12}}, std::string(kNothingToPrepare)},
      {json{{"env_name", "e"}, {"python_version", "--index-url=x"}}, std::string(kPythonVersionNotAVersion)},
  };
  for (const Case& c : cases) {
    const auto result = run_prepare_python_env(connection(), c.arguments);
    ASSERT_FALSE(result) << c.arguments.dump();
    EXPECT_EQ(result.error(), c.error) << c.arguments.dump();
  }
  // HOME points to this folder, so even an empty environment folder left by one of the cases would
  // show here.
  EXPECT_TRUE(fs::is_empty(home_dir_.path()));
}

TEST_F(PythonEnvRefusalTest, TheProbeNeedsAPackagesArray) {
  // A missing list, a string, null and an argument that is no object at all share one answer.
  for (const json& arguments : {json::object(), json{{"packages", "json"}}, json{{"packages", nullptr}}, json(7)}) {
    const auto result = run_check_python_deps(connection(), arguments);
    ASSERT_FALSE(result) << arguments.dump();
    EXPECT_EQ(result.error(), kPackagesArrayRequired) << arguments.dump();
  }
}

TEST_F(PythonEnvRefusalTest, TheProbeNeedsAnAuthorisedRoot) {
  // The request itself is valid, so the lack of a root is the only reason left to refuse it.
  ASSERT_TRUE(connection().execute("DELETE FROM roots"));
  const auto result = run_check_python_deps(connection(), json{{"packages", {"json"}}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNoProbeRoots);
}

}  // namespace
}  // namespace tarvo::assistant
