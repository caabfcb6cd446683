// The textual forms policy text may use for decisions and protocols, and
// the normal form of executable names.

#include "execpolicy/decision.hpp"
#include "execpolicy/executable_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::execpolicy {
namespace {

// Matching is exact, so a capital or a space at either end is enough to refuse the text.
// "prompt_user" is refused too, although the enumeration has a PromptUser value: that decision
// cannot be written in policy text.
TEST(ParseDecision, TakesExactlyThreeForms) {
  const std::vector<std::pair<std::string, std::optional<Decision>>> cases = {
      {"allow", Decision::Allow},   {"prompt", Decision::Prompt}, {"forbidden", Decision::Forbidden},
      {"Allow", std::nullopt},      {" allow", std::nullopt},     {"allow ", std::nullopt},
      {"deny", std::nullopt},       {"", std::nullopt},           {"prompt_user", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_decision(text);
    if (expected) {
      EXPECT_EQ(parsed, *expected) << text;
    } else {
      // Stops the test here when a value came back, since the next line reads the error.
      ASSERT_FALSE(parsed) << text;
      EXPECT_EQ(parsed.error(), PolicyError(InvalidDecision{text})) << text;
    }
  }
}

// Comparisons between decisions depend on the order of the enumerators, so moving one or inserting
// a value in the wrong place changes which decision ranks higher.
TEST(ParseDecision, DeclaredOrderAndNames) {
  EXPECT_LT(Decision::Allow, Decision::Prompt);
  EXPECT_LT(Decision::Prompt, Decision::PromptUser);
  EXPECT_LT(Decision::PromptUser, Decision::Forbidden);
  EXPECT_EQ(debug_name(Decision::PromptUser), "PromptUser");
}

// Both connect spellings give https, so the parsed value no longer tells which form was written.
TEST(ParseNetworkProtocol, TakesTheFourNamesAndTwoConnectForms) {
  const std::vector<std::pair<std::string, NetworkRuleProtocol>> accepted = {
      {"http", NetworkRuleProtocol::http},
      {"https", NetworkRuleProtocol::https},
      {"socks5_tcp", NetworkRuleProtocol::socks5_tcp},
      {"socks5_udp", NetworkRuleProtocol::socks5_udp},
      {"http-connect", NetworkRuleProtocol::https},
      {"https_connect", NetworkRuleProtocol::https},
  };
  for (const auto& [text, expected] : accepted) EXPECT_EQ(parse_network_protocol(text), expected) << text;

  // Hyphen and underscore are not interchangeable: "http-connect" is accepted but "https-connect"
  // is not. The message quotes the refused text as given, so empty input ends it with "(got )".
  for (const std::string text : {"HTTP", "https-connect", "socks5", ""}) {
    const auto parsed = parse_network_protocol(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(),
              "invalid rule: network_rule protocol must be one of http, https, socks5_tcp, socks5_udp (got " + text +
                  ")");
  }
}

// Only the last suffix goes, so "a.exe.bat" becomes "a.exe" and is not stripped again. The dot is
// part of the suffix: ".exe" leaves an empty name while "exe" stays whole. The capital "Ä" keeps
// its case because only A-Z are lowered.
TEST(NormalizeExecutableName, LowersAsciiAndDropsOneSuffix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Git.EXE", "git"},
      {"tool.com", "tool"},
      {"run.Bat", "run"},
      {"make.CMD", "make"},
      {"a.exe.bat", "a.exe"},
      {".exe", ""},
      {"exe", "exe"},
      {"script.ps1", "script.ps1"},
      {"git", "git"},
      {"X\u00C4Y.EXE", "x\u00C4y"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(normalize_executable_name(name), expected) << name;
}

}  // namespace
}  // namespace tarvo::execpolicy
