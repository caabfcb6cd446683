/*
 * Tests the path rules from purely textual ones to those that ask the file system. The PathRules
 * cases need no files: lexical normalising, containment and home expansion work on text alone. The
 * ExistingAncestorTest cases run on a small tree of folders and links that SetUp builds anew for
 * each test, and compare canonical forms with known targets or with realpath. Expected failures
 * are held as tl::expected values, so the exact error text is part of what is checked.
 */
#include "platform/files/paths.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tarvo::platform;

// Makes a result printable whichever way it went. Comparing this text with an absolute path also
// fails plainly on an error, since the error text starts with a word and not a slash.
std::string shown(const tl::expected<fs::path, std::string>& path) {
  return path ? path->string() : "error: " + path.error();
}

TEST(PathRules, NormalisesLexically) {
  struct Case {
    const char* path;
    const char* normalised;
  };
  // Surplus .. steps are dropped at the root and also at the start of a relative path: in
  // a/../../b the first .. removes a, the second finds nothing, and b is left. Names such as ..x,
  // a. and ... merely contain dots and must survive.
  const Case cases[] = {
      {"/w/./a/../b/", "/w/b"},
      {"/w/a/b/../../..", "/"},
      {"/../../x", "/x"},
      {"//w///a", "/w/a"},
      {"a/../../b", "b"},
      {"/", "/"},
      {"", ""},
      // Already normal, dotted names among them; and one step from it.
      {"/w/.git/..x/a.", "/w/.git/..x/a."},
      {"w/...", "w/..."},
      {"/w/a/.", "/w/a"},
      {"/w/a/..", "/w"},
      {"/w/", "/w"},
      {"./w", "w"},
  };
  for (const Case& c : cases) {
    // The native text is compared because fs::path equality works on components and could overlook
    // repeated slashes.
    EXPECT_EQ(normalize_path_lexically(c.path).native(), c.normalised) << c.path;
  }
}

TEST(PathRules, ContainmentIsComponentWiseAndCaseSensitive) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  // /w2 begins with the text /w but is another component, so a plain prefix test would get it
  // wrong. A folder holds itself, and a trailing slash on the folder makes no difference.
  const Case cases[] = {
      {"/w", "/w", true},         {"/w/a/b", "/w", true},   {"/w2", "/w", false}, {"/w", "/w/a", false},
      {"/x", "/", true},          {"/W/a", "/w", false},    {"/w/a", "/w/", true}, {"/wa/b", "/w", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
  }
}

TEST(PathRules, ExpandsOnlyTheOwnHomeFolder) {
  const std::optional<fs::path> home = fs::path("/home/u");
  struct Case {
    const char* text;
    std::optional<fs::path> home;
    tl::expected<std::string, std::string> expanded;
  };
  const auto refused = [](std::string_view text) { return tl::unexpected(std::string(text)); };
  // Surrounding white space goes first, so text of blanks alone becomes empty. The tilde counts
  // only when it stands alone or is followed by a slash; ~bob, ~\x and ~~ are refused, and one in
  // mid-path is left as it is. A relative home is treated like no home. The home byte FF is not
  // UTF-8 and comes out as the replacement character EF BF BD.
  const Case cases[] = {
      {"~", home, "/home/u"},
      {"  ~/docs/a.txt\t", home, "/home/u/docs/a.txt"},
      {"~bob/x", home, refused(kUnsupportedTilde)},
      {"~\\x", home, refused(kUnsupportedTilde)},
      {"~~", home, refused(kUnsupportedTilde)},
      {" /abs/~/x ", home, "/abs/~/x"},
      {"rel/x", home, "rel/x"},
      {" \n ", home, ""},
      {"~/x", std::nullopt, refused(kTildeWithoutHome)},
      {"~", fs::path("home/u"), refused(kTildeWithoutHome)},
      {"~/x", fs::path("/home/\xff"), "/home/\xEF\xBF\xBD/x"},
  };
  for (const Case& c : cases) {
    const auto expanded = expand_home_path(c.text, c.home);
    EXPECT_EQ(expanded, c.expanded) << c.text << " gave " << (expanded ? *expanded : "error: " + expanded.error());
  }
}

// <base>/w is the folder the cases work in, <base>/out a folder outside it:
//   w/a/b/c/            l -> w/a/b/c        e -> out
//   w/A.txt             d -> out/new (does not exist)
//   w/loop -> loop
class ExistingAncestorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come first: w() and out() build on base_, and expected paths made from them must
    // already be free of links in the temporary folder's own path.
    base_ = fs::canonical(temp_.path());
    fs::create_directories(w() / "a/b/c");
    fs::create_directories(out());
    std::ofstream(w() / "A.txt") << "x";
    fs::create_directory_symlink(w() / "a/b/c", w() / "l");
    fs::create_directory_symlink(out(), w() / "e");
    // Creating a link does not require its target, so this one dangles on purpose.
    fs::create_symlink(out() / "new", w() / "d");
    // The relative target is looked up in the link's own folder, so the link leads to itself and
    // can never be resolved.
    fs::create_symlink("loop", w() / "loop");
  }

  fs::path w() const { return base_ / "w"; }
  fs::path out() const { return base_ / "out"; }

  tarvo::testing::TempDir temp_;
  fs::path base_;
};

TEST_F(ExistingAncestorTest, ResolvesTheExistingPartAndKeepsTheMissingNames) {
  struct Case {
    fs::path path;
    tl::expected<fs::path, std::string> canonical;
  };
  const std::string loop_error =
      "cannot resolve " + (w() / "loop").string() + ": the path has too many links";
  // A name longer than the system's limit below an existing folder, and a
  // whole path longer than its limit of missing folders.
  const fs::path long_name = w() / "a" / std::string(256, 'n');
  // Each step adds 201 characters until the path passes 4096. Every name stays at 200, below the
  // limit for one name, so the total length alone causes the error.
  fs::path long_path = w();
  while (long_path.native().size() <= 4096) long_path /= std::string(200, 'd');
  const auto too_long = [](const fs::path& path) {
    return tl::unexpected("cannot resolve " + path.string() + ": the path is too long");
  };
  // Links in the existing part are followed, and missing names are appended unchanged: l/x becomes
  // a/b/c/x. A dangling link is followed to its missing target, so d/sub/f lands in out/new. A ..
  // after a missing name is refused instead of being folded to a/x. For loop/x the error names the
  // link at which resolving stopped. 255 characters still fit in a name; 256 do not.
  const Case cases[] = {
      {w() / "a/b/c", w() / "a/b/c"},
      {w() / "a/./new/x.txt", w() / "a/new/x.txt"},
      {w() / "l/x", w() / "a/b/c/x"},
      {w() / "e/new/y", out() / "new/y"},
      {w() / "d", out() / "new"},
      {w() / "d/sub/f", out() / "new/sub/f"},
      {w() / "A.txt/x", w() / "A.txt/x"},
      {w() / "a/missing/../x",
       tl::unexpected("cannot find an existing ancestor for " + (w() / "a/missing/../x").string())},
      {w() / "loop/x", tl::unexpected(loop_error)},
      {w() / "a" / std::string(255, 'n'), w() / "a" / std::string(255, 'n')},
      {long_name, too_long(long_name)},
      {long_name / "x", too_long(long_name / "x")},
      {long_path, too_long(long_path)},
  };
  for (const Case& c : cases) {
    const auto canonical = canonicalize_via_existing_ancestor(c.path);
    EXPECT_EQ(canonical, c.canonical) << c.path << " gave " << shown(canonical);
  }
  // The strict function accepts no missing part, not even the last name that the lenient one above
  // would keep.
  EXPECT_EQ(canonicalize_path(w() / "a/none"),
            tl::unexpected("cannot resolve " + (w() / "a/none").string() + ": no such file or folder"));
}

TEST_F(ExistingAncestorTest, CanonicalFormsAreWhatRealpathGives) {
  // The kernel's name for an open path is taken where it is a plain path,
  // and realpath answers where it is not (a pipe's name, a missing entry).
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const auto realpath_of = [](const fs::path& path) -> tl::expected<fs::path, int> {
    // With a null buffer realpath allocates the result itself, so the text is copied into a path
    // and then freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return tl::unexpected(errno);
    fs::path out(resolved);
    std::free(resolved);
    return out;
  };
  // The pipe's entry under /proc/self/fd exists only while the descriptor is open, so the pipe is
  // closed after the loop. The last entry has lost its leading slash and is looked up from the
  // current folder; the test asks only that both functions agree on it.
  const fs::path cases[] = {w() / "a/b/c",  w() / "l",        w() / "l/",          w() / "a/b/../b/./c",
                            w() / "e",      w() / "A.txt",    w() / "A.txt/",      w() / "d",
                            w() / "loop",   w() / "a/none",   "/proc/self/fd/" + std::to_string(ends[0]),
                            "/proc/self",   base_.relative_path()};
  for (const fs::path& path : cases) {
    const auto expected = realpath_of(path);
    const auto canonical = canonicalize_path(path);
    if (expected) {
      EXPECT_EQ(canonical, *expected) << path;
    } else {
      // Agreement on failure is enough here; the error number from realpath is not compared with
      // the message.
      EXPECT_FALSE(canonical) << path << " gave " << *canonical;
    }
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(ExistingAncestorTest, HeldFormsAnswerAgainWhileHeldAndOnlyWhatResolvedIsKept) {
  fs::create_directories(w() / "first");
  fs::create_directories(w() / "second");
  fs::create_directory_symlink(w() / "first", w() / "moved");
  const fs::path first = fs::canonical(w() / "first");
  const fs::path second = fs::canonical(w() / "second");
  // Removing deletes the link and not the folder it points to. The name must be free before the
  // new link can be made.
  const auto retarget = [&](const fs::path& target) {
    fs::remove(w() / "moved");
    fs::create_directory_symlink(target, w() / "moved");
  };
  {
    const CanonicalFormsHeld held;
    // This first answer is what the hold keeps. The next line changes the link on disk, so any
    // later answer of first has to come from the held form.
    EXPECT_EQ(shown(canonicalize_path(w() / "moved")), first.string());
    retarget(w() / "second");
    {
      // A nested hold shares the outer one's forms and leaves them.
      const CanonicalFormsHeld nested;
      EXPECT_EQ(shown(canonicalize_path(w() / "moved")), first.string());
    }
    // The end of the nested hold must not clear the forms while the outer one is alive.
    EXPECT_EQ(shown(canonicalize_path(w() / "moved")), first.string());
    // What did not resolve is asked again once it exists.
    EXPECT_FALSE(canonicalize_path(w() / "made"));
    fs::create_directories(w() / "made");
    EXPECT_EQ(shown(canonicalize_path(w() / "made")), fs::canonical(w() / "made").string());
  }
  // Past the hold the path is resolved anew.
  EXPECT_EQ(shown(canonicalize_path(w() / "moved")), second.string());
}

TEST_F(ExistingAncestorTest, APathHoldingANulIsRefusedNotCutShort) {
  // The NUL is added as a string of length one, because inside a plain literal it would end the
  // text and .md would be lost.
  const std::string nul_path = (w() / "A.txt").string() + std::string(1, '\0') + ".md";
  // The message spells the NUL as a backslash and a zero, so the whole path stays readable in the
  // error.
  const auto refused = tl::unexpected("cannot resolve " + (w() / "A.txt").string() + "\\0.md: a name in the path is not valid");
  EXPECT_EQ(refuse_nul_path(nul_path), refused);
  EXPECT_TRUE(refuse_nul_path((w() / "A.txt").string()));
  EXPECT_EQ(canonicalize_path(nul_path), refused);
  EXPECT_EQ(canonicalize_via_existing_ancestor(nul_path), refused);
  EXPECT_EQ(expand_home_path(nul_path), refused);
  // Cut at the NUL, the first path would be A.txt itself, and the two would wrongly count as the
  // same file.
  EXPECT_FALSE(same_file(nul_path, w() / "A.txt"));
}

TEST_F(ExistingAncestorTest, SameFileByIdentityOrCanonicalForm) {
  // Two hard links have different canonical paths, so only the identity of the file on disk can
  // show that they are one.
  fs::create_hard_link(w() / "A.txt", w() / "hard.txt");
  struct Case {
    fs::path first;
    fs::path second;
    bool same;
  };
  // The new.txt cases do not exist and have no identity, so they are compared by canonical form:
  // l/new.txt and a/b/c/new.txt both resolve to the latter. e/new and d meet in out/new. A.txt
  // against a.txt expects a file system that tells case apart.
  const Case cases[] = {
      {w() / "A.txt", w() / "hard.txt", true},
      {w() / "l", w() / "a/b/c", true},
      {w() / "l/new.txt", w() / "a/b/c/new.txt", true},
      {w() / "a/../l/new.txt", w() / "a/b/c/new.txt", true},
      {w() / "A.txt", w() / "a.txt", false},
      {w() / "new.txt", w() / "NEW.txt", false},
      {w() / "e/new", w() / "d", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_file(c.first, c.second), c.same) << c.first << " vs " << c.second;
  }
}

}  // namespace
