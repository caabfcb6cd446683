// The config reader against git's own reading of the same texts (`git
// config --file <text> --list --null`), and the settings that name files
// and programs the guard protects.

#include "platform/confinement/git_config.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// What git makes of `text`, or nothing when git refuses it.
std::optional<std::vector<GitConfigEntry>> git_reads(const std::string& text) {
  testing::TempDir base;
  const fs::path file = base / "config";
  // The stream is a temporary that closes at the end of this statement, so the whole text is on
  // disk before git opens it. Binary mode keeps its bytes as given.
  std::ofstream(file, std::ios::binary) << text;
  // With --null each item ends in a NUL and a newline parts key from value, so blanks, tabs and
  // newlines inside a value survive.
  const std::string line = "git config --file '" + file.string() + "' --list --null 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  // A non-zero status means git refused the text; entries it printed before the bad line are
  // dropped with it.
  if (::pclose(pipe) != 0) return std::nullopt;
  std::vector<GitConfigEntry> entries;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = output.find('\0', at);
    const std::string item = output.substr(at, end - at);
    const std::size_t split = item.find('\n');
    // The first newline splits the item: "core.bare\nfalse" gives core.bare and false. A key
    // written without `=`, like `required`, has no newline and counts as "true", while `empty =`
    // has one and gives an empty value.
    entries.push_back({item.substr(0, split), split == std::string::npos ? "true" : item.substr(split + 1)});
    at = end + 1;
  }
  return entries;
}

TEST(GitConfig, ReadsWhatGitReads) {
  // Git must accept every text here, as its answer is the expected value. They cover letter case
  // in quoted and dotted sections, comments, blanks at the ends, continued lines, escapes and keys
  // without a value.
  const std::vector<std::string> texts = {
      "[core]\n\tbare = false\n\thooksPath = .husky/_\n",
      "[Core]\n\tFsMonitor = \"touch /x\" # comment\n; another\n",
      "[remote \"Origin\"]\n\turl = a b   \n\tpushurl=\"  kept  \"\n",
      "[branch.Main]\n\tremote = origin\n",
      "[include]\n\tpath = ../team \\\n  more\n",
      "[filter \"lfs\"]\n\tclean = ./bin/clean\\t%f\n\tsmudge = \"./bin/s\\\"q\\\"\"\n\trequired\n",
      "[a \"sub\\\\x\\\"y\"]\n\tk = v;c\n\tempty =\n",
      "[core] bare = true\n",
      "[x]\n\tk = one\ttwo  three\n",
  };
  for (const auto& text : texts) {
    const auto git = git_reads(text);
    ASSERT_TRUE(git) << text;
    EXPECT_EQ(parse_git_config(text), *git) << text;
  }
}

// Where git refuses a line, the reader goes on past it: what a config
// names is found even where it is broken.
TEST(GitConfig, ReadsOnPastALineGitRefuses) {
  const std::string text =
      "[core]\n\tbad line here\n\tk = \"open\n[core]\n\thooksPath = hooks\n[broken\n\tfsmonitor = ./m\n"
      "[core]\n\tfsmonitor = ./monitor\n";
  // Shows that the text really is broken for git, so that the entries below can come only from
  // reading on.
  EXPECT_FALSE(git_reads(text));
  EXPECT_EQ(parse_git_config(text),
            (std::vector<GitConfigEntry>{{"core.hookspath", "hooks"}, {"core.fsmonitor", "./monitor"}}));
}

TEST(GitConfig, NamesTheFilesAndProgramsGitReadsAsInstructions) {
  using Kind = GitConfigPath::Kind;
  const auto entries = parse_git_config(
      "[include]\n\tpath = ../.gitconfig-team\n"
      "[includeIf \"gitdir:~/w/\"]\n\tpath = w.inc\n"
      "[core]\n\thooksPath = .husky\n\tfsmonitor = true\n\tfsmonitor = './tools/mon' --fast\n"
      "\tsshCommand = ssh -i key\n\tsshCommand = ./bin/ssh -v\n\teditor = ./ed\n"
      "[filter \"x\"]\n\tclean = scripts/clean %f\n\tsmudge = cat\n\tprocess = ./p;rm\n"
      "[diff \"pdf\"]\n\ttextconv = ./conv\n\tcommand = sh\n[diff]\n\tcommand = ./top-level\n");
  // Order follows the entries. Programs are told by their first word, unquoted: `'./tools/mon'
  // --fast` gives ./tools/mon. Left out are the switch `true`, bare commands such as `ssh`, `cat`
  // and `sh`, `core.editor`, and `diff.command` without a driver's name. In `./p;rm` the `;`
  // already starts a comment for the config reader. An include needs no slash: w.inc is told.
  EXPECT_EQ(paths_named_by(entries), (std::vector<GitConfigPath>{
                                         {Kind::kInclude, "include.path", "../.gitconfig-team"},
                                         {Kind::kInclude, "includeif.gitdir:~/w/.path", "w.inc"},
                                         {Kind::kHooks, "core.hookspath", ".husky"},
                                         {Kind::kProgram, "core.fsmonitor", "./tools/mon"},
                                         {Kind::kProgram, "core.sshcommand", "./bin/ssh"},
                                         {Kind::kProgram, "filter.x.clean", "scripts/clean"},
                                         {Kind::kProgram, "filter.x.process", "./p"},
                                         {Kind::kProgram, "diff.pdf.textconv", "./conv"},
                                     }));
}

}  // namespace
}  // namespace tarvo::platform
