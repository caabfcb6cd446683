/*
 * Parses URL text into components, writes them back, and edits paths and queries. Parsing strips
 * the input, then feeds it byte by byte to a state machine that gathers text in a shared buffer
 * and fills in a Url as it goes. A state that meets a byte belonging to the next state moves the
 * pointer back, so the next state reads it again. The end of the input is fed in as a value of its
 * own, which lets the last component finish. Components are stored already percent-encoded, so
 * serialising just joins them.
 */
#include "common/url/url.hpp"

#include "common/url/url_encoding.hpp"
#include "common/url/url_host.hpp"

#include <cstddef>

namespace tarvo::common {

using namespace url_detail;

namespace {

constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";

using Failure = tl::unexpected<std::string>;
Failure fail(std::string_view text) { return Failure(std::string(text)); }

// --- schemes ----------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // "file" ends here too: it is special but has no default port, and same_origin() relies on that.
  return std::nullopt;
}

// --- paths ------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view text) {
  // Accepts the "C|" spelling as well; path_step() rewrites it to "C:" when it begins a file path.
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  // The letter must end the text or be followed by a delimiter: "C:/x" and "C:?q" count, "C:x"
  // does not.
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || lower(segment) == "%2e";
}

bool is_double_dot_segment(std::string_view segment) {
  const std::string s = lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go
// everywhere.
std::string strip_input(std::string_view input) {
  auto is_c0_or_space = [](char c) { return static_cast<uint8_t>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

// The basic URL parser's state machine, one state per step of the standard.
class UrlParser {
 public:
  // `input` must already have passed through strip_input(), and `base` must outlive run(). An
  // object serves one parse, since run() moves the result out and resets no state.
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  tl::expected<Url, std::string> run();

 private:
  enum class State {
    kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority,
    kRelative, kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes,
    kAuthority, kHost, kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath,
    kQuery, kFragment,
  };
  static constexpr int kEof = -1;

  // Bytes come back as 0 to 255, so even 0xFF cannot be mistaken for kEof.
  int at(long index) const {
    return index >= 0 && static_cast<size_t>(index) < input_.size()
               ? static_cast<uint8_t>(input_[static_cast<size_t>(index)])
               : kEof;
  }
  std::string_view remaining() const {
    const size_t next = static_cast<size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view{};
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // Throws std::bad_variant_access on an opaque path; the states that call it are entered with a
  // hierarchical one.
  std::vector<std::string>& segments() { return std::get<std::vector<std::string>>(url_.path_); }
  void shorten_path();
  void copy_base_authority();

  // Each step returns an error to stop the parse.
  tl::expected<void, std::string> step(int c);
  tl::expected<void, std::string> authority_step(int c);
  tl::expected<void, std::string> host_step(int c);
  tl::expected<void, std::string> port_step(int c);
  tl::expected<void, std::string> file_host_step(int c);
  void path_step(int c);

  std::string input_;
  // Null when parsing an absolute URL; kNoScheme fails then, so the kRelative states can use it
  // unchecked.
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  // Signed, because a step that wants index 0 read again leaves -1 here for run() to advance.
  long pointer_ = 0;
  // Text of the component being read; a state that finishes with it clears it, except where
  // file_host_step() leaves a drive letter for the path.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // True between "[" and "]", where ":" belongs to an IPv6 host and starts no port.
  bool inside_brackets_ = false;
  // Set at the first ":" of the userinfo; later ones are part of the password.
  bool password_token_seen_ = false;
};

void UrlParser::shorten_path() {
  auto& path = segments();
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

void UrlParser::copy_base_authority() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.port_ = base_->port_;
}

tl::expected<Url, std::string> UrlParser::run() {
  for (;;) {
    const int c = at(pointer_);
    auto result = step(c);
    if (!result) return tl::unexpected(std::move(result).error());
    if (pointer_ >= static_cast<long>(input_.size())) break;
    ++pointer_;
  }
  return std::move(url_);
}

tl::expected<void, std::string> UrlParser::step(int c) {
  switch (state_) {
    case State::kSchemeStart:
      if (is_alpha(c)) {
        buffer_.push_back(to_lower(static_cast<char>(c)));
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        --pointer_;
      }
      return {};

    case State::kScheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(to_lower(static_cast<char>(c)));
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::kFile;
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::kPathOrAuthority;
          // Steps over the first slash, which is not stored: path() writes one before each
          // segment.
          ++pointer_;
        } else {
          // Changes the variant to its string form, which kOpaquePath needs and has_opaque_path()
          // reports.
          url_.path_ = std::string();
          state_ = State::kOpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::kNoScheme;
        // What looked like a scheme had no ":", as in "a/b"; run() advances to index 0 and the
        // whole input is read as a relative reference.
        pointer_ = -1;
      }
      return {};

    case State::kNoScheme:
      if (!base_) return fail(kRelativeWithoutBase);
      // An opaque base has no segments to resolve against, so a fragment is the one thing that can
      // change.
      if (base_->has_opaque_path() && c != '#') return fail(kRelativeWithOpaqueBase);
      if (base_->has_opaque_path()) {
        url_.scheme_ = base_->scheme_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::kFragment;
      } else {
        state_ = base_->scheme_ != "file" ? State::kRelative : State::kFile;
        --pointer_;
      }
      return {};

    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::kRelative;
        --pointer_;
      }
      return {};

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --pointer_;
      }
      return {};

    case State::kRelative:
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::kRelativeSlash;
        return {};
      }
      copy_base_authority();
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::kFragment;
      } else if (c != kEof) {
        // A new path drops the base's query and last segment: "c" against "/a/b?q" gives "/a/c".
        url_.query_.reset();
        shorten_path();
        state_ = State::kPath;
        --pointer_;
      }
      return {};

    case State::kRelativeSlash:
      // "//h2/p" replaces the authority and keeps just the base's scheme.
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        copy_base_authority();
        state_ = State::kPath;
        --pointer_;
      }
      return {};

    case State::kSpecialAuthoritySlashes:
      // A "//" is consumed whole; otherwise the byte is given back, as "http:h" may leave the
      // slashes out.
      if (c == '/' && remaining().starts_with('/')) ++pointer_;
      else --pointer_;
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      return {};

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --pointer_;
      }
      return {};

    case State::kAuthority:
      return authority_step(c);

    case State::kHost:
      return host_step(c);

    case State::kPort:
      return port_step(c);

    case State::kFile:
      url_.scheme_ = "file";
      url_.host_ = std::string();
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_ && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query_.reset();
          // A drive letter in the reference replaces the base's whole path. A bare "D:/x" never
          // arrives here, because kScheme takes "D" as a scheme; "D|/x" and "file:D:/x" do.
          if (!starts_with_windows_drive_letter(std::string_view(input_).substr(
                  static_cast<size_t>(pointer_)))) {
            shorten_path();
          } else {
            segments().clear();
          }
          state_ = State::kPath;
          --pointer_;
        }
      } else {
        state_ = State::kPath;
        --pointer_;
      }
      return {};

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          const auto& base_path = base_->path_segments();
          if (!starts_with_windows_drive_letter(
                  std::string_view(input_).substr(static_cast<size_t>(pointer_))) &&
              !base_path.empty() && is_normalized_windows_drive_letter(base_path[0])) {
            segments().push_back(base_path[0]);
          }
        }
        state_ = State::kPath;
        --pointer_;
      }
      return {};

    case State::kFileHost:
      return file_host_step(c);

    case State::kPathStart:
      if (special()) {
        state_ = State::kPath;
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        url_.query_ = std::string();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::kFragment;
      } else if (c != kEof) {
        state_ = State::kPath;
        if (c != '/') --pointer_;
      }
      return {};

    case State::kPath:
      path_step(c);
      return {};

    case State::kOpaquePath: {
      auto& path = std::get<std::string>(url_.path_);
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::kFragment;
      } else if (c == ' ') {
        const std::string_view rest = remaining();
        // Only the space right before "?" or "#" is escaped: "x:a  #f" gives "x:a %20#f".
        path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
      } else if (c != kEof) {
        append_encoded(path, static_cast<uint8_t>(c), in_c0_control_set);
      }
      return {};
    }

    case State::kQuery:
      // The text is encoded in one go at its end. query_ must already hold a string, which each
      // state that switches here sets first.
      if (c == kEof || c == '#') {
        *url_.query_ += special() ? encode(buffer_, in_special_query_set) : encode(buffer_, in_query_set);
        buffer_.clear();
        if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return {};

    case State::kFragment:
      if (c != kEof) append_encoded(*url_.fragment_, static_cast<uint8_t>(c), in_fragment_set);
      return {};
  }
  return {};
}

tl::expected<void, std::string> UrlParser::authority_step(int c) {
  if (c == '@') {
    // The earlier "@" turns out to be part of the userinfo: "a@b@h" gives the user name "a%40b"
    // and the host "h".
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                     static_cast<uint8_t>(b), in_userinfo_set);
    }
    buffer_.clear();
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    if (at_sign_seen_ && buffer_.empty()) return fail(kEmptyHost);
    pointer_ -= static_cast<long>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
  } else {
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

tl::expected<void, std::string> UrlParser::host_step(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail(kEmptyHost);
    auto host = parse_host(buffer_, !special());
    if (!host) return tl::unexpected(std::move(host).error());
    url_.host_ = std::move(*host);
    buffer_.clear();
    state_ = State::kPort;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    --pointer_;
    if (special() && buffer_.empty()) return fail(kEmptyHost);
    auto host = parse_host(buffer_, !special());
    if (!host) return tl::unexpected(std::move(host).error());
    url_.host_ = std::move(*host);
    buffer_.clear();
    state_ = State::kPathStart;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

tl::expected<void, std::string> UrlParser::port_step(int c) {
  if (is_digit(c)) {
    buffer_.push_back(static_cast<char>(c));
    return {};
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    if (!buffer_.empty()) {
      uint32_t port = 0;
      for (char d : buffer_) {
        port = port * 10 + static_cast<uint32_t>(d - '0');
        // Checking after each digit bounds the sum at 655359, so it cannot wrap however long the
        // text; leading zeros do no harm.
        if (port > 65535) return fail(kInvalidPort);
      }
      if (port == default_port(url_.scheme_)) {
        url_.port_.reset();
      } else {
        url_.port_ = static_cast<uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::kPathStart;
    --pointer_;
    return {};
  }
  return fail(kInvalidPort);
}

tl::expected<void, std::string> UrlParser::file_host_step(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the letter is the path's first segment, not a host;
      // the buffer is left for the path state to take.
      state_ = State::kPath;
    } else if (buffer_.empty()) {
      url_.host_ = std::string();
      state_ = State::kPathStart;
    } else {
      auto host = parse_host(buffer_, false);
      if (!host) return tl::unexpected(std::move(host).error());
      // "localhost" means this machine, so it becomes the empty host that to_file_path() requires.
      url_.host_ = *host == "localhost" ? std::string() : std::move(*host);
      buffer_.clear();
      state_ = State::kPathStart;
    }
  } else {
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

void UrlParser::path_step(int c) {
  const bool slash = c == '/' || (special() && c == '\\');
  if (c == kEof || slash || c == '?' || c == '#') {
    auto& path = segments();
    // A closing ".." leaves an empty segment for the trailing slash: "/a/b/.." gives "/a/", while
    // "/a/../c" gives "/c".
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!slash) path.emplace_back();
    } else if (is_single_dot_segment(buffer_) && !slash) {
      // Likewise "/a/." gives "/a/"; a "." followed by a slash adds nothing.
      path.emplace_back();
    } else if (!is_single_dot_segment(buffer_)) {
      if (url_.scheme_ == "file" && path.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      path.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') {
      url_.query_ = std::string();
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment_ = std::string();
      state_ = State::kFragment;
    }
  } else {
    // The path set leaves "%" alone, so a written "%2e" reaches the dot tests unchanged.
    append_encoded(buffer_, static_cast<uint8_t>(c), in_path_set);
  }
}

tl::expected<Url, std::string> Url::parse(std::string_view input) {
  return UrlParser(strip_input(input), nullptr).run();
}

tl::expected<Url, std::string> Url::parse(std::string_view input, const Url& base) {
  return UrlParser(strip_input(input), &base).run();
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<uint16_t> Url::port_or_known_default() const {
  return port_ ? port_ : default_port(scheme_);
}

std::string Url::path() const {
  if (const auto* opaque = std::get_if<std::string>(&path_)) return *opaque;
  std::string out;
  // The slash comes before each segment, so no segments give "" and one empty segment gives "/".
  for (const std::string& segment : std::get<std::vector<std::string>>(path_)) {
    out += '/';
    out += segment;
  }
  return out;
}

std::span<const std::string> Url::path_segments() const {
  if (const auto* segments = std::get_if<std::vector<std::string>>(&path_)) return *segments;
  return {};
}

std::string Url::serialize() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += "@";
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!has_opaque_path() && path_segments().size() > 1 && path_segments()[0].empty()) {
    // Without it "web+x:/.//p" would read back with "p" as a host.
    out += "/.";
  }
  out += path();
  // Tested for presence, not content, so an empty query still writes its "?".
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

bool Url::same_origin(const Url& other) const {
  // Rejects schemes without a default port, so two equal "file" URLs are not of one origin either.
  if (!default_port(scheme_)) return false;
  return scheme_ == other.scheme_ && host_ == other.host_ &&
         port_or_known_default() == other.port_or_known_default();
}

bool Url::push_path_segment(std::string_view segment) {
  auto* segments = std::get_if<std::vector<std::string>>(&path_);
  // "." and ".." would be read back as steps, not as a segment.
  if (!segments || segment == "." || segment == "..") return false;
  std::string encoded;
  // Escaping "%" turns a given "%2e" into "%252e", which does not read back as a dot.
  append_path_segment_encoded(encoded, segment, is_special());
  segments->push_back(std::move(encoded));
  return true;
}

bool Url::pop_path_segment() {
  auto* segments = std::get_if<std::vector<std::string>>(&path_);
  if (!segments) return false;
  if (!segments->empty()) segments->pop_back();
  return true;
}

bool Url::pop_empty_path_segment() {
  auto* segments = std::get_if<std::vector<std::string>>(&path_);
  if (!segments) return false;
  // Removes one empty segment at most: "/a//" becomes "/a/".
  if (!segments->empty() && segments->back().empty()) segments->pop_back();
  return true;
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
  auto form_encode = [](std::string& out, std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (char ch : text) {
      const auto c = static_cast<uint8_t>(ch);
      // A real "+" is escaped as "%2B", since "+" stands for a space: "a b+c" gives "a+b%2Bc".
      if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out.push_back(ch);
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
      }
    }
  };
  if (!query_) query_.emplace();
  if (!query_->empty()) query_->push_back('&');
  form_encode(*query_, name);
  query_->push_back('=');
  form_encode(*query_, value);
}

std::optional<std::filesystem::path> Url::to_file_path() const {
  if (scheme_ != "file" || !host_ || !host_->empty()) return std::nullopt;
  const std::string decoded = percent_decode(path());
  // Must follow the decoding, as "%00" becomes a NUL byte there; a path with one would be cut
  // short by system calls.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(decoded);
}

}  // namespace tarvo::common
