// Markdown to HTML for a paste. cmark-gfm parses and renders; the
// extensions it lacks are added around it in two steps:
// - before parsing, a metadata block at the top is taken out, and math,
//   superscript, subscript and wiki links (outside code) are set aside
//   behind placeholders, so that emphasis rules never reach inside them;
// - after parsing, the tree gets its heading attributes, blockquote tags
//   and definition lists as custom blocks, and each placeholder becomes the
//   markup of what it stands for.

#include "cua/service/paste/markdown_html.hpp"

#include "common/text/unicode.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvo::cua::service {
namespace {

// Every extension cmark-gfm carries; footnotes and smart punctuation are
// options of its parser, raw HTML is kept.
constexpr std::array<const char*, 5> kMarkdownExtensions = {"table", "strikethrough", "autolink", "tagfilter",
                                                            "tasklist"};
constexpr int kMarkdownOptions = CMARK_OPT_FOOTNOTES | CMARK_OPT_SMART | CMARK_OPT_UNSAFE;

// A placeholder is kStart, the index of what it stands for, kEnd: two
// control characters no Markdown rule touches. A kStart of the text itself
// is set aside too, so that every kStart the parser returns opens a
// placeholder of ours.
constexpr char kStart = '\x02';
constexpr char kEnd = '\x03';

enum class Aside { kInlineMath, kDisplayMath, kSuperscript, kSubscript, kWikiLink, kVerbatim };

struct SetAside {
  Aside kind;
  std::string source;   // the text as written, delimiters included
  std::string content;  // between the delimiters
};

using CmarkNode = std::unique_ptr<cmark_node, void (*)(cmark_node*)>;

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A metadata block at the very top: "---" to "---" or "...", or "+++" to
// "+++". It holds data for other programs, not text, so the HTML leaves it out.
std::string_view without_metadata_block(std::string_view markdown) {
  for (const std::string_view fence : {std::string_view("---"), std::string_view("+++")}) {
    if (!markdown.starts_with(fence)) continue;
    std::size_t line_end = markdown.find('\n');
    if (line_end == std::string_view::npos || markdown.substr(0, line_end) != fence) continue;
    for (std::size_t at = line_end + 1; at < markdown.size();) {
      std::size_t end = markdown.find('\n', at);
      const std::string_view line = markdown.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
      if (line == fence || (fence == "---" && line == "...")) {
        return end == std::string_view::npos ? std::string_view() : markdown.substr(end + 1);
      }
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
  }
  return markdown;
}

class Protector {
 public:
  std::string protect(std::string_view markdown) {
    std::string out;
    out.reserve(markdown.size());
    std::optional<std::string> fence;  // the fence that opened a code block
    bool display_math = false;
    std::string display;
    bool previous_blank = true;
    bool in_indented_code = false;
    for (std::size_t at = 0; at <= markdown.size();) {
      std::size_t end = markdown.find('\n', at);
      const bool last = end == std::string_view::npos;
      const std::string_view line = markdown.substr(at, last ? std::string_view::npos : end - at);
      const std::string newline = last ? "" : "\n";
      const std::string_view trimmed = trim_left(line);
      if (display_math) {
        if (trim(line) == "$$") {
          out += placeholder(Aside::kDisplayMath, "$$\n" + display + "$$", display);
          out += newline;
          display_math = false;
          display.clear();
        } else {
          display += std::string(line) + "\n";
        }
      } else if (fence) {
        out += verbatim(line) + newline;
        if (trimmed.starts_with(*fence) && trim(trimmed.substr(fence->size())).find_first_not_of(fence->front()) ==
                                                  std::string_view::npos) {
          fence.reset();
        }
      } else if (auto opened = opening_fence(line)) {
        fence = std::move(opened);
        out += verbatim(line) + newline;
      } else if (trim(line) == "$$") {
        display_math = true;
      } else if (trimmed.starts_with('|')) {
        // The table extension reads its cells on its own: what it is given
        // in a row stays as written.
        out += verbatim(line) + newline;
      } else if (indented(line) && (previous_blank || in_indented_code)) {
        in_indented_code = true;
        out += verbatim(line) + newline;
      } else {
        in_indented_code = in_indented_code && trim(line).empty();
        out += protect_line(line) + newline;
      }
      previous_blank = trim(line).empty();
      if (last) break;
      at = end + 1;
    }
    if (display_math) out += "$$\n" + protect_line(display);  // never closed: plain text
    return out;
  }

  const std::vector<SetAside>& asides() const { return asides_; }

 private:
  static std::string_view trim_left(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return text.substr(at);
  }
  static std::string_view trim(std::string_view text) {
    text = trim_left(text);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
  }
  static bool indented(std::string_view line) {
    return line.starts_with("    ") || line.starts_with("\t");
  }
  static std::optional<std::string> opening_fence(std::string_view line) {
    std::size_t spaces = 0;
    while (spaces < line.size() && spaces < 4 && line[spaces] == ' ') ++spaces;
    if (spaces > 3 || spaces >= line.size()) return std::nullopt;
    const char mark = line[spaces];
    if (mark != '`' && mark != '~') return std::nullopt;
    std::size_t length = 0;
    while (spaces + length < line.size() && line[spaces + length] == mark) ++length;
    if (length < 3) return std::nullopt;
    return std::string(length, mark);
  }

  std::string placeholder(Aside kind, std::string source, std::string content) {
    asides_.push_back({kind, std::move(source), std::move(content)});
    return std::string(1, kStart) + std::to_string(asides_.size() - 1) + std::string(1, kEnd);
  }

  // The text's own kStart, which stands for itself; all share one aside.
  std::string own_start() {
    if (!own_start_) own_start_ = placeholder(Aside::kVerbatim, std::string(1, kStart), std::string(1, kStart));
    return *own_start_;
  }

  // A line copied as written, its kStarts set aside.
  std::string verbatim(std::string_view line) {
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t start = line.find(kStart, at);
      out.append(line.substr(at, start == std::string_view::npos ? std::string_view::npos : start - at));
      if (start == std::string_view::npos) break;
      out += own_start();
      at = start + 1;
    }
    return out;
  }

  // Where a span delimited by `delimiter` closes, or npos: content that is
  // not empty and neither starts nor ends with white space.
  static std::size_t closing(std::string_view line, std::size_t open, std::string_view delimiter) {
    const std::size_t from = open + delimiter.size();
    if (from >= line.size() || is_space(line[from])) return std::string_view::npos;
    for (std::size_t at = from + 1; at < line.size(); ++at) {
      if (line[at] == '\\') {
        ++at;
        continue;
      }
      if (line.substr(at, delimiter.size()) != delimiter) continue;
      if (is_space(line[at - 1])) return std::string_view::npos;
      // "~~" and "^^" are other delimiters, not this one twice.
      if (delimiter.size() == 1 && delimiter != "$" && at + 1 < line.size() && line[at + 1] == delimiter[0]) {
        return std::string_view::npos;
      }
      return at;
    }
    return std::string_view::npos;
  }

  std::string protect_line(std::string_view line) {
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
      const char c = line[at];
      if (c == '\\' && at + 1 < line.size()) {
        out.append(line.substr(at, 2));
        at += 2;
        continue;
      }
      if (c == '`') {  // a code span is copied whole, or its opening run alone
        std::size_t run = 0;
        while (at + run < line.size() && line[at + run] == '`') ++run;
        const std::string ticks(run, '`');
        std::size_t close = line.find(ticks, at + run);
        while (close != std::string_view::npos && close + run < line.size() && line[close + run] == '`') {
          close = line.find(ticks, close + run + 1);
        }
        const std::size_t end = close == std::string_view::npos ? at + run : close + run;
        out += verbatim(line.substr(at, end - at));
        at = end;
        continue;
      }
      if (c == kStart) {
        out += own_start();
        ++at;
        continue;
      }
      if (auto taken = take_span(line, at, out)) {
        at = *taken;
        continue;
      }
      out += c;
      ++at;
    }
    return out;
  }

  // The span opening at `at`, set aside into `out`; where the line goes on.
  std::optional<std::size_t> take_span(std::string_view line, std::size_t at, std::string& out) {
    const auto set_aside = [&](Aside kind, std::size_t open_size, std::size_t close) {
      const std::size_t end = close + open_size;
      out += placeholder(kind, std::string(line.substr(at, end - at)),
                         std::string(line.substr(at + open_size, close - at - open_size)));
      return end;
    };
    if (line.substr(at, 2) == "$$") {
      if (const std::size_t close = closing(line, at, "$$"); close != std::string_view::npos) {
        return set_aside(Aside::kDisplayMath, 2, close);
      }
      return std::nullopt;
    }
    if (line[at] == '$') {
      const std::size_t close = closing(line, at, "$");
      // "$5 and $10": a closing dollar right before a digit is a price.
      if (close != std::string_view::npos && !(close + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[close + 1])))) {
        return set_aside(Aside::kInlineMath, 1, close);
      }
      return std::nullopt;
    }
    if (line[at] == '^' && (at + 1 >= line.size() || line[at + 1] != '^')) {
      if (const std::size_t close = closing(line, at, "^"); close != std::string_view::npos) {
        return set_aside(Aside::kSuperscript, 1, close);
      }
      return std::nullopt;
    }
    if (line[at] == '~' && (at + 1 >= line.size() || line[at + 1] != '~') && (at == 0 || line[at - 1] != '~')) {
      if (const std::size_t close = closing(line, at, "~"); close != std::string_view::npos) {
        return set_aside(Aside::kSubscript, 1, close);
      }
      return std::nullopt;
    }
    if (line.substr(at, 2) == "[[") {
      // the link closes at the first bracket after it, which must be "]]":
      // a search for "]]" alone would read the rest of the line at every "[["
      const std::size_t close = line.find_first_of("[]", at + 2);
      if (close == std::string_view::npos || close == at + 2 || line.substr(close, 2) != "]]") return std::nullopt;
      return set_aside(Aside::kWikiLink, 2, close);
    }
    return std::nullopt;
  }

  std::vector<SetAside> asides_;
  std::optional<std::string> own_start_;
};

cmark_parser* new_parser() {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  cmark_parser* parser = cmark_parser_new(kMarkdownOptions);
  for (const char* name : kMarkdownExtensions) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name); extension != nullptr) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  return parser;
}

std::string render(cmark_node* root, cmark_parser* parser) {
  char* rendered = cmark_render_html(root, kMarkdownOptions, cmark_parser_get_syntax_extensions(parser));
  std::string html = rendered != nullptr ? rendered : "";
  cmark_get_default_mem_allocator()->free(rendered);
  return html;
}

std::string render_markdown(std::string_view markdown);

// Markdown of one line rendered without the paragraph around it.
std::string render_inline(std::string_view markdown) {
  std::string html = render_markdown(markdown);
  if (html.starts_with("<p>")) html.erase(0, 3);
  while (!html.empty() && html.back() == '\n') html.pop_back();
  if (html.ends_with("</p>")) html.erase(html.size() - 4);
  return html;
}

std::string aside_html(const SetAside& aside) {
  switch (aside.kind) {
    case Aside::kInlineMath: return "<span class=\"math math-inline\">" + escape_html(aside.content) + "</span>";
    case Aside::kDisplayMath: return "<span class=\"math math-display\">" + escape_html(aside.content) + "</span>";
    case Aside::kSuperscript: return "<sup>" + render_inline(aside.content) + "</sup>";
    case Aside::kSubscript: return "<sub>" + render_inline(aside.content) + "</sub>";
    case Aside::kVerbatim: return escape_html(aside.source);
    case Aside::kWikiLink: {
      const std::size_t bar = aside.content.find('|');
      const std::string target = aside.content.substr(0, bar);
      const std::string label = bar == std::string::npos ? target : aside.content.substr(bar + 1);
      return "<a href=\"" + escape_html(target) + "\">" + render_inline(label) + "</a>";
    }
  }
  return {};
}

// The index a placeholder's digits name; none where the parser changed
// what stood between its marks, whose bytes then stay as they are.
std::optional<std::size_t> placeholder_index(std::string_view digits) {
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return index;
}

// The text with each placeholder put back as it was written.
std::string restored(std::string_view text, const std::vector<SetAside>& asides) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = text.find(kStart, at);
    const std::size_t end = start == std::string_view::npos ? std::string_view::npos : text.find(kEnd, start);
    if (end == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, start - at));
    const auto index = placeholder_index(text.substr(start + 1, end - start - 1));
    if (!index) {
      out += kStart;
      at = start + 1;
      continue;
    }
    out += *index < asides.size() ? asides[*index].source : std::string();
    at = end + 1;
  }
  return out;
}

std::vector<cmark_node*> nodes_of(cmark_node* root) {
  std::vector<cmark_node*> nodes;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (event == CMARK_EVENT_ENTER) nodes.push_back(cmark_iter_get_node(iter));
  }
  cmark_iter_free(iter);
  return nodes;
}

// The nodes of one type, gathered before any is changed: the rules below
// free nodes, which must not be met again afterwards.
std::vector<cmark_node*> nodes_of_type(cmark_node* root, cmark_node_type type) {
  std::vector<cmark_node*> nodes = nodes_of(root);
  std::erase_if(nodes, [type](cmark_node* node) { return cmark_node_get_type(node) != type; });
  return nodes;
}

// cmark splits text at every character that might open something ("[",
// "!"): runs of text are one node again, so the rules below see them whole.
void merge_text_runs(cmark_node* root) {
  for (cmark_node* parent : nodes_of(root)) {
    for (cmark_node* node = cmark_node_first_child(parent); node != nullptr; node = cmark_node_next(node)) {
      if (cmark_node_get_type(node) != CMARK_NODE_TEXT) continue;
      cmark_node* next = cmark_node_next(node);
      if (next == nullptr || cmark_node_get_type(next) != CMARK_NODE_TEXT) continue;
      // the run is joined once: joining node by node copies it again for each
      std::string joined = cmark_node_get_literal(node);
      while (next != nullptr && cmark_node_get_type(next) == CMARK_NODE_TEXT) {
        joined += cmark_node_get_literal(next);
        cmark_node* after = cmark_node_next(next);
        cmark_node_free(next);
        next = after;
      }
      cmark_node_set_literal(node, joined.c_str());
    }
  }
}

void replace_placeholders(cmark_node* root, const std::vector<SetAside>& asides) {
  for (cmark_node* node : nodes_of(root)) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) {
      cmark_node_set_url(node, restored(cmark_node_get_url(node), asides).c_str());
      cmark_node_set_title(node, restored(cmark_node_get_title(node), asides).c_str());
      continue;
    }
    if (type != CMARK_NODE_TEXT) {
      if (const char* literal = cmark_node_get_literal(node); literal != nullptr && std::strchr(literal, kStart)) {
        cmark_node_set_literal(node, restored(literal, asides).c_str());
      }
      continue;
    }
    const std::string text = cmark_node_get_literal(node);
    if (text.find(kStart) == std::string::npos) continue;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t start = text.find(kStart, at);
      const std::size_t end = start == std::string::npos ? std::string::npos : text.find(kEnd, start);
      const std::string before = text.substr(at, end == std::string::npos ? std::string::npos : start - at);
      if (!before.empty()) {
        cmark_node* piece = cmark_node_new(CMARK_NODE_TEXT);
        cmark_node_set_literal(piece, before.c_str());
        cmark_node_insert_before(node, piece);
      }
      if (end == std::string::npos) break;
      const auto index = placeholder_index(std::string_view(text).substr(start + 1, end - start - 1));
      if (!index) {
        cmark_node* mark = cmark_node_new(CMARK_NODE_TEXT);
        cmark_node_set_literal(mark, std::string(1, kStart).c_str());
        cmark_node_insert_before(node, mark);
        at = start + 1;
        continue;
      }
      // raw HTML, which every holder of text takes (a table cell takes no
      // custom inline: the text would be lost with it)
      cmark_node* markup = cmark_node_new(CMARK_NODE_HTML_INLINE);
      cmark_node_set_literal(markup, *index < asides.size() ? aside_html(asides[*index]).c_str() : "");
      cmark_node_insert_before(node, markup);
      at = end + 1;
    }
    cmark_node_free(node);
  }
}

// A custom block standing where `node` stood, holding its children.
cmark_node* wrap_children(cmark_node* node, const std::string& enter, const std::string& exit) {
  cmark_node* block = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
  cmark_node_set_on_enter(block, enter.c_str());
  cmark_node_set_on_exit(block, exit.c_str());
  while (cmark_node* child = cmark_node_first_child(node)) cmark_node_append_child(block, child);
  cmark_node_insert_before(node, block);
  cmark_node_free(node);
  return block;
}

// A block standing where `node` stood whose markup sits on one line with
// the inline children it holds: "<h1 id=\"x\">Title</h1>".
cmark_node* wrap_inline_children(cmark_node* node, const std::string& enter, const std::string& exit) {
  cmark_node* block = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
  cmark_node_set_on_enter(block, "");
  cmark_node_set_on_exit(block, "");
  cmark_node* markup = cmark_node_new(CMARK_NODE_CUSTOM_INLINE);
  cmark_node_set_on_enter(markup, enter.c_str());
  cmark_node_set_on_exit(markup, exit.c_str());
  while (cmark_node* child = cmark_node_first_child(node)) cmark_node_append_child(markup, child);
  cmark_node_append_child(block, markup);
  cmark_node_insert_before(node, block);
  cmark_node_free(node);
  return block;
}

// "{#id .class key=value}" at the end of a heading, as attributes.
std::optional<std::string> heading_attributes(std::string_view braces) {
  std::string id;
  std::vector<std::string> classes;
  std::string others;
  std::size_t at = 0;
  while (at < braces.size()) {
    while (at < braces.size() && is_space(braces[at])) ++at;
    if (at >= braces.size()) break;
    std::size_t end = at;
    while (end < braces.size() && !is_space(braces[end])) ++end;
    const std::string_view word = braces.substr(at, end - at);
    if (word.starts_with('#') && word.size() > 1) {
      id = word.substr(1);
    } else if (word.starts_with('.') && word.size() > 1) {
      classes.emplace_back(word.substr(1));
    } else if (const std::size_t equals = word.find('='); equals != std::string_view::npos && equals > 0) {
      std::string_view value = word.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      others += " " + escape_html(word.substr(0, equals)) + "=\"" + escape_html(value) + "\"";
    } else {
      return std::nullopt;  // not an attribute list: the braces are text
    }
    at = end;
  }
  std::string attributes;
  if (!id.empty()) attributes += " id=\"" + escape_html(id) + "\"";
  if (!classes.empty()) {
    std::string joined;
    for (const auto& name : classes) joined += (joined.empty() ? "" : " ") + name;
    attributes += " class=\"" + escape_html(joined) + "\"";
  }
  return attributes + others;
}

void apply_heading_attributes(cmark_node* root) {
  for (cmark_node* node : nodes_of_type(root, CMARK_NODE_HEADING)) {
    cmark_node* last = cmark_node_last_child(node);
    if (last == nullptr || cmark_node_get_type(last) != CMARK_NODE_TEXT) continue;
    std::string text = cmark_node_get_literal(last);
    while (!text.empty() && is_space(text.back())) text.pop_back();
    const std::size_t open = text.rfind('{');
    if (!text.ends_with('}') || open == std::string::npos) continue;
    auto attributes = heading_attributes(std::string_view(text).substr(open + 1, text.size() - open - 2));
    if (!attributes) continue;
    text.erase(open);
    while (!text.empty() && is_space(text.back())) text.pop_back();
    if (text.empty()) {
      cmark_node_free(last);
    } else {
      cmark_node_set_literal(last, text.c_str());
    }
    const std::string level = std::to_string(cmark_node_get_heading_level(node));
    wrap_inline_children(node, "<h" + level + *attributes + ">", "</h" + level + ">");
  }
}

// "> [!NOTE]" and its four kin on the first line of a blockquote.
void apply_blockquote_tags(cmark_node* root) {
  static constexpr std::array<std::string_view, 5> kTags = {"NOTE", "TIP", "IMPORTANT", "WARNING", "CAUTION"};
  for (cmark_node* node : nodes_of_type(root, CMARK_NODE_BLOCK_QUOTE)) {
    cmark_node* paragraph = cmark_node_first_child(node);
    if (paragraph == nullptr || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) continue;
    cmark_node* text = cmark_node_first_child(paragraph);
    if (text == nullptr || cmark_node_get_type(text) != CMARK_NODE_TEXT) continue;
    std::string literal = cmark_node_get_literal(text);
    std::string_view found;
    for (const auto tag : kTags) {
      const std::string marker = "[!" + std::string(tag) + "]";
      std::string upper = literal.substr(0, marker.size());
      std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
      if (upper == marker) found = tag;
    }
    const std::size_t marker_size = found.size() + 3;
    if (found.empty() || literal.find_first_not_of(" \t", marker_size) != std::string::npos) continue;
    cmark_node* after = cmark_node_next(text);
    if (after != nullptr && cmark_node_get_type(after) != CMARK_NODE_SOFTBREAK &&
        cmark_node_get_type(after) != CMARK_NODE_LINEBREAK) {
      continue;
    }
    cmark_node_free(text);
    if (after != nullptr) cmark_node_free(after);
    if (cmark_node_first_child(paragraph) == nullptr) cmark_node_free(paragraph);
    std::string kind(found);
    std::transform(kind.begin(), kind.end(), kind.begin(), [](char c) { return static_cast<char>(c + 32); });
    wrap_children(node, "<blockquote class=\"markdown-alert-" + kind + "\">", "</blockquote>");
  }
}

// A paragraph of a term and, on the following lines, ": definition"s.
void apply_definition_lists(cmark_node* root) {
  for (cmark_node* node : nodes_of_type(root, CMARK_NODE_PARAGRAPH)) {
    // The paragraph's lines, split at its soft breaks.
    std::vector<std::vector<cmark_node*>> lines(1);
    for (cmark_node* child = cmark_node_first_child(node); child != nullptr; child = cmark_node_next(child)) {
      if (cmark_node_get_type(child) == CMARK_NODE_SOFTBREAK) {
        lines.emplace_back();
      } else {
        lines.back().push_back(child);
      }
    }
    const auto definition = [](const std::vector<cmark_node*>& line) {
      return !line.empty() && cmark_node_get_type(line.front()) == CMARK_NODE_TEXT &&
             std::string_view(cmark_node_get_literal(line.front())).starts_with(": ");
    };
    if (lines.size() < 2 || definition(lines.front()) ||
        std::none_of(lines.begin() + 1, lines.end(), definition)) {
      continue;
    }
    cmark_node* list = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
    cmark_node_set_on_enter(list, "<dl>");
    cmark_node_set_on_exit(list, "</dl>");
    for (const auto& line : lines) {
      const bool is_definition = definition(line);
      cmark_node* holder = cmark_node_new(CMARK_NODE_PARAGRAPH);
      for (cmark_node* part : line) cmark_node_append_child(holder, part);
      if (is_definition) {
        cmark_node* first = cmark_node_first_child(holder);
        const std::string rest = std::string(cmark_node_get_literal(first)).substr(2);
        if (rest.empty()) {
          cmark_node_free(first);
        } else {
          cmark_node_set_literal(first, rest.c_str());
        }
      }
      cmark_node_append_child(list, holder);
      wrap_inline_children(holder, is_definition ? "<dd>" : "<dt>", is_definition ? "</dd>" : "</dt>");
    }
    cmark_node_insert_before(node, list);
    cmark_node_free(node);
  }
}

// The raw HTML with the "<" of each tag GitHub filters escaped. cmark-gfm's
// tagfilter misses a name followed by "/" other than "/>" or by the end of
// the literal, which a browser still reads as the tag ("<script/src=x>"),
// so the tags are found here as a browser ends their names.
std::string filtered_tags(std::string_view html) {
  static constexpr std::array<std::string_view, 9> kFiltered = {"title",   "textarea", "style",  "xmp",      "iframe",
                                                               "noembed", "noframes", "script", "plaintext"};
  const auto opens_filtered = [&](std::size_t at) {
    std::size_t name = at + 1;
    if (name < html.size() && html[name] == '/') ++name;
    for (const std::string_view tag : kFiltered) {
      if (html.size() - name < tag.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < tag.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(html[name + i])) == tag[i];
      }
      if (!same) continue;
      const std::size_t after = name + tag.size();
      if (after == html.size() || is_space(html[after]) || html[after] == '\f' || html[after] == '/' ||
          html[after] == '>') {
        return true;
      }
    }
    return false;
  };
  std::string out;
  out.reserve(html.size());
  for (std::size_t at = 0; at < html.size(); ++at) {
    if (html[at] == '<' && opens_filtered(at)) {
      out += "&lt;";
    } else {
      out += html[at];
    }
  }
  return out;
}

void filter_raw_html(cmark_node* root) {
  for (cmark_node* node : nodes_of(root)) {
    const cmark_node_type type = cmark_node_get_type(node);
    if (type != CMARK_NODE_HTML_BLOCK && type != CMARK_NODE_HTML_INLINE) continue;
    const char* literal = cmark_node_get_literal(node);
    if (literal == nullptr || std::strchr(literal, '<') == nullptr) continue;
    const std::string filtered = filtered_tags(literal);
    if (filtered != literal) cmark_node_set_literal(node, filtered.c_str());
  }
}

// The text with each NUL as U+FFFD, as cmark-gfm reads it: the spans set
// aside then hold what the parser would have, and no markup of theirs ends
// at a NUL when it becomes a node's literal.
std::string without_nul(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  for (const char c : markdown) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

std::string render_markdown(std::string_view markdown) {
  Protector protector;
  const std::string protected_text = protector.protect(without_nul(markdown));
  std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(new_parser(), cmark_parser_free);
  cmark_parser_feed(parser.get(), protected_text.data(), protected_text.size());
  CmarkNode root(cmark_parser_finish(parser.get()), cmark_node_free);
  // An inline's text first points into its block's buffer, which goes with
  // the block; reading it once gives the inline a copy of its own, so the
  // blocks below can be replaced while their inlines move on.
  for (cmark_node* node : nodes_of(root.get())) (void)cmark_node_get_literal(node);
  merge_text_runs(root.get());
  apply_heading_attributes(root.get());
  apply_blockquote_tags(root.get());
  apply_definition_lists(root.get());
  replace_placeholders(root.get(), protector.asides());
  filter_raw_html(root.get());
  return render(root.get(), parser.get());
}

}  // namespace

// cmark-gfm can leave a character cut short in the page: a footnote label it
// gives up on at a line break comes back cut at a byte count of its own
// ("[^é\n--1]:" as "[^\xC3]:"). What is not UTF-8 in the page becomes U+FFFD.
std::string markdown_to_html(std::string_view markdown) {
  std::string html = render_markdown(without_metadata_block(markdown));
  if (!common::is_valid_utf8(html)) html = common::lossy_utf8(html);
  return html;
}

}  // namespace tarvo::cua::service
