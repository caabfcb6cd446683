// The pure pieces of the restricted-token level: the environment's order,
// the command-line form of an argument vector, and the restricting
// identifiers of a token.

#include "shell-runtime/token/command_line.hpp"
#include "shell-runtime/token/environment_block.hpp"
#include "shell-runtime/token/process_creation.hpp"
#include "shell-runtime/token/restricted_token.hpp"

#include <gtest/gtest.h>

namespace tarvo::shell_runtime {
namespace {

// `block` lists the expected "NAME=value" texts in order. As `env` is a map, the order in which a
// case writes its names has no effect.
struct OrderCase {
  std::map<std::string, std::string> env;
  std::vector<std::string> block;
};

TEST(EnvironmentBlock, NamesSortByTheirFullUpperCaseThenTheirBytesAndCaseVariantsGoOnce) {
  const std::vector<OrderCase> cases = {
      {{{"Path", "lower"}, {"PATH", "upper"}}, {"PATH=upper"}},
      {{{"b", "1"}, {"A", "2"}, {"a_", "3"}}, {"A=2", "a_=3", "b=1"}},
      {{{"X", "1"}}, {"X=1"}},
      {{}, {}},
      // "ß" is "SS" in full upper case, so it sorts among the S names.
      {{{"ST", "1"}, {"\xc3\x9f", "2"}, {"SR", "3"}}, {"SR=3", "\xc3\x9f=2", "ST=1"}},
      // Equal upper-case forms fall back to the bytes; only ASCII case
      // variants are dropped.
      {{{"\xc3\x9f", "1"}, {"SS", "2"}}, {"SS=2", "\xc3\x9f=1"}},
      {{{"path", "a"}, {"Path", "b"}, {"PATH", "c"}}, {"PATH=c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> block;
    // The views point into c.env, which outlives the loop; the texts are copied before the
    // comparison.
    for (const auto& [name, value] : sorted_environment_pairs(c.env)) {
      block.push_back(std::string(name) + "=" + std::string(value));
    }
    EXPECT_EQ(block, c.block);
  }
}

// `line` is the exact text expected, so in the cases below each backslash and quote is escaped
// once more for C++.
struct QuoteCase {
  std::vector<std::string> arguments;
  std::string line;
};

// The two cmd cases with three arguments keep their script as it is, while the one with four falls
// through to plain quoting. "C:\My Dir\" has its last backslash doubled before the closing quote,
// and a path without spaces keeps its single backslash and gets no quotes.
TEST(CommandLine, ArgumentsAreQuotedAsTheCRuntimeSplitsThem) {
  const std::vector<QuoteCase> cases = {
      {{"cmd.exe", "/c", "echo a b"}, "\"cmd.exe\" /s /c \"echo a b\""},
      {{"C:\\Windows\\System32\\CMD.EXE", "/C", "dir"}, "\"C:\\Windows\\System32\\CMD.EXE\" /s /c \"dir\""},
      {{"cmd", "/c", "x", "y"}, "cmd /c x y"},
      {{"C:\\My Dir\\"}, "\"C:\\My Dir\\\\\""},
      {{""}, "\"\""},
      {{"say", "a \"b\""}, "say \"a \\\"b\\\"\""},
      {{"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},
      {{"plain\\path"}, "plain\\path"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_command_line(c.arguments), c.line);
}

TEST(RestrictedToken, RestrictsToTheCapabilitiesTheLogonIdentifierAndEveryone) {
  const AccessToken base = current_process_token();
  auto logon = token_logon_sid(base);
  ASSERT_TRUE(logon);
  auto bare = create_restricted_token(base, {});
  ASSERT_TRUE(bare);
  // Without any capability the list still holds the logon identifier and Everyone, in that order.
  EXPECT_EQ(bare->restricting_sids, (std::vector<std::string>{*logon, "S-1-1-0"}));
  auto two = create_restricted_token(base, {"S-1-5-21-1-2-3-4", "S-1-5-21-5-6-7-8"});
  ASSERT_TRUE(two);
  // Capabilities come first, in the order given, and the two fixed identifiers follow.
  EXPECT_EQ(two->restricting_sids,
            (std::vector<std::string>{"S-1-5-21-1-2-3-4", "S-1-5-21-5-6-7-8", *logon, "S-1-1-0"}));
  EXPECT_EQ(two->user_sid, base.user_sid);

  // An identifier that does not parse is quoted back in the error, so the message is compared
  // whole.
  auto invalid = create_restricted_token(base, {"S-1-x"});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().full(), "invalid SID string: S-1-x");

  AccessToken no_logon = base;
  // The same mask test as in token_logon_sid, so that lookup finds nothing and its error comes
  // back unchanged.
  std::erase_if(no_logon.groups, [](const TokenGroup& group) { return (group.attributes & kLogonIdGroup) == kLogonIdGroup; });
  auto missing = create_restricted_token(no_logon, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), kLogonSidMissing);
}

// `name` labels a failing case through SCOPED_TRACE. Each access entry gives its identifier,
// whether it denies, its mask and its flags.
struct WriteCase {
  std::string name;
  std::vector<platform::AclEntry> dacl;
  bool writable;
};

TEST(RestrictedToken, OnlyAWriteGrantToACapabilityOfTheTokenMakesAFolderWritable) {
  auto token = create_restricted_token(current_process_token(), {"S-1-5-21-1-2-3-4"});
  ASSERT_TRUE(token);
  const std::string cap = "S-1-5-21-1-2-3-4";
  // The deciding bit is 0x2: 0x1301bf has it and 0x1200a9 does not. 0x40000000 lacks it too and
  // counts only after generic mapping. Everyone is among the token's restricting identifiers, yet
  // its grant is not enough. The deny stands after the allow and still wins, and flags 0x0b
  // contain the inherit-only bit 0x8, which takes the grant away from the folder itself.
  const std::vector<WriteCase> cases = {
      {"modify grant", {{cap, false, 0x1301bf, 3}}, true},
      {"read grant only", {{cap, false, 0x1200a9, 3}}, false},
      {"another capability", {{"S-1-5-21-9-9-9-9", false, 0x1301bf, 3}}, false},
      {"Everyone may write", {{"S-1-1-0", false, 0x1301bf, 3}}, false},
      {"generic write", {{cap, false, 0x40000000, 0}}, true},
      {"denied write", {{cap, false, 0x1301bf, 3}, {cap, true, 0x40130156, 3}}, false},
      {"inherit-only grant", {{cap, false, 0x1301bf, 0x0b}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(token_may_write(*token, c.dacl), c.writable);
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
