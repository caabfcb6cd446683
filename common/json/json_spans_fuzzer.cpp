// Feeds arbitrary bytes to the member spans of an object, to the string and
// value readers beside them, and checks them against nlohmann's parser, which
// the full parse of a store or a record stands on. When the spans answer,
// the text is an object to nlohmann exactly when each span parses on its own
// (a span is checked for syntax only, so a lone surrogate or a number out of
// range inside it is met when it is parsed), and then the spans are its
// members, each the text of that member's value; they answer for every
// object nlohmann reads but where their own rules say otherwise (a name
// repeated, a byte-order mark, a NUL byte, a nesting past the reader's
// limit). A string or value read answers exactly when nlohmann reads one,
// and the same. The time grows with the text.

#include "common/fuzzing/json_values.hpp"
#include "common/fuzzing/processor_time.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_spans.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

using tarvo::fuzzing::fail;
using tarvo::fuzzing::MinusZero;
using tarvo::fuzzing::processor_seconds_of;
using tarvo::fuzzing::same_json_value;
using tarvo::fuzzing::shown;

namespace {

using tarvo::common::kJsonMaxDepth;
using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::optional<Json> nlohmann_of(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// What nlohmann's parse of a text it reads met on the way: how deep its
// brackets nest and whether a name of the outermost object repeats.
class Shape : public nlohmann::json_sax<Json> {
 public:
  explicit Shape(std::string_view text) { Json::sax_parse(text.begin(), text.end(), this); }

  std::size_t max_depth = 0;
  bool outer_name_repeated = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& name) override {
    if (depth_ == 1 && !outer_names_.insert(name).second) outer_name_repeated = true;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open() {
    max_depth = std::max(max_depth, ++depth_);
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::set<std::string> outer_names_;
};

// Whether the reader's own rules refuse a text nlohmann reads.
bool refused_by_own_rules(std::string_view text) {
  return text.starts_with(kByteOrderMark) || text.find('\0') != std::string_view::npos ||
         Shape(text).max_depth > kJsonMaxDepth;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void check_spans(std::string_view text, const std::optional<Json>& theirs) {
  const auto spans = tarvo::common::json_member_spans(text);
  if (!spans) {
    if (theirs && theirs->is_object() && !refused_by_own_rules(text) && !Shape(text).outer_name_repeated) {
      fail("the spans refuse an object nlohmann reads", text, shown(*theirs));
    }
    return;
  }
  bool every_span_parses = true;
  for (const auto& [name, span] : *spans) {
    if (span.empty() || span.data() < text.data() || span.data() + span.size() > text.data() + text.size()) {
      fail("a span is not a piece of the text", text, name);
    }
    if (is_space(span.front()) || is_space(span.back())) fail("a span holds white space around its value", text, name);
    const auto value = nlohmann_of(span);
    if (!value) {
      every_span_parses = false;
      continue;
    }
    // What the store's batch and the identifier records read of a span.
    const auto read = tarvo::common::json_value_of(span);
    if (!read || !same_json_value(*read, *value, MinusZero::kFloatOrInteger)) {
      fail("a span's value is read otherwise than nlohmann reads it", text, std::string(span));
    }
    const auto string = tarvo::common::json_string_value(span);
    if (string.has_value() != value->is_string() || (string && *string != value->get_ref<const std::string&>())) {
      fail("a span's string is read otherwise than nlohmann reads it", text, std::string(span));
    }
    if (!theirs) continue;
    const auto member = theirs->find(name);
    if (member == theirs->end()) fail("a span has a name the object lacks", text, name);
    if (!same_json_value(*value, *member, MinusZero::kAsRead)) {
      fail("a span is not the text of its member's value", text, name + ": " + std::string(span));
    }
  }
  if (every_span_parses != theirs.has_value()) {
    fail(theirs ? "nlohmann reads the object but not one of its spans" : "nlohmann refuses the object of parsing spans",
         text, "");
  }
  if (theirs && (!theirs->is_object() || theirs->size() != spans->size())) {
    fail("the spans are not the members nlohmann reads", text, shown(*theirs));
  }
}

void check_string(std::string_view text, const std::optional<Json>& theirs) {
  const auto string = tarvo::common::json_string_value(text);
  const bool readable = theirs && theirs->is_string() && !refused_by_own_rules(text);
  if (string) {
    if (!theirs || !theirs->is_string() || *string != theirs->get_ref<const std::string&>()) {
      fail("a string is read that nlohmann reads otherwise", text, *string);
    }
  } else if (readable) {
    fail("a string nlohmann reads is refused", text, shown(*theirs));
  }
}

void check_value(std::string_view text, const std::optional<Json>& theirs) {
  const auto read = tarvo::common::json_value_of(text);
  if (read.has_value() != theirs.has_value()) {
    fail("a value is read exactly when nlohmann reads one", text, read ? shown(*read) : "none");
  }
  if (read && !same_json_value(*read, *theirs, MinusZero::kFloatOrInteger)) {
    fail("a value is read otherwise than nlohmann reads it", text, shown(*read) + " / " + shown(*theirs));
  }
}

std::string repeated(std::string_view unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

void read_every_way(const std::string& text) {
  (void)tarvo::common::json_member_spans(text);
  (void)tarvo::common::json_value_of(text);
}

// `large` is eight times `little` and costs about eight times as much; a
// quadratic cost would take sixty-four times.
void check_growth(const char* what, const std::function<std::string(std::size_t)>& make, std::size_t little_size) {
  const std::string little = make(little_size);
  const std::string large = make(8 * little_size);
  const double little_time = processor_seconds_of([&] { read_every_way(little); }, 2);
  const double large_time = processor_seconds_of([&] { read_every_way(large); }, 2);
  if (large_time > 24 * little_time + 0.05) {
    fail("time grows faster than the text", what,
         std::to_string(little_time) + " s, then " + std::to_string(large_time) + " s");
  }
}

std::function<std::string(std::size_t)> inside(std::string open, std::string unit, std::string close) {
  return [=](std::size_t size) { return open + repeated(unit, size) + close; };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  constexpr std::size_t kSize = 1 << 16;
  const auto distinct_names = [](std::size_t size) {
    std::string text = "{";
    for (std::size_t i = 0; text.size() < size; ++i) {
      text += "\"/w/root" + std::to_string(i) + "\":[{\"sids\":[\"S-1-5-21-" + std::to_string(i) + "\"]}],";
    }
    return text + "\"end\":0}";
  };
  check_growth("many distinct names", distinct_names, kSize);
  check_growth("a long string", inside("{\"a\":\"", "x\\\"\\u00e9\xE2\x82\xAC", "\"}"), kSize);
  check_growth("a long list of identifiers", inside("{\"a\":[", "\"S-1-5-21-1-2-3-4\",", "\"e\"]}"), kSize);
  check_growth("nestings at the limit", inside("{\"a\":[", std::string(kJsonMaxDepth - 2, '[') +
                                                               std::string(kJsonMaxDepth - 2, ']') + ",", "0]}"),
               kSize);
  check_growth("escaped names", inside("{", "\"\\u00e9\\\"\\n\":\"\\t\",", "\"e\":0}"), kSize);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Json> theirs = nlohmann_of(text);
  check_spans(text, theirs);
  check_string(text, theirs);
  check_value(text, theirs);
  return 0;
}
