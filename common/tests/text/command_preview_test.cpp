// The command preview never exceeds its limit and never splits a character.

#include "common/text/command_preview.hpp"

#include <gtest/gtest.h>

namespace tarvo::common {
namespace {

TEST(CommandPreview, JoinsAndCutsOnACharacterBoundary) {
  const std::vector<std::string> short_command = {"git", "status", "-s"};
  EXPECT_EQ(command_line_preview(short_command), "git status -s");

  const std::vector<std::string> long_ascii = {std::string(300, 'a')};
  EXPECT_EQ(command_line_preview(long_ascii), std::string(200, 'a'));

  // The 200th byte falls inside the three-byte "€".
  const std::vector<std::string> straddling = {std::string(198, 'b') + "\xE2\x82\xAC" + "tail"};
  const std::string preview = command_line_preview(straddling);
  EXPECT_EQ(preview, std::string(198, 'b'));
  EXPECT_TRUE(command_line_preview(std::vector<std::string>{}).empty());
}

}  // namespace
}  // namespace tarvo::common
