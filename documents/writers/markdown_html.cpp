// cmark-gfm renders with its safe default, which drops raw HTML; the page
// adds only a character set and the table borders a reader expects.

#include "documents/writers/markdown_html.hpp"

#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/writers/markdown_tree.hpp"

#include <cmark-gfm-extension_api.h>

#include <memory>

namespace tarvo::documents {
namespace {

constexpr std::string_view kPageStyle =
    "body{font-family:sans-serif;line-height:1.45;max-width:48em;margin:2em auto;padding:0 1em}"
    "table{border-collapse:collapse}th,td{border:1px solid #888;padding:.3em .6em}th{background:#eef1f4}"
    "pre{background:#f4f4f4;padding:.6em;overflow:auto}";

// the renderer allocates the text with cmark's own allocator
struct RenderedDeleter {
  void operator()(char* text) const { cmark_get_default_mem_allocator()->free(text); }
};

}  // namespace

std::string markdown_html_page(std::string_view markdown, std::string_view title) {
  // cmark passes bytes that are not UTF-8 through to the page, which says
  // it is UTF-8; a file read from disk may hold any
  // a note ("Noted[^1]" and its "[^1]: …" line) becomes a numbered mark
  // linked to the list of notes at the page's end
  const MarkdownTree tree = parse_markdown(common::lossy_utf8(markdown), CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES);
  const std::unique_ptr<char, RenderedDeleter> body(cmark_render_html(
      tree.root.get(), CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES, cmark_parser_get_syntax_extensions(tree.parser.get())));
  std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  page += common::xml_escape(common::lossy_utf8(title));
  page += "</title>\n<style>";
  page += kPageStyle;
  page += "</style>\n</head>\n<body>\n";
  if (body) page += body.get();
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace tarvo::documents
