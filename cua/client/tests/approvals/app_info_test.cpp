/*
 * Pins how AppInfo travels to and from JSON. The first test fixes the exact text that
 * app_info_to_json produces. The other two feed tables of JSON text to the readers and compare
 * either the value read or the exact error message. A successful object read is written out again
 * before it is compared, so those cases depend on the layout fixed by the first test.
 */
#include "cua/client/approvals/app_info.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"

#include <gtest/gtest.h>

namespace tarvo::cua_client {
namespace {

using common::write_json;
using nlohmann::json;

TEST(AppInfo, WritesAbsentValuesAsNull) {
  const AppInfo app{.id = "org.gnome.TextEditor", .display_name = "Text Editor", .risk = AppRisk::kElevated,
                    .allow_persistent_approval = true};
  EXPECT_EQ(write_json(app_info_to_json(app)),
            R"({"allow_persistent_approval":true,"display_name":"Text Editor","id":"org.gnome.TextEditor",)"
            R"("is_running":false,"last_used_date":null,"path":null,"pid":null,"risk":"elevated","use_count":null,)"
            R"("warning":null})");
  // Edge values: the use count is the largest unsigned 64-bit integer, 2^64 - 1, which a signed or
  // floating-point path would change, and the date is negative. The unset display name is written
  // as an empty string, not as null, and the unset approval flag as false.
  const AppInfo running{.id = "x", .path = "/usr/bin/x", .is_running = true, .last_used_date = -5,
                        .use_count = 18446744073709551615u, .pid = 4242, .risk = AppRisk::kForbidden,
                        .warning = "careful"};
  EXPECT_EQ(write_json(app_info_to_json(running)),
            R"({"allow_persistent_approval":false,"display_name":"","id":"x","is_running":true,"last_used_date":-5,)"
            R"("path":"/usr/bin/x","pid":4242,"risk":"forbidden","use_count":18446744073709551615,"warning":"careful"})");
}

TEST(AppInfo, ReadsRiskBack) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // A success is compared as the enum's integer, so "forbidden" must read as 2. A variant may be a
  // bare string or a one-member object whose value is null. Names are case-sensitive, which is why
  // "Normal" fails.
  const Case cases[] = {
      {R"("normal")", "0"},
      {R"({"forbidden": null})", "2"},
      {R"("Normal")", "unknown variant `Normal`, expected one of `normal`, `elevated`, `forbidden`"},
      {R"({"elevated": 1})", "invalid type: integer `1`, expected unit"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto risk = deserialize_app_risk(common::parse_json(c.text).value());
    EXPECT_EQ(risk ? std::to_string(static_cast<int>(*risk)) : risk.error().message(), c.expected) << c.text;
  }
}

TEST(AppInfo, ReadsTheObjectOrTheTenElementArray) {
  struct Case {
    std::string_view text;
    std::string expected;  // the written form, or the reader's text
  };
  // The array form is positional: -3, 7 and 12 land in last_used_date, use_count and pid, and the
  // approval flag comes last. It needs all ten elements, while the object form may omit optional
  // members and ignores unknown ones such as "extra". The pid 4294967296 is 2^32, too large for an
  // i32.
  const Case cases[] = {
      {R"({"id":"gedit","display_name":"Text Editor","path":"/usr/bin/gedit","is_running":true,"risk":"normal",)"
       R"("allow_persistent_approval":true,"extra":[1]})",
       R"({"allow_persistent_approval":true,"display_name":"Text Editor","id":"gedit","is_running":true,)"
       R"("last_used_date":null,"path":"/usr/bin/gedit","pid":null,"risk":"normal","use_count":null,"warning":null})"},
      {R"(["gedit","Text Editor",null,false,-3,7,12,{"elevated":null},"w",false])",
       R"({"allow_persistent_approval":false,"display_name":"Text Editor","id":"gedit","is_running":false,)"
       R"("last_used_date":-3,"path":null,"pid":12,"risk":"elevated","use_count":7,"warning":"w"})"},
      {R"({"id":"gedit","display_name":"Text Editor","is_running":true,"allow_persistent_approval":true})",
       "missing field `risk`"},
      {R"(["gedit","Text Editor",null,false,-3,7,12,"normal","w"])",
       "invalid length 9, expected struct AppInfo with 10 elements"},
      {R"({"id":"gedit","display_name":"Text Editor","is_running":"yes","risk":"normal",)"
       R"("allow_persistent_approval":true})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"gedit","display_name":"x","is_running":true,"risk":"normal","allow_persistent_approval":true,)"
       R"("pid":4294967296})",
       "invalid value: integer `4294967296`, expected i32"},
      {R"("gedit")", "invalid type: string \"gedit\", expected struct AppInfo"},
  };
  for (const Case& c : cases) {
    const auto app = read_app_info(common::parse_json(c.text).value());
    EXPECT_EQ(app ? write_json(app_info_to_json(*app)) : app.error().message(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tarvo::cua_client
