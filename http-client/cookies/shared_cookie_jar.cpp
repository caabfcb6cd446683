/*
 * Wraps the cookie jar in two filters, one on the site and one on the cookie name, and applies
 * both when storing and when reading. A read renders the jar's header, splits it again to keep the
 * allowed pairs, and refuses the result if it holds control characters. The variant with extras
 * delegates to such a jar and appends its fixed pairs, which skip the name filter but not the site
 * and character checks. The first-party hosts come from a list fixed at build time.
 */
#include "http-client/cookies/shared_cookie_jar.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <array>

#ifndef TARVO_FIRST_PARTY_HOSTS
#define TARVO_FIRST_PARTY_HOSTS ""
#endif

namespace tarvo::http_client {
namespace {

constexpr std::array<std::string_view, 10> kAllowedCookieNames = {
    "__cf_bm",  "__cflb",     "__cfseq",    "__oailb",      "_cfuvid",
    "__cfruid", "cf_use_ob", "cf_ob_info", "cf_clearance", "__cfwaitingroom"};
constexpr std::string_view kChallengeCookiePrefix = "cf_chl_";

// Needs at least one character before the dot: "a.example.com" passes, "example.com" and
// ".example.com" do not. Without the test for an empty name, an unset host would match every host
// that ends in a dot.
bool ends_with_subdomain_of(std::string_view host, std::string_view name) {
  return !name.empty() && host.size() > name.size() + 1 && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

// Tab or a visible character from space to "~", an "=", and an allowed name before it.
bool passes_store_filter(std::string_view value) {
  if (!common::is_plain_header_text(value)) return false;
  const std::size_t equals = value.find('=');
  return equals != std::string_view::npos && is_allowed_cookie_name(common::trim_white_space_view(value.substr(0, equals)));
}

bool header_safe(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes above 127 would be negative and fail the "< 32" test; the cast
    // lets them through. CR and LF are refused, as they would end the header line early.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && c != '\t') || byte == 127) return false;
  }
  return true;
}

// The jar's name=value pairs whose names are allowed, joined with "; ".
std::string allowed_pairs(std::string_view rendered) {
  std::string out;
  while (!rendered.empty()) {
    const std::size_t semicolon = rendered.find(';');
    const std::string_view pair = common::trim_white_space_view(rendered.substr(0, semicolon));
    rendered = semicolon == std::string_view::npos ? std::string_view() : rendered.substr(semicolon + 1);
    const std::size_t equals = pair.find('=');
    // "a=1; __cflb=x" comes out as "__cflb=x"; a piece without "=" is dropped too.
    if (equals == std::string_view::npos || !is_allowed_cookie_name(common::trim_white_space_view(pair.substr(0, equals)))) continue;
    if (!out.empty()) out += "; ";
    out += pair;
  }
  return out;
}

// Slots are filled by position, so "a, b" sets the main and older hosts and leaves staging empty.
// Items after the third are not read.
FirstPartyHosts parse_hosts(std::string_view list) {
  std::array<std::string, 3> names;
  for (std::string& name : names) {
    const std::size_t comma = list.find(',');
    name = std::string(common::trim_white_space_view(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return FirstPartyHosts{names[0], names[1], names[2]};
}

}  // namespace

const FirstPartyHosts& built_in_first_party_hosts() {
  // Parsed once, on the first call, and the reference stays valid afterwards.
  static const FirstPartyHosts hosts = parse_hosts(TARVO_FIRST_PARTY_HOSTS);
  return hosts;
}

// Names are compared with their case, either by prefix or as a whole.
bool is_allowed_cookie_name(std::string_view name) {
  if (name.starts_with(kChallengeCookiePrefix)) return true;
  for (const std::string_view allowed : kAllowedCookieNames) {
    if (name == allowed) return true;
  }
  return false;
}

bool is_first_party(const FirstPartyHosts& hosts, const common::Url& url) {
  if (url.scheme() != "https" || !url.host() || url.host()->empty()) return false;
  const std::string& host = *url.host();
  for (const std::string* name : {&hosts.main_host, &hosts.older_chat_host, &hosts.staging_host}) {
    if (!name->empty() && host == *name) return true;
  }
  // The older chat host is absent here, so it matches only exactly.
  return ends_with_subdomain_of(host, hosts.main_host) || ends_with_subdomain_of(host, hosts.staging_host);
}

void FilteredCookieJar::store(const std::vector<std::string>& set_cookie_values, const common::Url& url) const {
  if (!is_first_party(hosts_, url)) return;
  for (const std::string& value : set_cookie_values) {
    // Each value is judged alone; a refused one does not stop those after it.
    if (passes_store_filter(value)) jar_.store(value, url);
  }
}

std::optional<CookieHeader> FilteredCookieJar::read(const common::Url& url) const {
  if (!is_first_party(hosts_, url)) return std::nullopt;
  const auto rendered = jar_.render(url);
  if (!rendered) return std::nullopt;
  std::string value = allowed_pairs(*rendered);
  // One control character discards the whole header, not just its pair.
  if (value.empty() || !header_safe(value)) return std::nullopt;
  return CookieHeader{std::move(value), false};
}

std::shared_ptr<const FilteredCookieJar> shared_cookie_jar() {
  // Every caller gets the same jar, so a cookie stored through one client is sent by the others.
  static const auto jar = std::make_shared<const FilteredCookieJar>(built_in_first_party_hosts());
  return jar;
}

void CookieStoreWithExtras::store(const std::vector<std::string>& set_cookie_values, const common::Url& url) const {
  jar_->store(set_cookie_values, url);
}

std::optional<CookieHeader> CookieStoreWithExtras::read(const common::Url& url) const {
  // Has to be tested here as well: an empty result from the jar may mean a foreign site or merely
  // no cookies, and without this test the fixed pairs would go to any host.
  if (!is_first_party(jar_->hosts(), url)) return std::nullopt;
  // Starting from an empty header lets the extras be sent when the jar has nothing.
  CookieHeader header = jar_->read(url).value_or(CookieHeader{});
  for (const FixedCookie& extra : extras_) {
    if (!header.value.empty()) header.value += "; ";
    header.value += extra.pair;
    // One sensitive pair marks the whole header, since all pairs travel in one string.
    header.sensitive = header.sensitive || extra.sensitive;
  }
  // The jar checked only its own part, so the text is checked again with the extras in it. A bad
  // extra also costs the jar's cookies for that read.
  if (header.value.empty() || !header_safe(header.value)) return std::nullopt;
  return header;
}

}  // namespace tarvo::http_client
