// The V4A applier over tables of inputs, diffs and the texts they give or
// the errors they end with.

#include "assistant/file_changes/apply_diff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::assistant {
namespace {

// Each row hands an input text, a diff and a mode to apply_diff through run_cases, which compares
// the whole result, or the whole error text, with what the row spells out. The three tests split
// the ground into line ends, the placing of sections in the file, and refusals. Rows share no
// state, so they can be added or reordered freely. The rows write \r\n and \n out in full, because
// a lost or added final line end is part of what is compared.
struct Case {
  const char* what;
  std::string input;
  std::string diff;
  DiffMode mode;
  std::string expected;  // the new text, or the error text
  // Left out by the rows that succeed; a failing row sets it last, and `expected` then holds the
  // error text.
  bool fails = false;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = apply_diff(c.input, c.diff, c.mode);
    // Both branches assert before they read the value or the error, since reading the side that is
    // not there is undefined. A failed ASSERT returns from run_cases, so the rows after it are not
    // run.
    if (c.fails) {
      ASSERT_FALSE(result) << *result;
      EXPECT_EQ(result.error(), c.expected);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, c.expected);
    }
  }
}

constexpr DiffMode kUpdate = DiffMode::kUpdate;
constexpr DiffMode kCreate = DiffMode::kCreate;

TEST(ApplyDiff, LineEndsFollowTheFile) {
  // One CRLF is enough to make the whole file CRLF: "a\r\nb\nc" with a diff that only quotes "a"
  // comes out as "a\r\nb\r\nc". Create mode joins its lines without a final line end, so +a +b
  // gives "a\nb" and only a last bare + adds the closing one.
  run_cases({
      {"a CRLF file keeps CRLF on every line, inserted ones too", "a\r\nb\r\nc\r\n", " a\n-b\n+B\n+B2\n c\n",
       kUpdate, "a\r\nB\r\nB2\r\nc\r\n"},
      {"a mixed file comes out CRLF throughout, even unchanged", "a\r\nb\nc", " a\n", kUpdate, "a\r\nb\r\nc"},
      {"a diff with or without a final line feed", "a\nb\n", " a\n-b\n+c", kUpdate, "a\nc\n"},
      {"no final line end stays without one", "a\nb", " a\n-b\n+c\n", kUpdate, "a\nc"},
      {"an empty file updated with +x", "", "+x", kUpdate, "x\n"},
      {"a one-line file takes the diff's line end", "a", " a\r\n+b\r\n", kUpdate, "a\r\nb"},
      {"create +a +b has no final line end", "", "+a\n+b\n", kCreate, "a\nb"},
      {"create with a final + line adds one", "", "+a\n+b\n+\n", kCreate, "a\nb\n"},
      {"create with an empty diff", "", "", kCreate, ""},
      {"create stops at the next file's header", "", "+a\n*** Update File: x\n+b\n", kCreate, "a"},
      {"update with an empty diff", "a\r\nb", "", kUpdate, "a\r\nb"},
      {"update that starts with an end marker", "a\nb\n", "*** Update File: other\n+z\n", kUpdate, "a\nb\n"},
  });
}

TEST(ApplyDiff, SectionsArePlacedByTheirContext) {
  // In the anchor row the file is f, x, g, x. The anchor finds g at index 2 and puts the cursor at
  // 3, so -x takes the x at index 3 and leaves the one at index 1 alone.
  run_cases({
      {"+a -b +c -d between two context lines is one chunk", "x\nb\nd\ny\n", " x\n+a\n-b\n+c\n-d\n y\n",
       kUpdate, "x\na\nc\ny\n"},
      {"exact further down wins over loose earlier", "  k\nfirst\nk\nsecond\n", " k\n-second\n+changed\n",
       kUpdate, "  k\nfirst\nk\nchanged\n"},
      {"a loose match keeps the file's own spacing", "  k  \nv\n", " k\n-v\n+w\n", kUpdate, "  k  \nw\n"},
      {"trailing Unicode space is loose", "k\u00a0\nv\n", " k\n-v\n+w\n", kUpdate, "k\u00a0\nw\n"},
      {"one unknown anchor line is ignored", "a\nb\n", "@@ nowhere\n a\n-b\n+c\n", kUpdate, "a\nc\n"},
      {"an anchor moves the cursor past its line", "f\nx\ng\nx\n", "@@ g\n-x\n+y\n", kUpdate, "f\nx\ng\ny\n"},
      {"an end-of-file section whose context also comes earlier", "t\nu\nt", " t\n+end\n*** End of File\n",
       kUpdate, "t\nu\nt\nend"},
      {"two sections in order", "1\n2\n3\n4\n", " 1\n-2\n+two\n@@\n 3\n-4\n+four\n", kUpdate,
       "1\ntwo\n3\nfour\n"},
  });
}

TEST(ApplyDiff, FailuresNameWhatWasNotUnderstood) {
  run_cases({
      {"create with a lone line feed", "", "\n", kCreate, "Invalid Add File Line: ", true},
      {"End of File is no end marker in create mode", "", "+a\n*** End of File\n", kCreate,
       "Invalid Add File Line: *** End of File", true},
      {"an unknown anchor after a bare @@", "a\n", "@@\n@@ nowhere\n a\n", kUpdate, "Invalid Anchor 0:\nnowhere",
       true},
      {"@@ then End of File", "a\n", "@@\n*** End of File\n", kUpdate,
       "Nothing in this section - index=1 *** End of File", true},
      {"a diff whose last line is an anchor", "a\n", " a\n@@ x", kUpdate,
       "Nothing in this section - index=2 *** End Patch", true},
      {"a patch envelope line in a body", "a\n", " a\n*** Begin Patch\n", kUpdate, "Invalid Line: *** Begin Patch",
       true},
      {"a body line of another kind", "a\n", " a\n?b\n", kUpdate, "Invalid Line: ?b", true},
      {"a context found nowhere", "a\nb\n", " q\n-r\n", kUpdate, "Invalid Context 0:\nq\nr", true},
      {"an end-of-file context found nowhere", "a\nb\n", " q\n*** End of File\n", kUpdate,
       "Invalid EOF Context 0:\nq", true},
      {"a longer star line in a body", "a\nb\n", " a\n-b\n+c\n*** \n", kUpdate, "Invalid Line: *** ", true},
      {"a later section without an anchor", "a\nb\n", " a\n-b\n+c\n***\n", kUpdate, "Invalid Line:\n***", true},
      {"an end-of-file section before where the last one reached", "x\ny", " x\n y\n+z\n@@\n-y\n+w\n*** End of File\n",
       kUpdate, "applyDiff: overlapping chunk at 1 (cursor 2)", true},
  });
}

}  // namespace
}  // namespace tarvo::assistant
