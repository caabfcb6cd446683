/*
 * Turns the content of a paste request into an ordered list of clipboard items. pasteboard_items
 * picks the branch by format word; the HTML and Markdown branches go through
 * build_clipboard_html_document, which parses, replaces the charset declarations and serializes
 * again. The plain text beside HTML comes from html_plain_text, which parses the original content
 * separately, so the edits to one tree never show in the other.
 */
#include "cua/service/paste/pasteboard.hpp"

#include "cua/service/paste/html_document.hpp"

#include "cua/service/paste/markdown_html.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace tarvo::cua::service {
namespace {

// Compared with the node name as it stands. Elements outside this list, such as table rows, add no
// line feed.
constexpr std::array<std::string_view, 10> kLineBreakingElements = {
    "br", "p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6"};

// Recognises both forms, a charset attribute and an http-equiv of content-type. The latter is
// compared in ASCII lower case, so "Content-Type" matches too.
bool is_charset_declaration(const HtmlNode& meta) {
  if (meta.attribute("charset") != nullptr) return true;
  const char* equiv = meta.attribute("http-equiv");
  if (equiv == nullptr) return false;
  std::string lowered(equiv);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered == "content-type";
}

}  // namespace

tl::expected<std::string, std::string> build_clipboard_html_document(std::string_view html) {
  auto parsed = HtmlDocument::parse(html);
  if (!parsed) return tl::unexpected(parsed.error());
  HtmlDocument& document = *parsed;
  // Detached nodes are kept until the end: one found inside another stays
  // valid after its ancestor is taken out.
  std::vector<std::unique_ptr<HtmlNode>> removed;
  for (HtmlNode* meta : document.elements_named("meta")) {
    if (is_charset_declaration(*meta)) removed.push_back(detach(*meta));
  }
  // The new element is parsed in a small document of its own and detached, which gives a node that
  // the target head can own.
  auto declaration = HtmlDocument::parse(R"(<meta charset="utf-8">)");
  std::unique_ptr<HtmlNode> charset = detach(*declaration->first_element("meta"));
  // Placed first so that a reader learns the encoding before it meets a title or other text in the
  // head.
  if (HtmlNode* head = document.first_element("head"); head != nullptr) prepend_child(*head, std::move(charset));
  return document.serialize();
}

tl::expected<std::string, std::string> html_plain_text(std::string_view html) {
  auto parsed = HtmlDocument::parse(html);
  if (!parsed) return tl::unexpected(parsed.error());
  HtmlDocument& document = *parsed;
  std::vector<std::unique_ptr<HtmlNode>> removed;
  // Script and style go first, because their contents are text nodes too and the second walk would
  // otherwise copy them into the result.
  for (HtmlNode* node : descendants(document.root())) {
    if (node->kind == HtmlNode::Kind::kElement && (node->name == "script" || node->name == "style")) {
      removed.push_back(detach(*node));
    }
  }
  std::string text;
  for (HtmlNode* node : descendants(document.root())) {
    if (node->kind == HtmlNode::Kind::kElement &&
        std::find(kLineBreakingElements.begin(), kLineBreakingElements.end(), node->name) != kLineBreakingElements.end()) {
      // The feed comes before the element's text and nothing is added at its end:
      // "<p>a</p><p>b<br>c</p>" gives a feed, a, a feed, b, a feed, c. A leading feed is therefore
      // normal.
      text += '\n';
    } else if (node->kind == HtmlNode::Kind::kText) {
      text += node->text;
    }
  }
  return text;
}

tl::expected<std::vector<PasteboardItem>, std::string> pasteboard_items(std::string_view content,
                                                                        std::string_view format) {
  const std::string text(content);
  if (format == "text") return std::vector<PasteboardItem>{{std::string(kPlainTextType), text}};
  if (format == "html") {
    auto document = build_clipboard_html_document(content);
    if (!document) return tl::unexpected(document.error());
    auto plain = html_plain_text(content);
    if (!plain) return tl::unexpected(plain.error());
    return std::vector<PasteboardItem>{{std::string(kHtmlType), std::move(*document)},
                                       {std::string(kPlainTextType), std::move(*plain)}};
  }
  // Plain text is the Markdown source, so "# Hi" reaches a plain field with its hash sign, while
  // the HTML item holds the rendered heading.
  if (format == "markdown" || format == "md") {
    auto document = build_clipboard_html_document(markdown_to_html(content));
    if (!document) return tl::unexpected(document.error());
    return std::vector<PasteboardItem>{{std::string(kHtmlType), std::move(*document)},
                                       {std::string(kMarkdownType), text},
                                       {std::string(kPlainTextType), text}};
  }
  return tl::unexpected(std::string(kPasteFormatError));
}

}  // namespace tarvo::cua::service
