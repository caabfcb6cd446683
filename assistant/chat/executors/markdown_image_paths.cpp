// cmark-gfm finds the images (no extensions: image syntax in code stays
// text) and their source positions. Its inline columns on a paragraph's
// continuation lines leave out the line's container prefix, so a position
// that does not land on the image is moved past that prefix; the image's
// destination is then located by re-parsing candidate texts, and the
// rewritten text is read back whole (the same document, each image with its
// new destination), so a wrong guess can only lead to a refusal, never to a
// rewrite of other bytes.
// Control characters are the text's own, so its line ends and byte offsets
// are counted as the parser counts them.

#include "assistant/chat/executors/markdown_image_paths.hpp"

#include "documents/files/authorized_roots.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/paths.hpp"
#include "common/text/replace_all.hpp"

#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReferenceImage =
    "Use an inline Markdown image destination for local document assets; reference-style image definitions are not "
    "rewritten";
constexpr std::string_view kRemoteImage =
    "Download sourced images to an authorized local root first; document authoring does not fetch remote assets";
constexpr std::string_view kAmbiguousImage =
    "Cannot safely locate this image destination; use an inline image with an unambiguous local path";
constexpr std::string_view kLineBreakInPath = "Markdown image paths cannot contain line breaks";
constexpr std::string_view kNotUtf8Path = "Markdown image paths must be valid UTF-8";
constexpr std::string_view kOverlapping = "Overlapping image destinations cannot be safely rewritten";

struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
using Document = std::unique_ptr<cmark_node, NodeDeleter>;

// Each guess at an image's start or destination parses the image's text
// again; an image holding more places to guess (images and links in its
// text, nested) is refused, so the time stays in proportion to the text.
constexpr int kGuessLimit = 16;

Document parse(std::string_view text) {
  return Document(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
}

struct Replacement {
  std::size_t start;
  std::size_t end;
  std::string text;
};

class LineTable {
 public:
  // Lines end where the parser ends them: at a line feed, a carriage
  // return, or the two together.
  explicit LineTable(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool lone_return = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
      if (text[i] == '\n' || lone_return) starts_.push_back(i + 1);
    }
  }
  // The byte offset of a 1-based line and column, or none outside the text.
  std::optional<std::size_t> offset(int line, int column, bool past_prefix) const {
    if (line < 1 || column < 1 || static_cast<std::size_t>(line) > starts_.size()) return std::nullopt;
    std::size_t at = starts_[line - 1];
    if (past_prefix) {
      while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '>')) ++at;
    }
    at += static_cast<std::size_t>(column - 1);
    if (at >= text_.size()) return std::nullopt;
    return at;
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

struct ImageLink {
  std::string url;
  std::string title;
};

// The destination and title of `candidate` when it parses as one inline
// image and nothing else.
std::optional<ImageLink> whole_image(std::string_view candidate) {
  Document document = parse(candidate);
  cmark_node* paragraph = cmark_node_first_child(document.get());
  if (!paragraph || cmark_node_next(paragraph) || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) {
    return std::nullopt;
  }
  cmark_node* image = cmark_node_first_child(paragraph);
  if (!image || cmark_node_next(image) || cmark_node_get_type(image) != CMARK_NODE_IMAGE) return std::nullopt;
  const char* url = cmark_node_get_url(image);
  const char* title = cmark_node_get_title(image);
  if (url == nullptr) return std::nullopt;
  return ImageLink{url, title != nullptr ? title : ""};
}

// Whether `candidate` parses as one inline image and nothing else, with
// this destination.
bool is_whole_image(std::string_view candidate, const std::string& destination) {
  const auto image = whole_image(candidate);
  return image && image->url == destination;
}

// Whether "![]" + candidate parses as one inline image with this destination.
bool qualifies(std::string_view candidate, const std::string& destination) {
  return is_whole_image("![]" + std::string(candidate), destination);
}

cmark_node* enclosing_block(cmark_node* node) {
  while (node && (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE)
    node = cmark_node_parent(node);
  return node;
}

// The image's source text [start, end), or none when its position cannot be
// placed on an image.
std::optional<std::pair<std::size_t, std::size_t>> image_range(std::string_view text, const LineTable& lines,
                                                               cmark_node* image) {
  cmark_node* block = enclosing_block(image);
  const int block_line = block ? cmark_node_get_start_line(block) : 0;
  const int start_line = cmark_node_get_start_line(image);
  const int end_line = cmark_node_get_end_line(image);
  const int start_column = cmark_node_get_start_column(image);
  const int end_column = cmark_node_get_end_column(image);
  auto start = lines.offset(start_line, start_column, false);
  bool shifted = false;
  if (start_line != block_line && !(start && text.substr(*start, 2) == "![")) {
    start = lines.offset(start_line, start_column, true);
    shifted = true;
  }
  auto last = lines.offset(end_line, end_column, end_line == start_line ? shifted : false);
  auto closes = [&](std::optional<std::size_t> at) { return at && (text[*at] == ')' || text[*at] == ']'); };
  if (!closes(last) && end_line != block_line) last = lines.offset(end_line, end_column, true);
  if (!closes(last)) return std::nullopt;
  if (start && text.substr(*start, 2) == "![" && *start <= *last) return std::pair{*start, *last + 1};
  // An image whose text runs over a line end is placed by the parser on
  // the line it ends on; its start is then the nearest "![" before its end,
  // within its block, from which the text parses as this image alone.
  const auto first = lines.offset(block_line, 1, false);
  const char* url = cmark_node_get_url(image);
  if (!first || url == nullptr) return std::nullopt;
  int guesses = 0;
  for (std::size_t at = text.rfind("![", *last); at != std::string_view::npos && at >= *first && guesses < kGuessLimit;
       at = at == 0 ? std::string_view::npos : text.rfind("![", at - 1), ++guesses) {
    if (is_whole_image(text.substr(at, *last + 1 - at), url)) return std::pair{at, *last + 1};
  }
  return std::nullopt;
}

// White space as the parser reads a link's destination: a form feed or a
// vertical tab is part of it.
bool is_markdown_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// The destination's span in `source` after the "(" at `paren`, or none.
std::optional<std::pair<std::size_t, std::size_t>> destination_span(std::string_view source, std::size_t paren) {
  std::size_t at = paren + 1;
  while (at < source.size() && is_markdown_space(source[at])) ++at;
  const std::size_t start = at;
  if (at < source.size() && source[at] == '<') {
    for (++at; at < source.size(); ++at) {
      if (source[at] == '\\') {
        ++at;
      } else if (source[at] == '>') {
        return std::pair{start, at + 1};
      }
    }
    return std::nullopt;
  }
  int depth = 0;
  for (; at < source.size(); ++at) {
    const char c = source[at];
    // a backslash escapes punctuation only: before a space it is the
    // destination's last character, and the space ends it
    if (c == '\\' && at + 1 < source.size() && is_ascii_punctuation(source[at + 1])) {
      ++at;
      continue;
    }
    if (is_markdown_space(c)) break;
    if (c == '(') ++depth;
    if (c == ')') {
      if (depth == 0) break;
      --depth;
    }
  }
  at = std::min(at, source.size());
  if (at == start) return std::nullopt;
  return std::pair{start, at};
}

tl::expected<std::string, std::string> resolved_destination(const std::string& destination,
                                                            std::span<const std::string> roots,
                                                            const std::optional<fs::path>& base_folder,
                                                            const std::optional<fs::path>& written_in) {
  auto expanded = platform::expand_home_path(destination);
  if (!expanded) return tl::unexpected(expanded.error());
  fs::path path(*expanded);
  if (base_folder && !path.is_absolute()) path = *base_folder / path;
  auto checked = documents::require_absolute_tool_path(path.string(), roots);
  if (!checked) return tl::unexpected(checked.error());
  fs::path shown = *checked;
  if (written_in) {
    // the checked file as the written file's reader finds it from its folder
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(*written_in, error);
    const fs::path relative = error ? fs::path() : checked->lexically_relative(folder);
    if (!relative.empty()) shown = relative;
  }
  // The text written names the file that was checked, byte for byte: a
  // name that is not UTF-8 made readable (U+FFFD for each bad byte) would
  // name another file, up to three times as long as the one checked.
  std::string text = shown.native();
  if (!common::is_valid_utf8(text)) return tl::unexpected(std::string(kNotUtf8Path));
  if (text.find_first_of("\r\n") != std::string::npos) return tl::unexpected(std::string(kLineBreakInPath));
  // A backslash is a character of a name here, not a separator: it is
  // escaped like "<" and ">", so that the reader finds the file that was
  // checked: "a\..\b" read as "a/../b" would leave the folder.
  text = common::replace_all(std::move(text), "\\", "\\\\");
  text = common::replace_all(std::move(text), "&", "&amp;");
  text = common::replace_all(std::move(text), "<", "\\<");
  text = common::replace_all(std::move(text), ">", "\\>");
  return "<" + text + ">";
}

// The document as the parser reads it, its images' destinations left out
// (and collected in `images`, in the order of the document): two texts
// with the same form differ in those destinations alone.
std::string document_form(cmark_node* root, std::vector<std::string>& images) {
  std::string form;
  const auto add = [&](const char* text) {
    const std::string_view part = text != nullptr ? text : "";
    form += std::to_string(part.size());
    form += ':';
    form += part;
  };
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root));
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(node);
    form += event == CMARK_EVENT_ENTER ? '+' : '-';
    form += std::to_string(static_cast<int>(type));
    if (event != CMARK_EVENT_ENTER) continue;
    if (type == CMARK_NODE_IMAGE) {
      images.emplace_back(cmark_node_get_url(node) ? cmark_node_get_url(node) : "");
      add(cmark_node_get_title(node));
    } else if (type == CMARK_NODE_LINK) {
      add(cmark_node_get_url(node));
      add(cmark_node_get_title(node));
    } else if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE || type == CMARK_NODE_CODE_BLOCK ||
               type == CMARK_NODE_HTML_INLINE || type == CMARK_NODE_HTML_BLOCK) {
      add(cmark_node_get_literal(node));
    }
  }
  return form;
}

}  // namespace

tl::expected<std::string, std::string> resolve_markdown_image_paths(std::string_view markdown,
                                                                    std::span<const std::string> roots,
                                                                    const std::optional<fs::path>& base_folder,
                                                                    const std::optional<fs::path>& written_in) {
  // The parser reads a NUL as U+FFFD, three bytes where the text has one,
  // which would shift every later column of its line; the images are
  // located in a copy with another one-byte character in its place, and the
  // rewrite is made at the same offsets of the text itself.
  std::string located_text(markdown);
  std::replace(located_text.begin(), located_text.end(), '\0', '\x01');
  const std::string_view original = markdown;
  markdown = located_text;
  Document document = parse(markdown);
  const LineTable lines(markdown);
  std::vector<Replacement> replacements;
  // each image's destination once the text is rewritten, in document order
  std::vector<std::string> expected;
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document.get()));
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_IMAGE) continue;
    const std::string destination = cmark_node_get_url(node) ? cmark_node_get_url(node) : "";
    const auto range = image_range(markdown, lines, node);
    if (!range) return tl::unexpected(std::string(kAmbiguousImage));
    const std::string_view source = markdown.substr(range->first, range->second - range->first);
    const bool remote =
        destination.starts_with("http:") || destination.starts_with("https:") || destination.starts_with("data:");
    // a file that only names its pictures names a web picture as it is, and
    // a reference-style one by its definition, which is left as written
    if (written_in && (remote || source.back() != ')')) {
      expected.push_back(destination);
      continue;
    }
    if (source.back() != ')') return tl::unexpected(std::string(kReferenceImage));
    if (remote) return tl::unexpected(std::string(kRemoteImage));
    std::optional<std::pair<std::size_t, std::size_t>> found;
    std::size_t found_paren = 0;
    int qualifying = 0;
    int guesses = 0;
    for (std::size_t at = source.find("]("); at != std::string_view::npos; at = source.find("](", at + 1)) {
      if (++guesses > kGuessLimit) return tl::unexpected(std::string(kAmbiguousImage));
      const std::size_t paren = at + 1;
      if (!qualifies(source.substr(paren), destination)) continue;
      if (auto span = destination_span(source, paren)) {
        found = span;
        found_paren = paren;
        ++qualifying;
      }
    }
    if (qualifying != 1) return tl::unexpected(std::string(kAmbiguousImage));
    auto rewritten = resolved_destination(destination, roots, base_folder, written_in);
    if (!rewritten) return tl::unexpected(rewritten.error());
    // the image with its span rewritten must read as the rewritten path with
    // its title, or the span was not the destination the parser read
    const std::string checked_tail = std::string(source.substr(found_paren, found->first - found_paren)) +
                                     *rewritten + std::string(source.substr(found->second));
    const auto wanted = whole_image("![](" + *rewritten + ")");
    const auto written = whole_image("![]" + checked_tail);
    const char* title = cmark_node_get_title(node);
    if (!wanted || !written || written->url != wanted->url || written->title != (title != nullptr ? title : "")) {
      return tl::unexpected(std::string(kAmbiguousImage));
    }
    expected.push_back(wanted->url);
    replacements.push_back({range->first + found->first, range->first + found->second, std::move(*rewritten)});
  }
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < replacements.size(); ++i)
    if (replacements[i].start < replacements[i - 1].end) return tl::unexpected(std::string(kOverlapping));
  // one pass from the front: replacing in place from the back moved the
  // rest of the text once for every image
  std::string out;
  out.reserve(original.size());
  std::size_t kept = 0;
  for (const Replacement& replacement : replacements) {
    out.append(original.substr(kept, replacement.start - kept));
    out += replacement.text;
    kept = replacement.end;
  }
  out.append(original.substr(kept));
  // The rewritten text, read once more, must be the same document with the
  // new destinations: an image's text found elsewhere (in code, where the
  // parser's columns went wrong) would have been rewritten in its place.
  std::vector<std::string> before;
  const std::string form = document_form(document.get(), before);
  std::string located_out(out);
  std::replace(located_out.begin(), located_out.end(), '\0', '\x01');
  std::vector<std::string> after;
  Document reread = parse(located_out);
  if (document_form(reread.get(), after) != form || after != expected) {
    return tl::unexpected(std::string(kAmbiguousImage));
  }
  return out;
}

}  // namespace tarvo::assistant
