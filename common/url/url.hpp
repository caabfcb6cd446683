#pragma once

// URLs as the WHATWG URL Standard's basic URL parser reads and serialises
// them, the way browsers and the backend see the same text: the special
// schemes (http, https, ws, wss, ftp, file) are taken apart fully, other
// schemes keep an opaque host and path, or an opaque path alone
// ("mailto:x@y").
//
// What parsing normalises: scheme and domain hosts are lower-cased (non-ASCII
// domains become their "xn--" form), IPv4 hosts in any of the accepted
// spellings ("127.1", "0x7f.0.0.1") and IPv6 hosts are written canonically,
// a port equal to the scheme's default disappears, "." and ".." path
// segments are resolved, and bytes that may not appear in a component are
// percent-encoded. Existing percent escapes are kept as written ("/%76%31"
// is not "/v1"). A query or fragment that is present but empty ("?", "#")
// stays distinct from one that is absent.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvo::common {

class Url {
 public:
  // Parses an absolute URL. Failure texts: "relative URL without a base",
  // "relative URL with a cannot-be-a-base base", "empty host",
  // "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
  // "invalid domain character", "invalid international domain name".
  static tl::expected<Url, std::string> parse(std::string_view input);
  // Parses `input` relative to `base`, as a link on a page at `base`.
  static tl::expected<Url, std::string> parse(std::string_view input, const Url& base);
  tl::expected<Url, std::string> join(std::string_view input) const { return parse(input, *this); }

  // The whole URL in its serialised form.
  std::string serialize() const;

  const std::string& scheme() const { return scheme_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const;

  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  // The serialised host: a lower-case ASCII domain, dotted IPv4, "[v6]", an
  // opaque host of another scheme, or "" (a file URL without a host). No
  // value when the URL has no host part at all ("mailto:x").
  const std::optional<std::string>& host() const { return host_; }

  // The explicit port; none when absent or equal to the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  std::optional<uint16_t> port_or_known_default() const;

  // The serialised path: "/"-joined segments, or the opaque path.
  std::string path() const;
  bool has_opaque_path() const { return std::holds_alternative<std::string>(path_); }
  // The segments of a hierarchical path (empty for an opaque one).
  std::span<const std::string> path_segments() const;

  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Same scheme, host and port (default ports filled in). Only URLs of the
  // special network schemes have such an origin; any other URL is of the
  // same origin as nothing.
  bool same_origin(const Url& other) const;

  // Path editing for URLs with a hierarchical path; each returns false and
  // changes nothing when the path is opaque. A pushed segment is
  // percent-encoded so it stays one segment ("/", "?", "#" and "%" are
  // escaped); "." and "..", which would read back as steps, are refused.
  bool push_path_segment(std::string_view segment);
  bool pop_path_segment();
  // Drops a last segment that is empty, the one a trailing "/" leaves.
  bool pop_empty_path_segment();

  void clear_query() { query_.reset(); }
  // Appends "name=value" in application/x-www-form-urlencoded form, after
  // an "&" when the query already holds something.
  void append_query_pair(std::string_view name, std::string_view value);

  void clear_fragment() { fragment_.reset(); }

  // The local path a file URL names: its percent-decoded path. None for
  // other schemes, for a file URL with a host (this system has no network
  // shares to map it to), and for a path that decodes to a NUL byte.
  std::optional<std::filesystem::path> to_file_path() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::variant<std::vector<std::string>, std::string> path_;  // segments, or opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace tarvo::common
