#include "common/json/json_size.hpp"

#include "common/text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>

namespace tarvo::common {
namespace {

constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> extra{};
  for (int byte = 0; byte < 0x20; ++byte) extra[byte] = 5;
  for (const unsigned char shortened : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) extra[shortened] = 1;
  return extra;
}();

// Counts the bytes the library's serializer writes, for scalars whose text
// is its own (numbers, booleans, null, binary).
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count; }
  void write_characters(const char*, std::size_t length) override { count += length; }

  std::size_t count = 0;
};

class SizeCounter {
 public:
  SizeCounter() : counting_(std::make_shared<CountingOutput>()), serializer_(counting_, ' ') {}

  // False once a string is not UTF-8.
  bool value(const nlohmann::json& value) {
    if (value.is_string()) return string(value.get_ref<const std::string&>());
    if (!value.is_structured()) {
      serializer_.dump(value, false, false, 0);
      return true;
    }
    const bool object = value.is_object();
    size_ += value.empty() ? 2 : 1 + value.size();  // brackets and the commas between
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (object) {
        if (!string(it.key())) return false;
        ++size_;
      }
      if (!this->value(it.value())) return false;
    }
    return true;
  }

  std::size_t size() const { return size_ + counting_->count; }

 private:
  bool string(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    if ((any & 0x80) != 0 && !is_valid_utf8(text)) return false;
    size_ += text.size() + 2 + json_escape_extra(text);
    return true;
  }

  std::shared_ptr<CountingOutput> counting_;
  nlohmann::detail::serializer<nlohmann::json> serializer_;
  std::size_t size_ = 0;
};

}  // namespace

std::size_t json_escape_extra(std::string_view text) {
  std::size_t extra = 0;
  for (const char c : text) extra += kEscapeExtra[static_cast<unsigned char>(c)];
  return extra;
}

std::optional<std::size_t> compact_json_size(const nlohmann::json& value) {
  SizeCounter counter;
  if (!counter.value(value)) return std::nullopt;
  return counter.size();
}

}  // namespace tarvo::common
