// Metric names, tags, the attributes of one measurement, the tag sanitiser
// and the texts of the metrics errors.

#include "otel/metrics/names.hpp"

#include <gtest/gtest.h>

namespace tarvo::otel {
namespace {

// The attributes as the recording path builds them, into a list that still
// holds an earlier measurement's.
tl::expected<MetricAttributeList, MetricsError> recorded_attributes(
    const std::map<std::string, std::string>& defaults, const MetricTags& tags) {
  // If the builder appended instead of replacing, this pair would turn up in the result and break
  // the equality checks below.
  MetricAttributeList out{{"earlier", "measurement"}};
  if (auto built = build_metric_attributes_into(defaults, tags, out); !built) return tl::unexpected(built.error());
  return out;
}

// Turns success into "ok", so that one expected column covers both outcomes.
std::string error_text(const tl::expected<void, MetricsError>& result) {
  return result ? std::string("ok") : result.error().message();
}

// Slash and plus are refused here although tags admit them. A letter outside ASCII is refused as
// well, and the error repeats the name unchanged.
TEST(MetricNames, OnlyLettersDigitsDotUnderscoreAndDash) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a.b_c-D9", "ok"},
      {"a/b", "metric name contains invalid characters: a/b"},
      {"a+b", "metric name contains invalid characters: a+b"},
      {"a b", "metric name contains invalid characters: a b"},
      {"caf\xc3\xa9.count", "metric name contains invalid characters: caf\xc3\xa9.count"},
      {"", "metric name cannot be empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(validate_metric_name(c.name)), c.expected) << c.name;
  EXPECT_EQ(validate_metric_name("").error().kind(), MetricsError::Kind::EmptyMetricName);
}

// Keys and values follow the same character rules; the label only decides whether the error says
// "tag key" or "tag value".
TEST(MetricTags, AdmitPlusAndSlashButNoSpace) {
  EXPECT_EQ(error_text(validate_tag_component("x+y/z", kTagKeyLabel)), "ok");
  EXPECT_EQ(error_text(validate_tag_component("x+y/z", kTagValueLabel)), "ok");
  EXPECT_EQ(error_text(validate_tag_component("a b", kTagValueLabel)), "tag value contains invalid characters: a b");
  EXPECT_EQ(error_text(validate_tag_component("", kTagKeyLabel)), "tag key cannot be empty");
}

// The result holds each key once, sorted by key. In the first case team=b replaces the default
// team=a, zone=2 replaces zone=1, and env comes from the defaults untouched.
TEST(MetricAttributes, MeasurementTagsOverrideDefaultsAndTheLaterWins) {
  const std::map<std::string, std::string> defaults = {{"env", "dev"}, {"team", "a"}};
  auto merged = recorded_attributes(defaults, {{"team", "b"}, {"zone", "1"}, {"zone", "2"}});
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, (MetricAttributeList{{"env", "dev"}, {"team", "b"}, {"zone", "2"}}));
  // Without defaults the same rules hold, sorted byte by byte, shorter first.
  auto own = recorded_attributes({}, {{"zz", "1"}, {"a", "2"}, {"ab", "3"}, {"a", "4"}});
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (MetricAttributeList{{"a", "4"}, {"ab", "3"}, {"zz", "1"}}));
  EXPECT_EQ(*recorded_attributes(defaults, {}), (MetricAttributeList{{"env", "dev"}, {"team", "a"}}));
}

// Tags are checked one by one in the order given, the key before its value. The empty value of
// "ok" is therefore reported before the later "bad key", while in the second call the bad key
// comes before its own empty value.
TEST(MetricAttributes, TheFirstBadComponentInOrderIsReported) {
  // Runs without and with defaults, as the order of errors must not depend on whether there is
  // anything to merge.
  for (const auto& defaults : {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"e", "d"}}}) {
    auto failed = recorded_attributes(defaults, {{"ok", ""}, {"bad key", "v"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), MetricsError::Kind::EmptyTagComponent);
    EXPECT_EQ(failed.error().message(), "tag value cannot be empty");
    auto key_first = recorded_attributes(defaults, {{"bad key", ""}});
    ASSERT_FALSE(key_first);
    EXPECT_EQ(key_first.error().message(), "tag key contains invalid characters: bad key");
  }
}

// The sanitiser is stricter than the validator: "+" becomes "_" although a tag may hold it, while
// "/" stays. Underscores at the ends are trimmed, and a text without a letter or digit becomes
// "unspecified".
TEST(MetricTagSanitiser, FreeTextBecomesAValidTag) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The limit is 256 characters, and the cut comes after the trimming: 255 letters, a space and a
  // b turn into 257 characters ending in "_b", and cutting one off leaves the "_" last.
  const std::vector<Case> cases = {
      {"Windows 11 Pro", "Windows_11_Pro"},
      {" h\xc3\xa9llo+world ", "h_llo_world"},
      {"__x__", "x"},
      {"-.-", "unspecified"},
      {"++", "unspecified"},
      {"", "unspecified"},
      {"Debian GNU/Linux", "Debian_GNU/Linux"},
      {std::string(300, 'a'), std::string(256, 'a')},
      // The cut may leave a "_" last.
      {std::string(255, 'a') + " b", std::string(255, 'a') + "_"},
  };
  for (const auto& c : cases) {
    const auto tag = sanitize_metric_tag(c.text);
    EXPECT_EQ(tag, c.expected) << c.text;
    // Whatever the input, the result must pass the check that recording applies to tag values.
    EXPECT_TRUE(validate_tag_component(tag, kTagValueLabel)) << tag;
  }
}

// The detail goes to one place for each kind: InvalidConfig puts it in the message and has no
// cause, while ExporterBuild keeps a fixed message and gives the detail as the cause.
TEST(MetricsErrors, TextsAndCauses) {
  EXPECT_EQ(MetricsError(MetricsError::Kind::InvalidConfig, "m").message(), "invalid OTLP metrics configuration: m");
  const MetricsError build(MetricsError::Kind::ExporterBuild, "no route to host");
  EXPECT_EQ(build.message(), "failed to build OTLP metrics exporter");
  EXPECT_EQ(build.cause(), "no route to host");
  EXPECT_EQ(MetricsError(MetricsError::Kind::InvalidConfig, "m").cause(), std::nullopt);
  EXPECT_EQ(MetricsError::negative_counter_increment("a", -1).message(),
            "counter increment must be non-negative for a: -1");
  EXPECT_EQ(MetricsError::negative_counter_increment("a", -1).debug(), "NegativeCounterIncrement { name: \"a\", inc: -1 }");
  // The detail "x" does not show in this message.
  EXPECT_EQ(MetricsError(MetricsError::Kind::ProviderShutdown, "x").message(),
            "failed to flush or shutdown metrics provider");
}

}  // namespace
}  // namespace tarvo::otel
