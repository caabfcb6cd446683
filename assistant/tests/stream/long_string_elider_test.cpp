// A line past the stream's limit read on with its long strings elided: the
// event stays the JSON it was, with every over-long string replaced, however
// the bytes arrive.

#include "assistant/stream/long_string_elider.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tarvo::assistant {
namespace {

// The line fed through the elider `piece` bytes at a time, after `before`
// bytes were read plainly.
std::string elided(const std::string& line, std::size_t before, std::size_t piece) {
  std::string out = line.substr(0, before);
  LongStringElider elider;
  elider.start(out);
  for (std::size_t at = before; at < line.size(); at += piece) elider.append(out, std::string_view(line).substr(at, piece));
  return out;
}

TEST(LongStringElider, OverLongStringsAreReplacedAndTheRestKept) {
  const std::string huge(kElidedStringBytes + 1, 'a');
  const std::string quoted_huge = std::string(kElidedStringBytes, '\\') + "\"";  // escapes, not an end
  const nlohmann::json event = {{"type", "response.output_item.done"},
                                {"item", {{"arguments", huge}, {"name", "read_file"}, {"quotes", quoted_huge}}},
                                {"short", "kept \"as\" is"}};
  const std::string line = "data: " + event.dump();
  for (const std::size_t before : {std::size_t{0}, std::size_t{40}, line.size() / 2}) {
    for (const std::size_t piece : {std::size_t{7}, std::size_t{8192}}) {
      SCOPED_TRACE(std::to_string(before) + " then " + std::to_string(piece));
      const std::string out = elided(line, before, piece);
      ASSERT_TRUE(out.starts_with("data: "));
      const auto read = nlohmann::json::parse(out.substr(6), nullptr, false);
      ASSERT_FALSE(read.is_discarded()) << out.substr(0, 200);
      EXPECT_EQ(read["item"]["arguments"], kElidedStringValue);
      EXPECT_EQ(read["item"]["quotes"], kElidedStringValue);
      EXPECT_EQ(read["item"]["name"], "read_file");
      EXPECT_EQ(read["short"], "kept \"as\" is");
      EXPECT_LT(out.size(), std::size_t{1} << 12);
    }
  }
}

TEST(LongStringElider, AStringAtTheLimitIsKept) {
  const std::string line = "data: {\"a\":\"" + std::string(kElidedStringBytes, 'x') + "\"}";
  EXPECT_EQ(elided(line, 0, 8192), line);
}

}  // namespace
}  // namespace tarvo::assistant
