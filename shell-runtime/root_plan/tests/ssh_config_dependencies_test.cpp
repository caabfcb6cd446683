/*
 * Pins down how an ssh client configuration is reduced to the list of files it depends on. The
 * tests climb through the layers: splitting a line into words, resolving one argument to a path,
 * scanning a real configuration tree with its includes, and extracting references from text alone.
 * The scan tests write their files below a temporary directory that stands in for the home folder,
 * then compare the whole ordered list. Order and repeats are therefore part of the contract, as
 * are the limits on include depth and on unreadable files.
 */
#include "shell-runtime/root_plan/ssh_config_dependencies.hpp"

#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

TEST(SshConfigWords, SplitsAsOpenSshDoes) {
  struct Case {
    std::string line;
    Words words;
  };
  const std::vector<Case> cases = {
      {"IdentityFile ~/.ssh/id", {"IdentityFile", "~/.ssh/id"}},
      {"  \tHost  a  ", {"Host", "a"}},
      {"# only a comment", {}},
      {"Key value#rest", {"Key", "value"}},
      {"Key \"a # b\"", {"Key", "a # b"}},
      {"IdentityFile \"/k/my key\\\\x\"", {"IdentityFile", "/k/my key\\x"}},
      {"IdentityFile /a\\\\b", {"IdentityFile", "/a\\b"}},
      {"IdentityFile /a\\ b", {"IdentityFile", "/a b"}},
      {"IdentityFile /a\\zb", {"IdentityFile", "/a\\zb"}},
      {"Key a\\#b", {"Key", "a\\"}},
      {"Key '' \"\"", {"Key"}},
      {"Key 'it\"s'", {"Key", "it\"s"}},
      {"Key a\u00a0b\u3000c", {"Key", "a", "b", "c"}},
      {"Key end\\", {"Key", "end\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_ssh_config_words(c.line), c.words) << c.line;
}

TEST(SshConfigPaths, ResolvesOnlyTheHomeForms) {
  const fs::path home = "/home/u";
  struct Case {
    std::string argument;
    std::optional<fs::path> base;
    std::optional<fs::path> expected;
  };
  // An empty result means that the argument names no path that can be worked out: "none" in either
  // case, another user's home, "$HOME" without braces, or a relative name without a base. With a
  // base the relative name is joined to it and its wildcard is kept. Tokens such as %h stay in the
  // path unexpanded, since only a leading %d stands for the home folder here.
  const std::vector<Case> cases = {
      {"~", {}, home},
      {"%d", {}, home},
      {"${HOME}", {}, home},
      {"~/.ssh/id_ed25519", {}, home / ".ssh/id_ed25519"},
      {"%d/k", {}, home / "k"},
      {"${HOME}/k", {}, home / "k"},
      {"none", {}, std::nullopt},
      {"NONE", {}, std::nullopt},
      {"id_rsa", {}, std::nullopt},
      {"config.d/*", fs::path("/home/u/.ssh"), fs::path("/home/u/.ssh/config.d/*")},
      {"/etc/ssh/keys/k", {}, fs::path("/etc/ssh/keys/k")},
      {"~/.ssh/cm-%h-%p", {}, home / ".ssh/cm-%h-%p"},
      {"~other/k", {}, std::nullopt},
      {"$HOME/k", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_ssh_config_path(c.argument, home, c.base), c.expected) << c.argument;
}

// Uses the temporary directory as the home folder, so "~" in the written files leads back into it.
// The tests rely on write_file to make missing parent folders such as .ssh and config.d.
class SshConfigScan : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path(); }
  fs::path ssh() const { return dir_.path() / ".ssh"; }
  std::vector<fs::path> scan() const { return ssh_config_dependencies(home()); }

  testing::TempDir dir_;
};

// An included file is listed where its Include stands, followed at once by what it names, before
// the next line of the including file. Keywords match in any case, and "=" may replace the space.
// An Include that matches no file, like missing.conf, adds nothing.
TEST_F(SshConfigScan, ListsKeywordPathsAndIncludesInOrder) {
  testing::write_file(ssh() / "config",
        "Host *\n"
        "  IDENTITYFILE ~/keys/a ~/keys/b\r\n"
        "Include config.d/*\n"
        "IdentityAgent none\n"
        "ControlPath=~/.ssh/cm-%h\n"
        "UserKnownHostsFile = /etc/known\n"
        "# IdentityFile ~/hidden\n"
        "Hostname x#IdentityFile ~/also-hidden\n"
        "Include missing.conf");
  testing::write_file(ssh() / "config.d/20-b", "CertificateFile ~/certs/b");
  testing::write_file(ssh() / "config.d/10-a", "GlobalKnownHostsFile=~/global");
  // The "*" also matches names with a leading dot. Matches are taken in byte order, not in order
  // of creation: '.' sorts before '1', so .hidden comes ahead of 10-a and 20-b.
  testing::write_file(ssh() / "config.d/.hidden", "RevokedHostKeys ~/revoked");
  const std::vector<fs::path> expected = {
      ssh() / "config",        home() / "keys/a",         home() / "keys/b",
      ssh() / "config.d/.hidden", home() / "revoked",     ssh() / "config.d/10-a",
      home() / "global",       ssh() / "config.d/20-b",   home() / "certs/b",
      ssh() / "cm-%h",         fs::path("/etc/known"),
  };
  EXPECT_EQ(scan(), expected);
}

TEST_F(SshConfigScan, ReadsACycleOnceAndListsEachInclusion) {
  testing::write_file(ssh() / "config", "Include a\nIdentityFile ~/k0");
  testing::write_file(ssh() / "a", "Include config\nInclude a\nIdentityFile ~/k1");
  // While "a" is read, its two Include lines list config and "a" again, but neither is opened a
  // second time. Reading then goes on to k1 and returns to config for k0, which is why the list
  // ends and each key appears once.
  const std::vector<fs::path> expected = {
      ssh() / "config", ssh() / "a", ssh() / "config", ssh() / "a", home() / "k1", home() / "k0",
  };
  EXPECT_EQ(scan(), expected);
}

TEST_F(SshConfigScan, StopsReadingAtIncludeDepth32) {
  // config includes n1, n1 includes n2, … n40; each names its own key.
  testing::write_file(ssh() / "config", "Include n1\nIdentityFile ~/k0");
  // All forty files exist, so the absence of n33 below comes from the depth limit and not from a
  // missing file.
  for (int n = 1; n <= 40; ++n) {
    testing::write_file(ssh() / ("n" + std::to_string(n)),
          "Include n" + std::to_string(n + 1) + "\nIdentityFile ~/k" + std::to_string(n));
  }
  const auto found = scan();
  const auto listed = [&](const fs::path& path) { return std::find(found.begin(), found.end(), path) != found.end(); };
  // With config at depth 0, n31 is the last file read: it gives k31 and lists n32. The file n32 is
  // listed but not opened, so neither k32 nor n33 turns up.
  for (int n = 1; n <= 32; ++n) EXPECT_TRUE(listed(ssh() / ("n" + std::to_string(n)))) << n;
  for (int n = 0; n <= 31; ++n) EXPECT_TRUE(listed(home() / ("k" + std::to_string(n)))) << n;
  EXPECT_FALSE(listed(home() / "k32"));
  EXPECT_FALSE(listed(ssh() / "n33"));
}

TEST_F(SshConfigScan, SkipsWhatCannotBeRead) {
  testing::write_file(ssh() / "config", "Include bad\nInclude dir\nInclude fifo\n");
  // The byte 0xff is not valid UTF-8, so the file is listed but its IdentityFile is not.
  testing::write_file(ssh() / "bad", "IdentityFile ~/k\xff\n");
  fs::create_directories(ssh() / "dir");
  // A FIFO without a writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo((ssh() / "fifo").c_str(), 0600), 0);
  const std::vector<fs::path> expected = {ssh() / "config", ssh() / "bad", ssh() / "dir", ssh() / "fifo"};
  EXPECT_EQ(scan(), expected);
  fs::remove_all(ssh());
  // The top configuration is listed even when it does not exist, unlike a missing include.
  EXPECT_EQ(scan(), std::vector<fs::path>{ssh() / "config"});
}

TEST_F(SshConfigScan, ExpandsDoubleStarAcrossFolders) {
  testing::write_file(ssh() / "config", "Include ~/.ssh/tree/**/*.conf");
  testing::write_file(ssh() / "tree/top.conf", "");
  testing::write_file(ssh() / "tree/x/y/deep.conf", "IdentityFile ~/deep");
  testing::write_file(ssh() / "tree/x/other.txt", "");
  // "**" stands for any number of folders including none, so both tree/top.conf and
  // tree/x/y/deep.conf match. The file other.txt fails the last component.
  const std::vector<fs::path> expected = {ssh() / "config", ssh() / "tree/top.conf", ssh() / "tree/x/y/deep.conf",
                                          home() / "deep"};
  EXPECT_EQ(scan(), expected);
}

// An include pattern is expanded one call deeper per component: a pattern
// of more names than any openable path holds, or a long run of "**", once
// overflowed the stack.
TEST_F(SshConfigScan, ExpandsPatternsOfAnyLengthWithinBounds) {
  // The first pattern is 2^19 names of two bytes each, 1 MiB in all, and matches nothing. The
  // second has 2^18 "**" components that could each take in "sub", yet k.conf must be listed once.
  // The final key shows that reading goes on after both.
  std::string names;
  for (int i = 0; i < (1 << 19); ++i) names += "a/";
  std::string glob_stars;
  for (int i = 0; i < (1 << 18); ++i) glob_stars += "**/";
  testing::write_file(ssh() / "config", "Include " + names + "x\nInclude ~/.ssh/" + glob_stars +
                                            "k.conf\nIdentityFile ~/after");
  testing::write_file(ssh() / "sub/k.conf", "IdentityFile ~/inner");
  const std::vector<fs::path> expected = {ssh() / "config", ssh() / "sub/k.conf", home() / "inner", home() / "after"};
  EXPECT_EQ(scan(), expected);
}

TEST(SshConfigReferences, NamesIncludesAndKeywordPathsInOrder) {
  const fs::path home = "/home/u";
  const fs::path ssh = home / ".ssh";
  const std::string text =
      "Include a.conf /etc/ssh/b ~/c\n"
      "IdentityFile=~/k1 none rel\r\n"
      "Host x\n"
      "  CertificateFile = \"%d/my cert\"\n"
      "ProxyCommand ssh -i ~/not-a-dependency\n";
  // The flag is true for an Include and false for a keyword path. No file is opened here, so
  // patterns and missing files are reported as written. A relative Include is joined to the ssh
  // folder, whereas the relative IdentityFile "rel" is dropped along with "none".
  const std::vector<SshConfigReference> expected = {
      {true, ssh / "a.conf"}, {true, "/etc/ssh/b"}, {true, home / "c"}, {false, home / "k1"}, {false, home / "my cert"},
  };
  EXPECT_EQ(ssh_config_references(text, home, ssh), expected);
  // One invalid byte empties the result for the whole text.
  EXPECT_TRUE(ssh_config_references("IdentityFile ~/k\xff", home, ssh).empty());
}

// Lines end as ssh reads them: at a line feed, with the spaces, tabs,
// carriage returns and form feeds at their end stripped before the words are
// split (also inside a quote left open), and at a NUL byte.
TEST(SshConfigReferences, EndLinesAsSshDoes) {
  using namespace std::string_literals;
  const fs::path home = "/home/u";
  const fs::path ssh = home / ".ssh";
  struct Case {
    std::string text;
    Words lines;
    std::vector<SshConfigReference> references;
  };
  // A run of carriage returns inside a quoted word must survive; only the run at the end of the
  // line is stripped.
  const std::string cr9 = "\r\r\r\r\r\r\r\r\r";
  const std::vector<Case> cases = {
      {"IdentityFile /a\r\nIdentityFile /b\r\n", {"IdentityFile /a", "IdentityFile /b"}, {{false, "/a"}, {false, "/b"}}},
      {"IdentityFile /a\r\r\r", {"IdentityFile /a"}, {{false, "/a"}}},
      {"IdentityFile /a \t\f\r\n\n", {"IdentityFile /a", ""}, {{false, "/a"}}},
      // A carriage return inside a line ends no line.
      {"Host x\rIdentityFile /k", {"Host x\rIdentityFile /k"}, {}},
      {"IdentityFile \"/a\rb\" /c\r", {"IdentityFile \"/a\rb\" /c"}, {{false, "/a\rb"}, {false, "/c"}}},
      // A quote open at the end of the line does not take in what ends it.
      {"IdentityFile '/k x", {"IdentityFile '/k x"}, {{false, "/k x"}}},
      {"IdentityFile \"/k x \r\r\r\nInclude b", {"IdentityFile \"/k x", "Include b"}, {{false, "/k x"}, {true, ssh / "b"}}},
      {"IdentityFile /k\\ \r\n", {"IdentityFile /k\\"}, {{false, "/k\\"}}},
      {"IdentityFile /a\0 /b\nIdentityFile /c"s, {"IdentityFile /a", "IdentityFile /c"}, {{false, "/a"}, {false, "/c"}}},
      {"Host *\n  IdentityFile ~/.ssh/id_ed25519\nInclude config.d/*\nUserKnownHostsFile /etc/ssh/known\n# ---\n"
       "IdentityFile \"/home/u/.ssh/k" + cr9 + "y\"'\r\r\r",
       {"Host *", "  IdentityFile ~/.ssh/id_ed25519", "Include config.d/*", "UserKnownHostsFile /etc/ssh/known", "# ---",
        "IdentityFile \"/home/u/.ssh/k" + cr9 + "y\"'"},
       {{false, home / ".ssh/id_ed25519"}, {true, ssh / "config.d/*"}, {false, "/etc/ssh/known"},
        {false, "/home/u/.ssh/k" + cr9 + "y"}}},
  };
  for (const auto& c : cases) {
    const auto lines = ssh_config_lines(c.text);
    // PrintToString escapes control characters, so a failing row can be told apart by its line
    // endings.
    EXPECT_EQ(Words(lines.begin(), lines.end()), c.lines) << ::testing::PrintToString(c.text);
    EXPECT_EQ(ssh_config_references(c.text, home, ssh), c.references) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
