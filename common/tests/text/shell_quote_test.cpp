#include "common/text/shell_quote.hpp"


#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace tarvo::common {
namespace {

// What /bin/sh prints for `printf '%s|' <word>`: the words it read.
std::string words_read_by_shell(const std::string& word) {
  const std::string command = "printf '%s|' " + word;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string output;
  std::array<char, 256> buffer{};
  while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

TEST(ShellSingleQuoted, TheShellReadsBackOneWordUnchanged) {
  const std::string texts[] = {"",          "plain",      "a b",        "it's",       "''",
                               "a'\"b\"c'", "$(touch x)", "`id`; rm *", "tab\there",  "new\nline",
                               "\\'",       "--upgrade",  "~/x",        "*",          "ünïcødé"};
  for (const std::string& text : texts) {
    EXPECT_EQ(words_read_by_shell(shell_single_quoted(text)), text + "|") << text;
  }
  EXPECT_EQ(shell_single_quoted("it's"), "'it'\\''s'");
}

}  // namespace
}  // namespace tarvo::common
