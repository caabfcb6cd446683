#include "account/backend_url.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#ifndef TARVO_BACKEND_BASE_URL
#error "TARVO_BACKEND_BASE_URL must be set by the build"
#endif

namespace tarvo::account {
namespace {

// The pieces of a URL that the backend rules look at, in the normalised form
// a WHATWG URL parser gives them. Only the special schemes that carry a
// network host are taken apart; any other scheme is refused for not being
// "https" before its body matters.
struct UrlParts {
  std::string scheme;
  bool has_credentials = false;
  std::string host;  // serialised: lower-case domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;  // absent when empty or the default
  std::string path;                   // serialised, starts with "/"
  bool has_query = false;
  bool has_fragment = false;
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Leading and trailing C0 controls and spaces go, tabs and line breaks go
// everywhere, as a browser does before parsing.
std::string strip_input(std::string_view input) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// One part of a numeric host: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // Anything past 32 bits is refused later; saturate instead of wrapping.
    value = value > (std::uint64_t{1} << 40) ? value : value * radix + digit;
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_ascii_hex(c)) return false;
    }
    return true;
  }
  return false;
}

// "127.1", "0x7f.0.0.1" and "2130706433" all name 127.0.0.1.
std::optional<std::string> parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) +
         "." + std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// Compressed form: the first longest run of two or more zero pieces becomes "::".
std::optional<std::string> parse_ipv6_host(std::string_view inside_brackets) {
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET6, std::string(inside_brackets).c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    unsigned value = pieces[i];
    do {
      piece.insert(piece.begin(), kHex[value % 16]);
      value /= 16;
    } while (value != 0);
    out += piece;
    if (i != 7) out += ":";
  }
  out += "]";
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x1f || c == 0x7f) return true;
  switch (c) {
    case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> parse_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    return parse_ipv6_host(text.substr(1, text.size() - 2));
  }
  std::string domain = percent_decode(text);
  // The built-in backend host is plain ASCII; internationalised names would
  // need IDNA mapping and are refused as unparsable instead.
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80 || is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  domain = lower(domain);
  if (ends_in_a_number(domain)) return parse_ipv4_host(domain);
  return domain;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || lower(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
  const std::string s = lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Dot segments are resolved, everything else is kept as written (percent
// escapes are not decoded, so "/%76%31" stays distinct from "/v1").
std::string normalise_path(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::vector<std::string_view> in = split(path, '/');
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const bool last = i + 1 == in.size();
    if (is_double_dot(in[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(in[i])) {
      if (last) out.emplace_back();
    } else {
      out.push_back(in[i]);
    }
  }
  std::string serialised;
  for (std::string_view segment : out) {
    serialised += '/';
    serialised += segment;
  }
  return serialised;
}

std::optional<UrlParts> parse_url(std::string_view input) {
  const std::string text = strip_input(input);
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  UrlParts url;
  url.scheme = lower(std::string_view(text).substr(0, colon));
  if (!default_port(url.scheme)) return url;

  std::string_view rest = std::string_view(text).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    url.has_credentials = !userinfo.empty() && userinfo != ":";
    authority.remove_prefix(at + 1);
  }

  std::string_view host_text = authority;
  std::string_view port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(*host);

  if (!port_text.empty()) {
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!is_ascii_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (port != *default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }

  const std::size_t path_end = rest.find_first_of("?#");
  url.path = normalise_path(std::string(rest.substr(0, path_end)));
  if (path_end != std::string_view::npos) {
    url.has_query = rest[path_end] == '?';
    url.has_fragment = rest.find('#', path_end) != std::string_view::npos;
  }
  return url;
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

tl::expected<std::string, std::string> parse_backend_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return tl::unexpected(std::string(kInvalidBackendUrl));
  const UrlParts& u = *parsed;
  if (u.scheme != "https" || is_loopback_host(u.host) || u.has_credentials || u.has_query ||
      u.has_fragment || trim_trailing_slashes(u.path) != "/v1") {
    return tl::unexpected(std::string(kBackendMustBeHttps));
  }
  std::string serialised = u.scheme + "://" + u.host;
  if (u.port) serialised += ":" + std::to_string(*u.port);
  serialised += u.path;
  return std::string(trim_trailing_slashes(serialised));
}

std::string_view builtin_backend_base_url() { return TARVO_BACKEND_BASE_URL; }

tl::expected<std::string, std::string> resolve_backend_base_url() {
  return parse_backend_url(builtin_backend_base_url());
}

}  // namespace tarvo::account
