#include "cua/client/outcomes/native_diagnostics.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using nlohmann::json;

const std::string kFresh =
    "native_freshness cause=input invalidation_seq=12 observed_seq=11 observation_age_ms=340 event_age_ms=none "
    "input_seq=12";

std::string with(std::string field, std::string value) {
  std::string line = kFresh;
  const std::size_t at = line.find(field + "=") + field.size() + 1;
  line.replace(at, line.find(' ', at) == std::string::npos ? std::string::npos : line.find(' ', at) - at, value);
  return line;
}

TEST(NativeFreshness, StrictLineShape) {
  struct Case {
    const char* label;
    std::string text;
    bool parsed;
  };
  const Case cases[] = {
      {"the line", kFresh, true},
      {"after other words", "click failed: " + kFresh + "\nmore", true},
      {"after a colon", "failed:" + kFresh, false},
      {"second line", "first\n" + kFresh, false},
      {"carriage return ending", kFresh + "\r\nnext", true},
      {"seventh token", kFresh + " extra=1", false},
      {"missing token", kFresh.substr(0, kFresh.rfind(' ')), false},
      {"capital cause", with("cause", "Input"), false},
      {"plus sign", with("observed_seq", "+11"), false},
      {"minus sign", with("observed_seq", "-11"), false},
      {"empty value", with("observed_seq", ""), false},
      {"21 digits", with("observed_seq", "000000000000000000011"), false},
      {"largest", with("observed_seq", "18446744073709551615"), true},
      {"past the largest", with("observed_seq", "18446744073709551616"), false},
      {"too long a text", kFresh + "\n" + std::string(65537 - kFresh.size() - 1, 'x'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(native_freshness_json(c.text).has_value(), c.parsed) << c.label;

  const json record = *native_freshness_json(kFresh);
  EXPECT_EQ(record, json::parse(R"({"cause":"input","invalidation_seq":12,"observed_seq":11,"observation_age_ms":340,)"
                                R"("event_age_ms":null,"input_seq":12,"semantics":"last_event_metadata_not_root_cause"})"));
  EXPECT_EQ((*native_freshness_json(with("cause", "none")))["cause"], "none");
}

TEST(NativeCheck, TwoLayoutsWithUnrecognisedValuesKept) {
  const std::string a =
      "native_check phase=pre_action stage=lookup depth=3 attr=AXRole source=single class=identity role_state=known "
      "subrole_state=absent";
  const std::string b =
      "native_check phase=pre_action stage=lookup class=identity depth=3 origin=live_chain attr=AXRole source=single "
      "role_state=known subrole_state=absent";
  struct Case {
    const char* label;
    std::string text;
    std::optional<json> record;
  };
  const json layout_a = {{"phase", "pre_action"}, {"stage", "lookup"},  {"depth", "3"},
                         {"attr", "AXRole"},      {"source", "single"}, {"class", "identity"},
                         {"role_state", "known"}, {"subrole_state", "absent"}};
  json layout_b = layout_a;
  layout_b["origin"] = "live_chain";
  const auto changed = [&](std::string key, std::string value) {
    json r = layout_a;
    r[key] = value;
    return r;
  };
  const auto replaced = [&](std::string from, std::string to) {
    std::string text = a;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const Case cases[] = {
      {"layout A", a, layout_a},
      {"layout B", b, layout_b},
      {"layout B with eight tokens", b.substr(0, b.rfind(' ')), std::nullopt},
      {"depth 257", replaced("depth=3", "depth=257"), changed("depth", "unrecognized")},
      {"depth -1", replaced("depth=3", "depth=-1"), changed("depth", "unrecognized")},
      {"depth +007", replaced("depth=3", "depth=+007"), changed("depth", "+007")},
      {"capital Known", replaced("role_state=known", "role_state=Known"), changed("role_state", "unrecognized")},
      {"empty value", replaced("attr=AXRole", "attr="), changed("attr", "unrecognized")},
      {"cut at a semicolon", "before " + a + "; and more=text", layout_a},
      {"second marker ends it", a + " native_check phase=x", layout_a},
      {"769 bytes", a + std::string(769 - a.size() + 13, ' '), std::nullopt},
      {"768 bytes", a + std::string(768 - a.size() + 13, ' '), layout_a},
      {"third token class without =", "native_check phase=pre_action stage=lookup class x", std::nullopt},
      {"no marker", "phase=pre_action", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_native_check_failure(c.text), c.record) << c.label;
}

}  // namespace
}  // namespace tarvo::cua_client
