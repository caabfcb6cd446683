// The tree is changed in place after parsing: a `<br>` node becomes a hard
// line break and pseudo-tags become text (an HTML block of them a paragraph),
// collected first so the iterator never walks a node being replaced.

#include "documents/writers/markdown_tree.hpp"

#include "documents/writers/docx_paragraph.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

constexpr std::string_view kHtmlElements[] = {
    "a", "abbr", "address", "area", "article", "aside", "audio", "b", "base", "bdi", "bdo", "blockquote", "body",
    "br", "button", "canvas", "caption", "center", "cite", "code", "col", "colgroup", "data", "datalist", "dd", "del",
    "details", "dfn", "dialog", "div", "dl", "dt", "em", "embed", "fieldset", "figcaption", "figure", "font",
    "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hr", "html", "i", "iframe", "img",
    "input", "ins", "kbd", "label", "legend", "li", "link", "main", "map", "mark", "menu", "meta", "meter", "nav",
    "noscript", "object", "ol", "optgroup", "option", "output", "p", "param", "picture", "pre", "progress", "q", "rp",
    "rt", "ruby", "s", "samp", "script", "section", "select", "small", "source", "span", "strike", "strong", "style",
    "sub", "summary", "sup", "svg", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "time",
    "title", "tr", "track", "tt", "u", "ul", "var", "video", "wbr",
};

std::string tag_name(std::string_view raw) {
  while (raw.starts_with(' ')) raw.remove_prefix(1);
  std::size_t at = raw.starts_with("</") ? 2 : 1;
  std::string name;
  while (at < raw.size() && (std::isalnum(static_cast<unsigned char>(raw[at])) || raw[at] == '-')) {
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(raw[at++]))));
  }
  return name;
}

// "<br>", "<br/>", "<br />" and "</br>", which browsers also break at.
bool is_line_break_tag(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r' || raw.back() == ' ')) raw.remove_suffix(1);
  return raw.ends_with(">") && tag_name(raw) == "br";
}

std::string without_line_ends(std::string raw) {
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
  std::replace(raw.begin(), raw.end(), '\n', ' ');
  return raw;
}

// False, with the node kept, when its parent may not hold the replacement
// (a table cell takes no line break node).
bool replace_with(cmark_node* node, cmark_node* replacement) {
  if (!cmark_node_insert_before(node, replacement)) {
    cmark_node_free(replacement);
    return false;
  }
  cmark_node_free(node);
  return true;
}

cmark_node* text_node(const std::string& literal) {
  cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
  cmark_node_set_literal(text, literal.c_str());
  return text;
}

void settle_raw_html(cmark_node* root) {
  std::vector<cmark_node*> raw;
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root));
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (event == CMARK_EVENT_ENTER && (type == CMARK_NODE_HTML_INLINE || type == CMARK_NODE_HTML_BLOCK)) {
      raw.push_back(node);
    }
  }
  iter.reset();
  for (cmark_node* node : raw) {
    const std::string literal = cmark_node_get_literal(node) ? cmark_node_get_literal(node) : "";
    const bool inline_html = cmark_node_get_type(node) == CMARK_NODE_HTML_INLINE;
    if (inline_html && is_line_break_tag(literal)) {
      // in a table cell the break stays a line end of the cell's text, which
      // the writers break at too, rather than vanish between two words
      if (!replace_with(node, cmark_node_new(CMARK_NODE_LINEBREAK)))
        replace_with(node, text_node(std::string(kLineBreakRun)));
    } else if (!is_html_markup(literal)) {
      cmark_node* text = text_node(inline_html ? literal : without_line_ends(literal));
      if (inline_html) {
        replace_with(node, text);
      } else {
        cmark_node* paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
        cmark_node_append_child(paragraph, text);
        replace_with(node, paragraph);
      }
    }
  }
}

}  // namespace

bool is_html_markup(std::string_view raw) {
  while (raw.starts_with(' ')) raw.remove_prefix(1);
  if (raw.starts_with("<!") || raw.starts_with("<?")) return true;
  const std::string name = tag_name(raw);
  return std::find(std::begin(kHtmlElements), std::end(kHtmlElements), name) != std::end(kHtmlElements);
}

MarkdownTree parse_markdown(std::string_view markdown, int options) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  MarkdownTree tree;
  tree.parser.reset(cmark_parser_new(options));
  if (cmark_syntax_extension* table = cmark_find_syntax_extension("table"))
    cmark_parser_attach_syntax_extension(tree.parser.get(), table);
  cmark_parser_feed(tree.parser.get(), markdown.data(), markdown.size());
  tree.root.reset(cmark_parser_finish(tree.parser.get()));
  settle_raw_html(tree.root.get());
  return tree;
}

}  // namespace tarvo::documents
