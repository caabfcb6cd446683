// The deny-read glob dialect, matched in linear time, and the matcher of a
// working folder built from a profile.

#include "protocol/deny_read.hpp"

#include "protocol/tests/entries.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <iterator>
#include <random>

namespace tarvo::protocol {
namespace {

using namespace test_entries;
using platform::PathConvention;

// Every row is compiled afresh, and the match covers the whole path rather than a prefix or a
// substring. A pattern that fails to compile ends the test at once, while a wrong verdict is
// reported and the remaining rows still run.
TEST(DenyGlob, MatchesTheDialect) {
  struct Case {
    std::string pattern;
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {"/w/**/*.pem", "/w/a/b.pem", true},   {"/w/**/*.pem", "/w/b.pem", true},  {"/w/**/*.pem", "/x/c.pem", false},
      {"/w/*.pem", "/w/a/b.pem", false},     {"/w/?", "/w/a", true},             {"/w/?", "/w/ab", false},
      {"/w/?", "/w//", false},               {"**/x", "x", true},                {"**/x", "a/b/x", true},
      {"/w/**", "/w/a/b", true},             {"/w/**", "/v/a", false},           {"**", "/any/thing", true},
      {"/w/a{,b}", "/w/ab", true},           {"/w/a{,b}", "/w/a", false},        {"/w/{x,y}.txt", "/w/y.txt", true},
      {"/w/{x,y}.txt", "/w/z.txt", false},   {"/w/{**/k,j}", "/w/a/k", true},    {"/w/[a-c]", "/w/b", true},
      {"/w/[!a-c]", "/w/b", false},          {"/w/[!a-c]", "/w/d", true},        {"/w[!a]x", "/w/x", false},
      {"/w/[]]", "/w/]", true},              {"/w/[a-", "/w/[a-", true},         {"/w/\\*", "/w/*", true},
      {"/w/\\*", "/w/a", false},             {"/w/A", "/w/a", false},            {"/w/é?", "/w/éü", true},
      {"/w/a,b", "/w/a,b", true},
      // A "**" that closes an alternative before the group's "/" may stand for
      // no component, as "**/" does.
      {"/w/{**,src}/*.pem", "/w/a.pem", true},  {"/w/{**,src}/*.pem", "/w/src/a.pem", true},
      {"/w/{**,src}/*.pem", "/w/x/y/a.pem", true}, {"/w/{**,src}/*.pem", "/wa.pem", false},
      {"/w/{src,x/**}/k", "/w/x/k", true},     {"/w/{src,x/**}/k", "/w/k", false},
      {"{**}/k", "k", true},                    {"/w/{**}", "/w/a/b", true},
  };
  for (const auto& c : cases) {
    const auto glob = DenyGlob::compile(c.pattern, PathConvention::kPosix);
    // This has to be an ASSERT: the next check dereferences `glob`, which holds no value after a
    // refusal. `glob.error()` is evaluated only when the assertion fails, when there is an error
    // to read.
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.path), c.expected) << c.pattern << " on " << c.path;
  }
  // The pattern is written with backslashes and the path with forward slashes, so a match needs
  // both to count as separators. "B.PEM" also has to meet "*.pem" without regard to case.
  const auto windows = DenyGlob::compile(R"(C:\work\**\*.pem)", PathConvention::kWindows);
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->matches("C:/work/a/B.PEM"));
  EXPECT_FALSE(windows->matches("C:/other/x.pem"));
}

TEST(DenyGlob, WindowsTakesBackslashesAsSeparatorsAndIgnoresCase) {
  struct Case {
    std::string pattern;
    std::string path;
    bool expected;
  };
  // A backslash in the path separates components, so "*" cannot run across "a\b". The range
  // "[X-c]" spans X, Y, Z, some punctuation and a to c: "x" is taken through "X" and "C" through
  // "c", "d" fits in neither case, and "[!X-c]" refuses "y" because "Y" is inside. "Σ" must equal
  // both "σ" and the word-final "ς", which lowercasing each letter by itself would keep apart.
  // Accents still count: "é" is not "e".
  const Case cases[] = {
      {R"(C:\work\*.pem)", R"(C:\work\a.pem)", true},    {R"(C:\work\*.pem)", R"(c:\WORK/A.PEM)", true},
      {"C:/work/*", R"(C:/work/a\b)", false},             {"C:/work/?", R"(C:/work/\)", false},
      {"C:/w/[X-c]", "C:/w/x", true},                      {"C:/w/[X-c]", "C:/w/C", true},
      {"C:/w/[X-c]", "C:/w/d", false},                     {"C:/w/[!X-c]", "C:/w/y", false},
      {"C:/Données/*", "c:/DONNÉES/x", true},              {"C:/w/[à-å]", "C:/w/Ä", true},
      {"C:/w/ΣΟΦΟΣ", "c:/w/σοφος", true},                  {"C:/w/é", "C:/w/e", false},
  };
  for (const auto& c : cases) {
    const auto glob = DenyGlob::compile(c.pattern, PathConvention::kWindows);
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.path), c.expected) << c.pattern << " on " << c.path;
  }
}

TEST(DenyGlob, RefusesMalformedPatternsWithTheirReason) {
  struct Case {
    std::string pattern;
    std::string reason;
  };
  // "**" is refused when anything shares its component, before it or after it, and a range is
  // refused when its ends are reversed. An unclosed "{" is an error, unlike an unclosed "[", which
  // is read as a literal.
  const Case cases[] = {
      {"{a,{b,c}}", "nested alternate groups are not allowed"},
      {"/w/[z-a]", "invalid range; 'z' > 'a'"},
      {"/w/a**", "invalid use of **; must be one path component"},
      {"/w/**a", "invalid use of **; must be one path component"},
      {"/w/a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"/w/{a", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"/w/a\\", "dangling '\\'"},
  };
  for (const auto& c : cases) {
    // Equality with `tl::unexpected` holds only if compilation failed and the text is identical,
    // so the quoted pattern must appear exactly as it was passed in.
    EXPECT_EQ(DenyGlob::compile(c.pattern, PathConvention::kPosix),
              tl::unexpected("error parsing glob '" + c.pattern + "': " + c.reason));
  }
}

// Where the dialect and the C library's fnmatch(FNM_PATHNAME) agree (no
// braces, no "**"), both decide the same for every pattern and path drawn
// from a small alphabet.
TEST(DenyGlob, AgreesWithFnmatchOnTheirCommonPart) {
  // The tokens are whole pattern pieces, so a bracket is never left open and a backslash never
  // dangles. Every drawn pattern therefore has to compile.
  const std::string_view tokens[] = {"a", "b", "/", "*", "?", "[ab]", "[!a]", "[a-b]", "\\*"};
  // The seed is fixed and the generator's sequence is set by the C++ standard, so each run draws
  // the same patterns and paths and a failure can be repeated.
  std::mt19937 random(72);
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    std::string pattern;
    std::string_view previous;
    for (unsigned n = random() % 6; n > 0; --n) {
      const std::string_view token = tokens[random() % std::size(tokens)];
      // Two stars in a row would form "**", which the dialect treats specially and fnmatch does
      // not. The skipped draw still uses up a turn, so the pattern just comes out shorter.
      if (token == "*" && previous == "*") continue;
      pattern += token;
      previous = token;
    }
    const auto glob = DenyGlob::compile(pattern, PathConvention::kPosix);
    ASSERT_TRUE(glob) << pattern;
    for (int k = 0; k < 20; ++k) {
      std::string path;
      // Up to six characters are drawn. The index stays within 0 to 3, so the terminating null of
      // the literal is never picked, and the "*" gives the escaped star token something to match.
      for (unsigned n = random() % 7; n > 0; --n) path.push_back("ab/*"[random() % 4]);
      // fnmatch returns 0 for a match, hence the comparison. FNM_PATHNAME keeps its wildcards from
      // matching "/", as in the dialect; without it "*" would take "a/b" and the two would
      // disagree.
      EXPECT_EQ(glob->matches(path), ::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0)
          << pattern << " on " << path;
      ++compared;
    }
  }
  // 400 rounds of 20 paths make 8000. The `continue` above belongs to the token loop, so it can
  // never drop a round.
  EXPECT_EQ(compared, 8000);
}

// A pattern from outside that would take a backtracking matcher longer
// than the suite may run ends here as fast as any other.
TEST(DenyGlob, MatchesInLinearTime) {
  // The result is "/", forty times "*a", then "*b". Against a path of only "a" the last piece can
  // never match, so a matcher that retries every split of the letters among the stars would face a
  // huge number of them.
  std::string pattern = "/";
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  const auto glob = DenyGlob::compile(pattern, PathConvention::kPosix);
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->matches("/" + std::string(20000, 'a')));
  // One "b" at the end turns the answer round, which shows that the refusal above comes from the
  // missing letter and not from a limit on length or effort.
  EXPECT_TRUE(glob->matches("/" + std::string(20000, 'a') + "b"));
}

// Brackets that never close are literals; finding that out reads the
// pattern once, not once per bracket.
TEST(DenyGlob, CompilesUnclosedBracketsInLinearTime) {
  // The three units stop at different points of a class: after the opening, after the negation and
  // inside a range. Scanning to the end again for each of 200000 "[" would take about 20 billion
  // steps.
  for (const std::string_view unit : {"[", "[!", "[a-"}) {
    std::string pattern;
    while (pattern.size() < 200000) pattern += unit;
    const auto glob = DenyGlob::compile(pattern, PathConvention::kPosix);
    ASSERT_TRUE(glob) << unit << ": " << glob.error();
    // With every bracket literal and no wildcard in the text, the pattern has to match itself.
    EXPECT_TRUE(glob->matches(pattern)) << unit;
  }
}

TEST(DenyRead, DeniesLocationsAndGlobsOfTheWorkingFolder) {
  // The root deny adds nothing to this matcher: "/" and "/w/b.txt" are expected to stay readable
  // although it is in the list. Only the path entry and the glob deny anything.
  const auto policy = policy_of({special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead),
                                 path_entry("/w/secrets", FileSystemAccess::kDeny),
                                 special_entry(SpecialPathKind::kRoot, FileSystemAccess::kDeny),
                                 glob_entry("**/*.pem", FileSystemAccess::kDeny)});
  const auto matcher = build_deny_read_matcher(policy, "/w");
  ASSERT_TRUE(matcher && *matcher) << matcher.error();
  struct Case {
    std::string path;
    bool denied;
  };
  // Relative paths are taken against "/w", so "secrets" is the denied folder itself. The relative
  // glob is anchored there too, which leaves "/x/c.pem" readable, and it must match to the end of
  // the path, which leaves "b.pem.txt" readable.
  const Case cases[] = {
      {"/w/secrets/a.txt", true}, {"secrets", true},  {"/w/b.txt", false}, {"/", false},
      {"/w/a/b.pem", true},       {"c.pem", true},    {"/x/c.pem", false}, {"/w/a/b.pem.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_read_denied(**matcher, c.path), c.denied) << c.path;
}

// The builder has three outcomes: an error, success without a matcher when there is nothing to
// deny, and success with one. That is why callers test both `matcher` and `*matcher`.
TEST(DenyRead, BuildsNothingOrStopsWithTheNamedPattern) {
  // A slash_tmp entry has no native location, and there is no glob beside it, so no rule is left
  // to build a matcher from.
  EXPECT_EQ(build_deny_read_matcher(policy_of({special_entry(SpecialPathKind::kSlashTmp, FileSystemAccess::kDeny)}), "/w"),
            std::nullopt);
  EXPECT_EQ(build_deny_read_matcher(FileSystemPolicy{.unrestricted = true, .entries = {}, .glob_scan_max_depth = {}}, "/w"),
            std::nullopt);
  // The pattern is joined to the working folder before it is compiled, so both parts of the
  // message name "/w/{a,{b,c}}" and not the text of the entry.
  const auto nested = build_deny_read_matcher(policy_of({glob_entry("{a,{b,c}}", FileSystemAccess::kDeny)}), "/w");
  EXPECT_EQ(nested, tl::unexpected(std::string("invalid deny-read glob pattern `/w/{a,{b,c}}`: error parsing glob "
                                               "'/w/{a,{b,c}}': nested alternate groups are not allowed")));
  // Joined to a relative pattern, the folder's "[1]" would be read as a class matching "1", and
  // the rule would miss the real folder. The build stops instead. The absolute pattern below never
  // takes in the folder's name, so the same folder is accepted there.
  const auto bracket = build_deny_read_matcher(policy_of({glob_entry("*.pem", FileSystemAccess::kDeny)}), "/proj[1]");
  EXPECT_EQ(bracket, tl::unexpected(std::string(
                         R"(unsupported configuration path "/proj[1]" using POSIX path syntax)")));
  EXPECT_TRUE(build_deny_read_matcher(policy_of({glob_entry("/logs/*.pem", FileSystemAccess::kDeny)}), "/proj[1]"));
  const auto unclosed = build_deny_read_matcher(policy_of({glob_entry("/logs/[a-.txt", FileSystemAccess::kDeny)}), "/w");
  ASSERT_TRUE(unclosed && *unclosed);
  EXPECT_TRUE(is_read_denied(**unclosed, "/logs/[a-.txt"));
}

TEST(DenyRead, HomeRelativePatternsNeedAHome) {
  // The policy keeps "~" as written; it is resolved only when a matcher or a pattern list is made.
  // The same policy can therefore serve with a home and without one.
  const auto policy = policy_of({glob_entry("~/.ssh/*", FileSystemAccess::kDeny)});
  {
    testing::ScopedEnv home("HOME", "/home/u");
    const auto matcher = build_deny_read_matcher(policy, "/w");
    ASSERT_TRUE(matcher && *matcher);
    EXPECT_TRUE(is_read_denied(**matcher, "/home/u/.ssh/id"));
    EXPECT_FALSE(is_read_denied(**matcher, "/w/.ssh/id"));
    const auto context = build_resolution_context("/w");
    EXPECT_EQ(resolve_deny_read_glob_patterns(policy, *context), std::vector<std::string>{"/home/u/.ssh/*"});
  }
  ResolutionContext homeless = *build_resolution_context("/w");
  // Clearing the home in a copied context leaves "~" with nothing to stand for. The result is an
  // error naming the pattern, so the deny rule is not silently dropped.
  homeless.executor_home.reset();
  EXPECT_EQ(resolve_deny_read_glob_patterns(policy, homeless),
            tl::unexpected(std::string("unable to resolve deny-read glob pattern `~/.ssh/*` without executor home")));
}

TEST(DenyRead, FailsClosedWhereAPathCannotBeCompared) {
  const auto policy = policy_of({path_entry("/w/secrets", FileSystemAccess::kDeny)});
  const auto matcher = build_deny_read_matcher(policy, "/w");
  ASSERT_TRUE(matcher && *matcher);
  // This is the control: with a usable working folder, a path outside "/w/secrets" is readable.
  EXPECT_FALSE(is_read_denied(**matcher, "/w/open"));
  DenyReadMatcher opaque_cwd = **matcher;
  // The byte 0xff never occurs in valid UTF-8. The path asked for next is not under "/w/secrets",
  // so its denial comes from failing closed and not from the entry. The change is made on a copy,
  // which leaves the built matcher as it was.
  opaque_cwd.cwd = "/w/\xff";
  EXPECT_TRUE(is_read_denied(opaque_cwd, "/w/\xff/a"));
}

}  // namespace
}  // namespace tarvo::protocol
