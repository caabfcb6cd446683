/*
 * Turns the host text of a URL into its serialised form or an error message. Control starts in
 * parse_host, which sends bracketed text to the IPv6 parser and serialiser, only checks and
 * escapes an opaque host, and takes other text through percent-decoding, lower-casing or IDNA
 * conversion, the forbidden-byte check and, when the last label is numeric, the IPv4 parser. The
 * order matters, since each step judges the output of the one before. The one state kept between
 * calls is the ICU handle.
 */
#include "common/url/url_host.hpp"

#include "common/url/url_encoding.hpp"

#include <unicode/uidna.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::common::url_detail {
namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

using Failure = tl::unexpected<std::string>;
Failure fail(std::string_view text) { return Failure(std::string(text)); }

// '%' is left out here so that an opaque host keeps the escapes it came with; the domain check
// adds it, because domains are checked after decoding.
bool is_forbidden_host_byte(uint8_t c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(uint8_t c) {
  return is_forbidden_host_byte(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// The result has at least one part, empty for empty text, so callers may use back() unchecked.
// "a." gives "a" and "", which is how a trailing dot shows.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 host: decimal, "0x" hexadecimal or "0"-led octal.
// Values beyond 32 bits saturate; they are refused by the caller anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < static_cast<int>(radix)) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Stopping the growth past 2^40 keeps the 64-bit value from wrapping round to a small number
    // that would pass the range checks.
    value = value > (uint64_t{1} << 40) ? value : value * radix + static_cast<unsigned>(digit);
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone settle it even when they form no valid number: "a.08" fails as octal, yet must
  // reach parse_ipv4 and be refused there rather than pass as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

tl::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(kInvalidIpv4);
    numbers.push_back(*number);
  }
  // Only the last number may exceed a byte; a bigger one earlier would spill into its neighbour's
  // bits in the sum below.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kInvalidIpv4);
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) +
         "." + std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

tl::expected<std::array<uint16_t, 8>, std::string> parse_ipv6_pieces(std::string_view input) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Reading past the end yields -1, which is in no character class, so the look-ahead below needs
  // no bounds checks.
  auto c = [&](size_t at) -> int {
    return at < input.size() ? static_cast<uint8_t>(input[at]) : -1;
  };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return fail(kInvalidIpv6);
    p += 2;
    // The "::" takes one zero piece itself, and `compress` remembers the index after it, from
    // which later pieces are moved to the end.
    compress = ++piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return fail(kInvalidIpv6);
    if (c(p) == ':') {
      if (compress) return fail(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(c(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(c(p)));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0 || piece > 6) return fail(kInvalidIpv6);
      // The digits just read as hexadecimal were the first decimal number, so go back and read
      // them again.
      p -= length;
      int numbers_seen = 0;
      while (c(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c(p) != '.' || numbers_seen >= 4) return fail(kInvalidIpv6);
          ++p;
        }
        if (!is_digit(c(p))) return fail(kInvalidIpv6);
        while (is_digit(c(p))) {
          const unsigned number = static_cast<unsigned>(c(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail(kInvalidIpv6);
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail(kInvalidIpv6);
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      break;
    }
    if (c(p) == ':') {
      ++p;
      if (c(p) == -1) return fail(kInvalidIpv6);
    } else if (c(p) != -1) {
      return fail(kInvalidIpv6);
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last first. "1::2" has its 2 at index 2, with
    // `compress` 2 and `piece` 3, so one swap takes it to index 7 and leaves zeros between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kInvalidIpv6);
  }
  return address;
}

// Lower-case hexadecimal pieces; the first longest run of two or more zero
// pieces becomes "::".
std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // A start of 8 matches no index, so without a run nothing is shortened. A length of 1 makes a
  // lone zero too short, and the strict comparison below keeps the first of equal runs.
  size_t best_start = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    unsigned value = address[i];
    do {
      piece.insert(piece.begin(), kDigits[value % 16]);
      value /= 16;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ":";
  }
  out += "]";
  return out;
}

struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 processing as the URL Standard sets it up: non-transitional,
// hyphen and DNS-length checks off, bidi and joiner checks on.
tl::expected<std::string, std::string> unicode_domain_to_ascii(const std::string& domain) {
  // Opened once and shared by later calls; if opening fails, the null handle stays and every name
  // that needs IDNA is refused.
  static const std::unique_ptr<UIDNA, IdnaDeleter> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return std::unique_ptr<UIDNA, IdnaDeleter>(U_SUCCESS(status) ? made : nullptr);
  }();
  if (!idna) return fail(kInvalidIdn);
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt has room.
      out.assign(static_cast<size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return fail(kInvalidIdn);
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return fail(kInvalidIdn);
}

bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  }
  for (std::string_view label : split_dots(domain)) {
    // Labels already in Punycode go through ICU too, which checks them; other ASCII names are only
    // lower-cased.
    if (label.size() >= 4 && lower(label.substr(0, 4)) == "xn--") return true;
  }
  return false;
}

}  // namespace

tl::expected<std::string, std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(kInvalidIpv6);
    auto pieces = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return tl::unexpected(std::move(pieces).error());
    return serialize_ipv6(*pieces);
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_byte(static_cast<uint8_t>(c))) return fail(kInvalidDomainCharacter);
    }
    return encode(input, in_c0_control_set);
  }
  // Decoding comes first so that the checks see the real bytes: "%2F" is refused as "/", and
  // "%3127.1" becomes 127.0.0.1.
  const std::string domain = percent_decode(input);
  std::string ascii;
  if (needs_idna(domain)) {
    auto converted = unicode_domain_to_ascii(domain);
    if (!converted) return converted;
    ascii = std::move(*converted);
  } else {
    ascii = lower(domain);
  }
  if (ascii.empty()) return fail(kInvalidIdn);
  // This has to follow the conversion, because IDNA mapping can itself produce ASCII characters: a
  // full-width "/" maps to the plain one.
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<uint8_t>(c))) return fail(kInvalidDomainCharacter);
  }
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

}  // namespace tarvo::common::url_detail
