// Feeds arbitrary bytes to markdown_to_html as the Markdown a paste renders:
// the page is UTF-8 when the text is, the same each time, in proportion to
// what cmark-gfm alone makes of the same text in size, its time grows with
// the text as cmark-gfm's does, and no tag GitHub filters reaches it
// unescaped, whatever the text holds.

#include "common/fuzzing/processor_time.hpp"
#include "common/text/unicode.hpp"
#include "cua/service/paste/markdown_html.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using tarvo::fuzzing::processor_seconds_of;

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "not so: %s\n", what);
  std::abort();
}

// cmark-gfm alone, with the options and extensions the paste gives it.
std::string plain_html(std::string_view markdown) {
  static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)registered;
  constexpr int kOptions = CMARK_OPT_FOOTNOTES | CMARK_OPT_SMART | CMARK_OPT_UNSAFE;
  cmark_parser* parser = cmark_parser_new(kOptions);
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* root = cmark_parser_finish(parser);
  char* rendered = cmark_render_html(root, kOptions, cmark_parser_get_syntax_extensions(parser));
  std::string html = rendered != nullptr ? rendered : "";
  cmark_get_default_mem_allocator()->free(rendered);
  cmark_node_free(root);
  cmark_parser_free(parser);
  return html;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether the page opens or closes an element GitHub filters: "<" or "</",
// the name in any case, then what ends a tag's name to a browser (white
// space, "/", ">") or the end of the page.
bool holds_filtered_tag(std::string_view html) {
  static constexpr std::array<std::string_view, 9> kFiltered = {"title",   "textarea", "style",  "xmp",      "iframe",
                                                               "noembed", "noframes", "script", "plaintext"};
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    std::size_t name = at + 1;
    if (name < html.size() && html[name] == '/') ++name;
    for (const std::string_view tag : kFiltered) {
      if (html.size() - name < tag.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < tag.size() && same; ++i) same = lower(html[name + i]) == tag[i];
      if (!same) continue;
      const std::size_t after = name + tag.size();
      if (after == html.size()) return true;
      const char c = html[after];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>') return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string html = tarvo::cua::service::markdown_to_html(raw);
  if (tarvo::common::is_valid_utf8(raw)) require(tarvo::common::is_valid_utf8(html), "a UTF-8 page");
  require(tarvo::cua::service::markdown_to_html(raw) == html, "the same page twice");
  require(!holds_filtered_tag(html), "no filtered tag");
  const std::string plain = plain_html(raw);
  require(html.size() <= 4 * plain.size() + 32 * size + 4096, "a page in proportion");

  // One input in eight is repeated to 16 KiB and to four times that: the
  // time may grow four times, or as cmark-gfm's own does, not sixteen
  // (the passes rescanning the text, or joining its nodes, at every node).
  std::size_t hash = std::hash<std::string_view>{}(raw);
  if (size == 0 || hash % 8 != 0) return 0;
  std::string once;
  while (once.size() < (16u << 10)) once += raw;
  const std::string four = once + once + once + once;
  double small = 1e9;
  double large = 1e9;
  double alone = 1e9;
  for (int attempt = 0; attempt < 3; ++attempt) {
    small = std::min(small, processor_seconds_of([&] { (void)tarvo::cua::service::markdown_to_html(once); }));
    large = std::min(large, processor_seconds_of([&] { (void)tarvo::cua::service::markdown_to_html(four); }));
    alone = std::min(alone, processor_seconds_of([&] { (void)plain_html(four); }));
    if (large <= 8 * small + 10 * alone + 0.05) return 0;
  }
  std::fprintf(stderr, "%.3f s for %zu bytes, %.3f s for %zu, cmark-gfm's %.3f s\n", small, once.size(), large,
               four.size(), alone);
  require(false, "time in proportion to the text and to cmark-gfm's");
  return 0;
}
