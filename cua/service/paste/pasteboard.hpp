#pragma once

// What a paste request's content becomes before it reaches the clipboard:
// an ordered list of typed items, chosen by the request's format word. HTML
// travels as a standalone UTF-8 document with a plain-text rendering beside
// it; Markdown as its rendered HTML, its own source and that source again as
// plain text.

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::cua::service {

inline constexpr std::string_view kPlainTextType = "public.utf8-plain-text";
inline constexpr std::string_view kHtmlType = "public.html";
inline constexpr std::string_view kMarkdownType = "net.daringfireball.markdown";

inline constexpr std::string_view kPasteFormatError = "paste format must be text, html, or markdown";

struct PasteboardItem {
  std::string type;
  std::string data;

  bool operator==(const PasteboardItem&) const = default;
};

// The items for `content` by the format word "text", "html", "markdown" or
// "md" (compared byte for byte); any other word is refused, and so is HTML
// beyond the parse bounds of html_document.hpp.
tl::expected<std::vector<PasteboardItem>, std::string> pasteboard_items(std::string_view content,
                                                                        std::string_view format);

// The document as a whole, with exactly one charset declaration,
// <meta charset="utf-8">, first in its head.
tl::expected<std::string, std::string> build_clipboard_html_document(std::string_view html);

// The document's text nodes in order, script and style left out, with a
// line feed before each line-breaking element.
tl::expected<std::string, std::string> html_plain_text(std::string_view html);

}  // namespace tarvo::cua::service
