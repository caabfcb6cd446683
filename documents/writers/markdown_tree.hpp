#pragma once

// The one Markdown reading every writer shares: cmark-gfm with pipe tables,
// then `<br>` taken as a line break and any "tag" that names no HTML element
// ("Dear <Customer Name>") taken as the writer's own text, so a Word
// document and an HTML page show the same words.

#include <cmark-gfm.h>

#include <memory>
#include <string_view>

namespace tarvo::documents {

struct MarkdownParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct MarkdownNodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

// The parser owns the extensions the renderers need; the tree is the
// document.
struct MarkdownTree {
  std::unique_ptr<cmark_parser, MarkdownParserDeleter> parser;
  std::unique_ptr<cmark_node, MarkdownNodeDeleter> root;
};

// `options` are cmark's parse options; the page writer adds footnotes,
// which a page links to its notes and the other writers show as written.
MarkdownTree parse_markdown(std::string_view markdown, int options = CMARK_OPT_DEFAULT);

// Whether raw HTML (inline or a block) opens or closes an element of HTML,
// a comment or a declaration; anything else is text that looked like a tag.
bool is_html_markup(std::string_view raw);

}  // namespace tarvo::documents
