// cmark-gfm finds the images (no extensions: image syntax in code stays
// text) and their source positions. Its inline columns on a paragraph's
// continuation lines leave out the line's container prefix, so a position
// that does not land on the image is moved past that prefix; the image's
// destination is then located by re-parsing candidate texts, so a wrong
// guess can only lead to a refusal, never to a rewrite of other bytes.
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
constexpr std::string_view kOverlapping = "Overlapping image destinations cannot be safely rewritten";

struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
using Document = std::unique_ptr<cmark_node, NodeDeleter>;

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

// Whether `candidate` parses as one inline image and nothing else, with
// this destination.
bool is_whole_image(std::string_view candidate, const std::string& destination) {
  Document document = parse(candidate);
  cmark_node* paragraph = cmark_node_first_child(document.get());
  if (!paragraph || cmark_node_next(paragraph) || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) return false;
  cmark_node* image = cmark_node_first_child(paragraph);
  if (!image || cmark_node_next(image) || cmark_node_get_type(image) != CMARK_NODE_IMAGE) return false;
  const char* url = cmark_node_get_url(image);
  return url && destination == url;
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
  for (std::size_t at = text.rfind("![", *last); at != std::string_view::npos && at >= *first;
       at = at == 0 ? std::string_view::npos : text.rfind("![", at - 1)) {
    if (is_whole_image(text.substr(at, *last + 1 - at), url)) return std::pair{at, *last + 1};
  }
  return std::nullopt;
}

bool is_markdown_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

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
    if (c == '\\') {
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
  std::string text = common::replace_all(common::lossy_utf8(shown.native()), "\\", "/");
  if (text.find_first_of("\r\n") != std::string::npos) return tl::unexpected(std::string(kLineBreakInPath));
  text = common::replace_all(std::move(text), "&", "&amp;");
  text = common::replace_all(std::move(text), "<", "\\<");
  text = common::replace_all(std::move(text), ">", "\\>");
  return "<" + text + ">";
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
    if (written_in && (remote || source.back() != ')')) continue;
    if (source.back() != ')') return tl::unexpected(std::string(kReferenceImage));
    if (remote) return tl::unexpected(std::string(kRemoteImage));
    std::optional<std::pair<std::size_t, std::size_t>> found;
    int qualifying = 0;
    for (std::size_t at = source.find("]("); at != std::string_view::npos; at = source.find("](", at + 1)) {
      const std::size_t paren = at + 1;
      if (!qualifies(source.substr(paren), destination)) continue;
      if (auto span = destination_span(source, paren)) {
        found = span;
        ++qualifying;
      }
    }
    if (qualifying != 1) return tl::unexpected(std::string(kAmbiguousImage));
    auto rewritten = resolved_destination(destination, roots, base_folder, written_in);
    if (!rewritten) return tl::unexpected(rewritten.error());
    replacements.push_back({range->first + found->first, range->first + found->second, std::move(*rewritten)});
  }
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < replacements.size(); ++i)
    if (replacements[i].start < replacements[i - 1].end) return tl::unexpected(std::string(kOverlapping));
  std::string out(original);
  for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) out.replace(it->start, it->end - it->start, it->text);
  return out;
}

}  // namespace tarvo::assistant
