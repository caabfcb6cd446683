/*
 * Judges a signed request by parsing its signature fields, holding them to a fixed policy and
 * verifying the Ed25519 signature over text rebuilt from the request. FieldParser turns a header
 * value into a dictionary of members, which the check functions compare with the required
 * components, parameters and body digest. The same parsed input is then serialised again as the
 * last line of the signature base, so parsing and serialising have to agree. Nothing is shared
 * between calls, and the first rule that fails supplies the reason returned.
 */
#include "tests/support/message_signature_check.hpp"

#include "tests/support/test_crypto.hpp"

#include <tl/expected.hpp>

#include <array>
#include <map>

namespace tarvo::testing {
namespace {

constexpr std::string_view kEmptyablePurposeHeader = "x-tarvo-purpose";

// --- Structured field values (RFC 8941), the part signatures use ----------

struct BareItem {
  // The defaults spell a bare "true", which is what a key without "=" means. parse_parameters
  // relies on this by storing an untouched BareItem for such a key.
  enum class Kind { kInteger, kString, kToken, kBytes, kBoolean } kind = Kind::kBoolean;
  std::int64_t integer = 0;
  std::string text;  // string, token, or the decoded bytes
  bool boolean = true;
};

// Parameters stay in a vector in the order they arrived, because serialize_params writes them back
// in that order and the signature covers the result.
struct Parameter {
  std::string key;
  BareItem value;
};

struct Item {
  BareItem value;
  std::vector<Parameter> params;
};

// is_inner_list decides which of item and items holds the content. For an inner list, params
// belongs to the list as a whole, while a single item keeps its parameters in item.params.
struct Member {
  bool is_inner_list = false;
  Item item;                // when not an inner list
  std::vector<Item> items;  // when an inner list
  std::vector<Parameter> params;
};

// Reads the text from left to right with one cursor, pos_, which each successful parse method
// leaves just after what it took. There is no backtracking: a failure below makes dictionary()
// give up on the whole field. Only a view is held, so the text must outlive the parser.
class FieldParser {
 public:
  explicit FieldParser(std::string_view text) : text_(text) {}

  // RFC 8941 section 4.2: the whole field value as a dictionary; a later
  // member of the same name replaces an earlier one.
  std::optional<std::map<std::string, Member>> dictionary() {
    std::map<std::string, Member> out;
    skip_spaces();
    while (!at_end()) {
      auto key = parse_key();
      if (!key) return std::nullopt;
      Member member;
      if (consume('=')) {
        if (peek() == '(') {
          member.is_inner_list = true;
          if (!parse_inner_list(member)) return std::nullopt;
        } else {
          auto item = parse_item();
          if (!item) return std::nullopt;
          member.item = std::move(*item);
        }
      } else {
        // A key without "=" has the value true, already the default of member.item, and may still
        // carry parameters, as in "a;b=1".
        auto params = parse_parameters();
        if (!params) return std::nullopt;
        member.item.params = std::move(*params);
      }
      out[*key] = std::move(member);
      skip_ows();
      if (at_end()) return out;
      // After a member only the end or a comma may follow: "a=1, b=2" passes, "a=1 b=2" does not.
      if (!consume(',')) return std::nullopt;
      skip_ows();
      if (at_end()) return std::nullopt;  // a trailing comma
    }
    // Reached only when the field is empty or all spaces, which is an empty dictionary and not an
    // error.
    return out;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // NUL at the end matches none of the character classes below, so callers can test the next
  // character without a bounds check of their own.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool consume(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  void skip_spaces() {
    while (!at_end() && text_[pos_] == ' ') ++pos_;
  }
  void skip_ows() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  static bool is_lcalpha(char c) { return c >= 'a' && c <= 'z'; }
  static bool is_alpha(char c) { return is_lcalpha(c) || (c >= 'A' && c <= 'Z'); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_tchar(char c) {
    return is_alpha(c) || is_digit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  }

  std::optional<std::string> parse_key() {
    if (!(is_lcalpha(peek()) || peek() == '*')) return std::nullopt;
    std::string key;
    while (!at_end()) {
      const char c = peek();
      if (!(is_lcalpha(c) || is_digit(c) || c == '_' || c == '-' || c == '.' || c == '*')) break;
      key += c;
      ++pos_;
    }
    return key;
  }

  // Each turn of the loop takes either the closing parenthesis, with the parameters of the list,
  // or one more item. Text that runs out before ")" fails.
  bool parse_inner_list(Member& member) {
    if (!consume('(')) return false;
    while (!at_end()) {
      skip_spaces();
      if (consume(')')) {
        auto params = parse_parameters();
        if (!params) return false;
        member.params = std::move(*params);
        return true;
      }
      auto item = parse_item();
      if (!item) return false;
      member.items.push_back(std::move(*item));
      // Items need a space between them, so ("a""b") is refused although each string is well
      // formed.
      if (peek() != ' ' && peek() != ')') return false;
    }
    return false;
  }

  std::optional<Item> parse_item() {
    auto value = parse_bare_item();
    if (!value) return std::nullopt;
    auto params = parse_parameters();
    if (!params) return std::nullopt;
    return Item{std::move(*value), std::move(*params)};
  }

  // Also succeeds when there is no ";" at all, giving an empty vector, so callers need not look
  // ahead for parameters.
  std::optional<std::vector<Parameter>> parse_parameters() {
    std::vector<Parameter> params;
    while (consume(';')) {
      skip_spaces();
      auto key = parse_key();
      if (!key) return std::nullopt;
      BareItem value;
      if (consume('=')) {
        auto parsed = parse_bare_item();
        if (!parsed) return std::nullopt;
        value = std::move(*parsed);
      }
      params.push_back({std::move(*key), std::move(value)});
    }
    return params;
  }

  // The first character alone settles the type, and the method chosen starts at that same
  // character.
  std::optional<BareItem> parse_bare_item() {
    const char c = peek();
    if (c == '-' || is_digit(c)) return parse_integer();
    if (c == '"') return parse_string();
    if (c == ':') return parse_bytes();
    if (c == '?') return parse_boolean();
    if (is_alpha(c) || c == '*') return parse_token();
    return std::nullopt;
  }

  std::optional<BareItem> parse_integer() {
    const bool negative = consume('-');
    std::int64_t value = 0;
    int digits = 0;
    while (is_digit(peek())) {
      // Fifteen digits is the limit of RFC 8941. It also keeps the arithmetic on value, and the
      // later expires minus created, well inside 64 bits.
      if (++digits > 15) return std::nullopt;
      value = value * 10 + (peek() - '0');
      ++pos_;
    }
    // Decimals never appear in a signature's fields; refuse rather than guess.
    if (digits == 0 || peek() == '.') return std::nullopt;
    BareItem item;
    item.kind = BareItem::Kind::kInteger;
    item.integer = negative ? -value : value;
    return item;
  }

  // Printable ASCII only. Bytes above 0x7e are refused whether char is signed or not: a signed one
  // is negative and falls under the first comparison. A backslash may precede only a quote or
  // another backslash, and text without a closing quote fails.
  std::optional<BareItem> parse_string() {
    consume('"');
    BareItem item;
    item.kind = BareItem::Kind::kString;
    while (!at_end()) {
      char c = text_[pos_++];
      if (c == '"') return item;
      if (c == '\\') {
        if (at_end()) return std::nullopt;
        c = text_[pos_++];
        if (c != '"' && c != '\\') return std::nullopt;
      } else if (c < 0x20 || c > 0x7e) {
        return std::nullopt;
      }
      item.text += c;
    }
    return std::nullopt;
  }

  std::optional<BareItem> parse_bytes() {
    consume(':');
    // Base64 has no colon in its alphabet, so the next one must close the value. Only the text
    // between the two colons is decoded.
    const auto end = text_.find(':', pos_);
    if (end == std::string_view::npos) return std::nullopt;
    auto decoded = base64_decode(text_.substr(pos_, end - pos_));
    if (!decoded) return std::nullopt;
    pos_ = end + 1;
    BareItem item;
    item.kind = BareItem::Kind::kBytes;
    item.text = std::move(*decoded);
    return item;
  }

  std::optional<BareItem> parse_boolean() {
    consume('?');
    BareItem item;
    item.kind = BareItem::Kind::kBoolean;
    if (consume('1')) return item;
    if (consume('0')) {
      item.boolean = false;
      return item;
    }
    return std::nullopt;
  }

  // parse_bare_item has already checked the first character, so the loop takes at least that one
  // and the token is never empty.
  std::optional<BareItem> parse_token() {
    BareItem item;
    item.kind = BareItem::Kind::kToken;
    while (!at_end() && (is_tchar(peek()) || peek() == ':' || peek() == '/')) item.text += text_[pos_++];
    return item;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Writes the canonical form, which can differ from what was sent: an integer sent as 007 comes out
// as 7. A signer that signed the other spelling would not verify.
std::string serialize_bare(const BareItem& item) {
  switch (item.kind) {
    case BareItem::Kind::kInteger:
      return std::to_string(item.integer);
    case BareItem::Kind::kString: {
      std::string out = "\"";
      for (char c : item.text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\"";
    }
    case BareItem::Kind::kToken:
      return item.text;
    case BareItem::Kind::kBytes:
      return ":" + base64_encode(item.text) + ":";
    case BareItem::Kind::kBoolean:
      return item.boolean ? "?1" : "?0";
  }
  return {};
}

// A true value is written as the key alone, so ";a=?1" and ";a" both give ";a", while false gives
// ";a=?0".
std::string serialize_params(const std::vector<Parameter>& params) {
  std::string out;
  for (const auto& param : params) {
    out += ";" + param.key;
    const bool bare_true = param.value.kind == BareItem::Kind::kBoolean && param.value.boolean;
    if (!bare_true) out += "=" + serialize_bare(param.value);
  }
  return out;
}

// RFC 9421 section 2.3: the signature parameters are the inner list as
// serialised by RFC 8941, not the bytes the client happened to send.
std::string serialize_inner_list(const Member& member) {
  // Exactly one space goes between items however many were sent, giving for example ("@method"
  // "@path");created=1.
  std::string out = "(";
  for (std::size_t i = 0; i < member.items.size(); ++i) {
    if (i > 0) out += " ";
    out += serialize_bare(member.items[i].value) + serialize_params(member.items[i].params);
  }
  return out + ")" + serialize_params(member.params);
}

// --- The backend's policy --------------------------------------------------

constexpr std::string_view kLabel = "tarvo";
// check_components compares by position, so the order here is part of the policy as much as the
// names are.
constexpr std::array<std::string_view, 7> kCoveredComponents = {
    "@method", "@path", "content-type", "content-digest", "idempotency-key",
    "x-tarvo-purpose", "authorization"};

using Check = tl::expected<void, std::string>;

// The result converts to any tl::expected with a string error, so functions with different value
// types can all return it.
tl::unexpected<std::string> refuse(std::string why) { return tl::unexpected(std::move(why)); }

// RFC 9421 section 2.1: every field line of the name, each trimmed, joined
// with ", ".
std::optional<std::string> field_value(const HeaderList& headers, std::string_view name) {
  // Empty optional means that no line has this name; a line with a blank value gives an empty
  // string instead. signature_base depends on the difference.
  std::optional<std::string> out;
  for (const auto& [key, value] : headers) {
    if (key != name) continue;
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    // For an all-blank value both searches give npos, so it is handled before last - first + 1 is
    // computed.
    const std::string trimmed =
        first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    out = out ? *out + ", " + trimmed : trimmed;
  }
  return out;
}

// A header present but empty passes here with an empty map, and the caller then reports the member
// it misses.
tl::expected<std::map<std::string, Member>, std::string> dictionary_field(
    const HeaderList& headers, std::string_view name) {
  const auto value = field_value(headers, name);
  if (!value) return refuse(std::string(name) + " is missing");
  auto parsed = FieldParser(*value).dictionary();
  if (!parsed) return refuse(std::string(name) + " is not a structured dictionary");
  return std::move(*parsed);
}

// With a repeated key the last value wins, and null means the key is absent. The pointer refers
// into params and is good only while that vector is unchanged.
const BareItem* find_param(const std::vector<Parameter>& params, std::string_view key) {
  const BareItem* found = nullptr;
  for (const auto& param : params) {
    if (param.key == key) found = &param.value;
  }
  return found;
}

Check check_components(const Member& input) {
  // The size is compared first, and as_expected guards the loop, so kCoveredComponents[i] stays in
  // range for a list of another length.
  bool as_expected = input.items.size() == kCoveredComponents.size();
  for (std::size_t i = 0; as_expected && i < input.items.size(); ++i) {
    const auto& item = input.items[i];
    // A component with parameters of its own is refused, which lets signature_base write each name
    // without any.
    as_expected = item.value.kind == BareItem::Kind::kString && item.params.empty() &&
                  item.value.text == kCoveredComponents[i];
  }
  if (!as_expected) return refuse("covered components are not the required ones");
  return {};
}

// The kind must match as well as the text: keyid=tarvo-session without quotes is a token and is
// refused.
Check check_string_param(const Member& input, std::string_view key, std::string_view expected) {
  const BareItem* value = find_param(input.params, key);
  if (value == nullptr || value->kind != BareItem::Kind::kString || value->text != expected) {
    return refuse(std::string(key) + " is not \"" + std::string(expected) + "\"");
  }
  return {};
}

// Unknown parameters are refused before the known ones are examined. The five known ones are all
// required: three have fixed values and two are times tied to each other and to now.
Check check_params(const Member& input, std::int64_t now) {
  for (const auto& param : input.params) {
    if (param.key != "created" && param.key != "expires" && param.key != "keyid" &&
        param.key != "alg" && param.key != "tag") {
      return refuse("unexpected signature parameter " + param.key);
    }
  }
  if (auto ok = check_string_param(input, "keyid", "tarvo-session"); !ok) return ok;
  if (auto ok = check_string_param(input, "alg", "ed25519"); !ok) return ok;
  if (auto ok = check_string_param(input, "tag", "tarvo-native-v1"); !ok) return ok;
  const BareItem* created = find_param(input.params, "created");
  const BareItem* expires = find_param(input.params, "expires");
  if (created == nullptr || created->kind != BareItem::Kind::kInteger || created->integer < 0) {
    return refuse("created is missing or not a time");
  }
  if (expires == nullptr || expires->kind != BareItem::Kind::kInteger) {
    return refuse("expires is missing or not a time");
  }
  // The lifetime must be exact, not merely within a limit: created=1000 needs expires=1300.
  if (expires->integer - created->integer != kSignatureLifetimeSeconds) {
    return refuse("expires is not created + 300");
  }
  // Both ends are inclusive. With created=1000 and expires=1300, the request passes while now is
  // between 940 and 1300.
  if (created->integer > now + kAllowedClockSkewSeconds) return refuse("created is in the future");
  if (now > expires->integer) return refuse("the signature has expired");
  return {};
}

// The signature covers the digest header and not the body itself, so this comparison is what ties
// the body to the signature. Digests under other algorithm names are ignored, but sha-256 must be
// there.
Check check_digest(const HeaderList& headers, std::string_view body) {
  auto digest = dictionary_field(headers, "content-digest");
  if (!digest) return refuse(digest.error());
  const auto sha = digest->find("sha-256");
  if (sha == digest->end() || sha->second.is_inner_list ||
      sha->second.item.value.kind != BareItem::Kind::kBytes) {
    return refuse("content-digest has no sha-256 byte sequence");
  }
  if (sha->second.item.value.text != sha256(body)) return refuse("content-digest does not match the body");
  return {};
}

// Expects input to have passed check_components, since it reads item.value.text as a component
// name without looking at the kind or parameters.
tl::expected<std::string, std::string> signature_base(std::string_view method,
                                                      std::string_view target,
                                                      const HeaderList& headers,
                                                      const Member& input) {
  std::string base;
  for (const auto& item : input.items) {
    const std::string& name = item.value.text;
    std::string value;
    if (name == "@method") {
      value = std::string(method);
    } else if (name == "@path") {
      // The query is cut off, so "/v1/a?b=1" gives "/v1/a". Without a "?" find returns npos and
      // substr keeps the whole target.
      value = std::string(target.substr(0, target.find('?')));
      if (value.empty()) value = "/";
    } else {
      auto field = field_value(headers, name);
      // Query embeddings send the purpose header with an empty value, and the
      // HTTP library under the stand-in drops an empty header line
      // ("X-Tarvo-Purpose:") before it hands the headers over: for this one
      // header, not delivered means sent empty.
      if (!field && name == kEmptyablePurposeHeader) field = std::string();
      if (!field) return refuse("covered header " + name + " is missing");
      value = std::move(*field);
    }
    base += "\"" + name + "\": " + value + "\n";
  }
  // The parameters line comes last and has no newline after it; adding one would change the signed
  // bytes.
  base += "\"@signature-params\": " + serialize_inner_list(input);
  return base;
}

}  // namespace

std::optional<std::string> check_request_signature(std::string_view method,
                                                   std::string_view target,
                                                   const HeaderList& headers,
                                                   std::string_view body,
                                                   std::string_view public_key,
                                                   std::int64_t now) {
  // The policy on the input is checked before the signature is read, so a request with several
  // faults is refused for its components or parameters first.
  auto inputs = dictionary_field(headers, "signature-input");
  if (!inputs) return inputs.error();
  const auto input = inputs->find(std::string(kLabel));
  if (input == inputs->end() || !input->second.is_inner_list) return "no tarvo signature input";
  if (auto ok = check_components(input->second); !ok) return ok.error();
  if (auto ok = check_params(input->second, now); !ok) return ok.error();

  auto signatures = dictionary_field(headers, "signature");
  if (!signatures) return signatures.error();
  const auto signature = signatures->find(std::string(kLabel));
  // The length is tested on the decoded bytes, before ed25519_verify sees them.
  if (signature == signatures->end() || signature->second.is_inner_list ||
      signature->second.item.value.kind != BareItem::Kind::kBytes ||
      signature->second.item.value.text.size() != 64) {
    return "no 64-byte tarvo signature";
  }

  if (auto ok = check_digest(headers, body); !ok) return ok.error();

  // The base is built from the received method, target and headers, so a change to a covered value
  // after signing shows up as a failed verification.
  auto base = signature_base(method, target, headers, input->second);
  if (!base) return base.error();
  if (!ed25519_verify(public_key, *base, signature->second.item.value.text)) {
    return "the signature does not verify";
  }
  return std::nullopt;
}

}  // namespace tarvo::testing
