#pragma once

// The front end's built files as the program carries them: a read-only table
// of Brotli-compressed files by path key ("/index.html",
// "/assets/index-<hash>.js", ...), expanded only when a window asks for one.
// Every page and file of every window is answered from here; a path with no
// file gets the entry page, so a request never fails for a missing file.
//
// The table is read by all windows at once; nothing in it changes after
// construction.

#include "desktop/shell/embedded_frontend_data.hpp"
#include "platform/shell/web_shell.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvo::desktop {

inline constexpr std::string_view kEntryPage = "/index.html";
inline constexpr std::string_view kContentSecurityPolicyHeader = "Content-Security-Policy";

// The policy source expression that admits exactly this script:
// "'sha256-" + Base64 of its SHA-256 digest + "'".
std::string script_hash_source(std::string_view script);

// By the key's extension: text/html, text/javascript, text/css, font/woff2,
// font/woff, font/ttf; anything else is application/octet-stream.
std::string_view mime_type_for(std::string_view key);

// Page key -> the hash sources of the page's own inline scripts and styles.
using PageHashes = std::map<std::string, std::vector<std::string>, std::less<>>;

class EmbeddedFiles {
 public:
  // `files` must outlive the table (the program's table is static data).
  // `script_hashes` are the sources of the scripts the shell injects into
  // every page. The entry page has no inline script or style of its own.
  EmbeddedFiles(std::span<const embedded_data::RawFile> files, std::vector<std::string> script_hashes,
                PageHashes page_hashes = {{std::string(kEntryPage), {}}});

  std::size_t size() const { return files_.size(); }
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  const PageHashes& page_hashes() const { return page_hashes_; }

  // The expanded content of the file with exactly this key; nothing when
  // there is no such file or its content does not expand to the recorded
  // size.
  std::optional<std::string> lookup(std::string_view key) const;

  // Answers a window's request for `path` (a query or fragment is cut off
  // first): the file, else the path with ".html", else the path with
  // "/index.html", else the entry page. An HTML answer carries `policy` with
  // a "script-src 'self'" directive appended that lists the script hashes
  // and the page's own hashes, since the configured policy has no script
  // directive of its own.
  platform::WebResponse answer_request(std::string_view path, std::string_view policy) const;

 private:
  // The key of the file that answers `key`, following the fallbacks.
  std::string_view resolve(std::string_view key) const;

  std::unordered_map<std::string_view, const embedded_data::RawFile*> files_{};
  std::vector<std::string> script_hashes_{};
  PageHashes page_hashes_{};
};

}  // namespace tarvo::desktop
