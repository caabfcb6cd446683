// The counted size of a value's compact text against the library's own
// dump(), which the request budget used to make only to measure it.

#include "common/json/json_size.hpp"

#include "common/json/json_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace {

using nlohmann::json;
using tarvo::common::compact_json_size;

TEST(JsonSize, CountsWhatDumpWrites) {
  std::string every_ascii_byte;
  for (int byte = 0; byte < 0x80; ++byte) every_ascii_byte += static_cast<char>(byte);
  const json cases[] = {
      nullptr,
      true,
      false,
      0,
      9,
      10,
      -1,
      -12345678901234,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      18446744073709551615u,
      1.5,
      -0.1,
      1e300,
      std::numeric_limits<double>::quiet_NaN(),
      "",
      every_ascii_byte,
      "caf\xC3\xA9 \xF0\x9F\x98\x80",
      json::object(),
      json::array(),
      json::array({json::array(), json::object(), json::array({1})}),
      {{"a", 1}, {"quote \" key\n", {{"nested", {1, 2.25, "x"}}}}, {"", nullptr}},
      // A tool's output as the request carries it: a JSON text in a string.
      {{"type", "function_call_output"}, {"call_id", "c1"},
       {"output", json{{"elements", {{{"element_id", "0:1:5"}, {"name", "Item \"5\"\t"}}}}}.dump()}},
      json::binary({1, 2, 3}),
      json(json::value_t::discarded),
  };
  for (const json& value : cases) {
    SCOPED_TRACE(value.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_EQ(compact_json_size(value), value.dump().size());
  }
}

// Long strings are read sixteen bytes at a time: every ASCII byte, alone and
// in pairs, at every place across two blocks and the tail, is counted and
// written as the library writes it.
TEST(JsonSize, EveryEscapeAtEveryPlaceOfALongString) {
  for (int byte = 0; byte < 0x80; ++byte) {
    for (std::size_t place = 0; place < 37; ++place) {
      std::string text(37, 'a');
      text[place] = static_cast<char>(byte);
      text[36 - place] = static_cast<char>(byte);
      const json value = text;
      ASSERT_EQ(compact_json_size(value), value.dump().size()) << byte << " at " << place;
      ASSERT_EQ(tarvo::common::write_json(value), value.dump()) << byte << " at " << place;
    }
  }
}

TEST(JsonSize, TextThatIsNotUtf8HasNoSize) {
  const json cases[] = {
      std::string("\xFF"),
      json::array({"fine", std::string("cut short \xC3")}),
      {{std::string("name \xC0\xAF"), 1}},
      {{"deep", {{"deeper", std::string("surrogate \xED\xA0\x80")}}}},
  };
  for (const json& value : cases) {
    SCOPED_TRACE(value.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_THROW((void)value.dump(), json::type_error);
    EXPECT_EQ(compact_json_size(value), std::nullopt);
  }
}

}  // namespace
