#include "common/json/json_size.hpp"

#include "common/text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

std::size_t decimal_digits(std::uint64_t magnitude) {
  std::size_t digits = 1;
  for (; magnitude >= 10; magnitude /= 10) ++digits;
  return digits;
}

// Strings, integers and the words are counted here; the library's
// serializer, made only when a value needs it (a float, binary), counts the
// rest, so that counting a small value costs no allocation.
class SizeCounter {
 public:
  // False once a string is not UTF-8.
  bool value(const nlohmann::json& value) {
    switch (value.type()) {
      case nlohmann::json::value_t::string:
        return string(value.get_ref<const std::string&>());
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::boolean:
        size_ += value.is_boolean() && !value.get<bool>() ? 5 : 4;
        return true;
      case nlohmann::json::value_t::number_unsigned:
        size_ += decimal_digits(value.get<std::uint64_t>());
        return true;
      case nlohmann::json::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        const std::uint64_t magnitude =
            number < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
        size_ += (number < 0 ? 1 : 0) + decimal_digits(magnitude);
        return true;
      }
      case nlohmann::json::value_t::object:
      case nlohmann::json::value_t::array:
        break;
      default:
        library_serializer().dump(value, false, false, 0);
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

  std::size_t size() const { return size_ + (counting_ ? counting_->count : 0); }

 private:
  bool string(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    if ((any & 0x80) != 0 && !is_valid_utf8(text)) return false;
    size_ += text.size() + 2 + json_escape_extra(text);
    return true;
  }

  nlohmann::detail::serializer<nlohmann::json>& library_serializer() {
    if (!serializer_) {
      counting_ = std::make_shared<CountingOutput>();
      serializer_.emplace(counting_, ' ');
    }
    return *serializer_;
  }

  std::shared_ptr<CountingOutput> counting_;
  std::optional<nlohmann::detail::serializer<nlohmann::json>> serializer_;
  std::size_t size_ = 0;
};

#if defined(__SSE2__)
// Sixteen bytes at a time: the strings that cost are tools' outputs of tens
// of kilobytes, carried again in every later request of a turn.
constexpr std::size_t kLanes = 16;

__m128i load_lanes(const char* at) {
  __m128i lanes;
  std::memcpy(&lanes, at, sizeof lanes);
  return lanes;
}

// 0xFF in each lane below 0x20.
__m128i control_lanes(__m128i bytes) { return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes); }

__m128i quote_lanes(__m128i bytes) {
  return _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
}
#endif

std::size_t scalar_escape_extra(std::string_view text) {
  std::size_t extra = 0;
  for (const char c : text) extra += kEscapeExtra[static_cast<unsigned char>(c)];
  return extra;
}

}  // namespace

std::size_t json_escape_extra(std::string_view text) {
  std::size_t extra = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  __m128i sums = _mm_setzero_si128();
  for (; at + kLanes <= text.size(); at += kLanes) {
    const __m128i bytes = load_lanes(text.data() + at);
    // Five for a control byte, less four for the ones with a short escape
    // (backspace, tab, newline, form feed, carriage return: 8 to 13 but 11),
    // one for a quote or a backslash.
    const __m128i from_backspace = _mm_sub_epi8(bytes, _mm_set1_epi8('\b'));
    const __m128i backspace_to_return =
        _mm_cmpeq_epi8(_mm_min_epu8(from_backspace, _mm_set1_epi8('\r' - '\b')), from_backspace);
    const __m128i shortened = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0B)), backspace_to_return);
    const __m128i controls = _mm_sub_epi8(_mm_and_si128(control_lanes(bytes), _mm_set1_epi8(5)),
                                          _mm_and_si128(shortened, _mm_set1_epi8(4)));
    const __m128i lane_extra = _mm_add_epi8(controls, _mm_and_si128(quote_lanes(bytes), _mm_set1_epi8(1)));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(lane_extra, _mm_setzero_si128()));
  }
  extra = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
          static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  return extra + scalar_escape_extra(text.substr(at));
}

std::size_t next_json_escape(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
  for (; from + kLanes <= text.size(); from += kLanes) {
    const __m128i bytes = load_lanes(text.data() + from);
    const int found = _mm_movemask_epi8(_mm_or_si128(control_lanes(bytes), quote_lanes(bytes)));
    if (found != 0) return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#endif
  for (; from < text.size(); ++from) {
    if (kEscapeExtra[static_cast<unsigned char>(text[from])] != 0) return from;
  }
  return text.size();
}

std::optional<std::size_t> compact_json_size(const nlohmann::json& value) {
  SizeCounter counter;
  if (!counter.value(value)) return std::nullopt;
  return counter.size();
}

}  // namespace tarvo::common
