/*
 * Answers page requests from a table of compressed files in memory. answer_request cuts the path
 * down to a key, resolve settles on a file that exists or on the entry page, and lookup expands it
 * into a new string. HTML answers also get a security policy made from the caller's policy and the
 * stored script hashes. Expanded content is not kept, so each request pays for its own
 * decompression.
 */
#include "desktop/shell/embedded_files.hpp"

#include "common/text/base64.hpp"
#include "common/logging/logging.hpp"
#include "common/crypto/sha256.hpp"
#include "desktop/startup/log_target.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tarvo::desktop {
namespace {

constexpr std::string_view kFallbackSuffixes[] = {".html", "/index.html"};

std::string_view extension_of(std::string_view key) {
  // A dot counts only after the last slash: "/assets/a.js" gives "js", but "/v1.2/readme" gives
  // nothing and is served as application/octet-stream.
  const size_t slash = key.rfind('/');
  const size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string>& script_hashes,
                                       const std::vector<std::string>* page_hashes) {
  std::string text(policy);
  // With "default-src 'self'" the result reads "default-src 'self'; script-src 'self' ..."; an
  // empty policy gets no leading separator. Browsers ignore a repeated directive, so a script-src
  // already in `policy` would disable the one added here.
  if (!text.empty()) text += "; ";
  text += "script-src 'self'";
  for (const auto& hash : script_hashes) text += " " + hash;
  if (page_hashes) {
    for (const auto& hash : *page_hashes) text += " " + hash;
  }
  return text;
}

}  // namespace

std::string script_hash_source(std::string_view script) {
  return "'sha256-" + common::base64_encode(common::sha256(script)) + "'";
}

std::string_view mime_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr std::array<Type, 6> kTypes{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
  }};
  const std::string_view extension = extension_of(key);
  for (const auto& type : kTypes) {
    if (type.extension == extension) return type.mime;
  }
  return "application/octet-stream";
}

EmbeddedFiles::EmbeddedFiles(std::span<const embedded_data::RawFile> files, std::vector<std::string> script_hashes,
                             PageHashes page_hashes)
    : script_hashes_(std::move(script_hashes)), page_hashes_(std::move(page_hashes)) {
  files_.reserve(files.size());
  // The map's keys and pointers refer into `files` and copy none of it. If a key occurs twice, the
  // first entry stays.
  for (const auto& file : files) files_.emplace(file.key, &file);
}

std::optional<std::string> EmbeddedFiles::lookup(std::string_view key) const {
  const auto found = files_.find(key);
  if (found == files_.end()) return std::nullopt;
  const embedded_data::RawFile& file = *found->second;
  // The recorded size bounds the expansion: the decoder fails rather than
  // write past it, and a shorter result is refused as well.
  std::string content(file.expanded_size, '\0');
  // Goes in as the room available and comes back as the number of bytes written, which is how a
  // short result is noticed.
  size_t expanded = content.size();
  const auto result = BrotliDecoderDecompress(file.compressed_size, file.compressed, &expanded,
                                              reinterpret_cast<uint8_t*>(content.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || expanded != file.expanded_size) {
    common::logger(kLogTarget)->error("embedded file does not expand to its recorded size key={}", key);
    return std::nullopt;
  }
  return content;
}

// Returns a view of the table's own key or of kEntryPage, never of `candidate`, which is gone
// after its loop pass. "/settings" tries "/settings.html", then "/settings/index.html", then falls
// to "/index.html"; "/" gets there the same way.
std::string_view EmbeddedFiles::resolve(std::string_view key) const {
  const auto log = common::logger(kLogTarget);
  if (const auto found = files_.find(key); found != files_.end()) return found->first;
  for (const auto suffix : kFallbackSuffixes) {
    const std::string candidate = std::string(key) + std::string(suffix);
    log->debug("embedded file not found, trying the next path requested={} next={}", key, candidate);
    if (const auto found = files_.find(candidate); found != files_.end()) return found->first;
  }
  log->debug("embedded file not found, trying the next path requested={} next={}", key, kEntryPage);
  return kEntryPage;
}

platform::WebResponse EmbeddedFiles::answer_request(std::string_view path, std::string_view policy) const {
  // The query belongs to the page ("window=spotlight"), never to the key.
  const std::string_view key = path.substr(0, path.find_first_of("?#"));
  const std::string_view served = resolve(key);
  auto content = lookup(served);
  // Only a table without an entry page has nothing to answer with; a file
  // that does not expand is a broken build.
  if (!content) return platform::WebResponse{.status = files_.contains(served) ? 500 : 404, .mime = "text/plain"};

  // The type follows the file served, not the path asked for: "/settings" answered by the entry
  // page must be text/html to be shown as a page.
  platform::WebResponse response{.status = 200, .mime = std::string(mime_type_for(served))};
  if (response.mime == "text/html") {
    const auto page = page_hashes_.find(served);
    // A page without an entry in page_hashes_ still gets the policy, with just the shared script
    // hashes.
    response.headers.emplace_back(
        std::string(kContentSecurityPolicyHeader),
        policy_with_script_sources(policy, script_hashes_, page == page_hashes_.end() ? nullptr : &page->second));
  }
  response.body = std::move(*content);
  return response;
}

}  // namespace tarvo::desktop
