#include "assistant/answer/answer_renderer.hpp"

#include "assistant/answer/trailing_newlines.hpp"
#include "assistant/answer/ui_spec.hpp"
#include "assistant/instructions/instruction_texts.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"
#include "platform/files/paths.hpp"
#include "common/text/replace_all.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace tarvo::assistant {
namespace {

// U+E200, U+E201 and U+E202 in UTF-8: the hosted model's citation markers.
constexpr std::string_view kCitationMarkers[] = {"\xEE\x88\x80", "\xEE\x88\x81", "\xEE\x88\x82"};

// Lines of prose that start one of these ask for an interactive view.
constexpr std::string_view kInteractiveViewStarts[] = {":::visual-ui", "call render_ui(", "render_ui("};

constexpr std::size_t kMinFilePathBytes = 2;

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool has_citation_marker(std::string_view text) {
  for (const auto marker : kCitationMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (is_control(common::next_scalar(text, at))) return true;
  }
  return false;
}

bool has_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (common::is_white_space(common::next_scalar(text, at))) return true;
  }
  return false;
}

bool ends_with_white_space(std::string_view text) {
  // The last scalar value: step back over continuation bytes.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return common::is_white_space(common::next_scalar(text, start));
}

std::uint8_t line_ends(documents::BreakKind kind) { return static_cast<std::uint8_t>(kind); }

tl::expected<std::string, std::string> render_file_reference(const FileReference& file) {
  const bool accepted = file.file_id >= 1 && file.path.size() >= kMinFilePathBytes &&
                        platform::is_absolute_path(std::filesystem::path(file.path)) &&
                        !has_control_character(file.path) && !has_citation_marker(file.path);
  if (!accepted) return tl::unexpected(std::string(kInvalidFileReference));
  std::string path = common::replace_all(file.path, "&", "&amp;");
  path = common::replace_all(std::move(path), "\"", "&quot;");
  path = common::replace_all(std::move(path), "<", "&lt;");
  path = common::replace_all(std::move(path), ">", "&gt;");
  return fmt::format(R"(<cite file_id="{}" path="{}"/>)", file.file_id, path);
}

// The address as a link destination: parentheses would end it.
std::string link_address(const common::Url& url) {
  std::string address = common::replace_all(url.serialize(), "(", "%28");
  return common::replace_all(std::move(address), ")", "%29");
}

tl::expected<std::string, std::string> render_web_reference(const WebReference& web) {
  const auto url = common::Url::parse(web.url);
  if (!url) return tl::unexpected(std::string(kInvalidWebReferenceUrl));
  if (url->host() && *url->host() == kReservedLocalHost) {
    return tl::unexpected(fmt::format("{} {} web URL.", kLocalHostWebReference, kReservedLocalHost));
  }
  const bool accepted =
      (web.url.starts_with("https://") || web.url.starts_with("http://")) &&
      (url->scheme() == "https" || url->scheme() == "http") && url->host().has_value() &&
      !common::trim_white_space_view(web.label).empty() && !has_control_character(web.label) &&
      !has_citation_marker(web.label) && !has_control_character(web.url) && !has_citation_marker(web.url) &&
      !has_white_space(web.url) && web.url.find_first_of("<>") == std::string::npos;
  if (!accepted) return tl::unexpected(std::string(kInvalidWebReference));
  // No character of the label can make markup, whatever the prose around
  // it holds.
  std::string label = markdown_text(web.label);
  return fmt::format("[{}]({})", label, link_address(*url));
}

tl::expected<std::string, std::string> render_reference(const Reference& reference) {
  if (const auto* file = std::get_if<FileReference>(&reference)) return render_file_reference(*file);
  return render_web_reference(std::get<WebReference>(reference));
}

bool starts_interactive_view(std::string_view text) {
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    // Leading white space removed.
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t next = at;
      if (!common::is_white_space(common::next_scalar(line, next))) break;
      at = next;
    }
    line.remove_prefix(at);
    for (const auto start : kInteractiveViewStarts) {
      if (line.starts_with(start)) return true;
    }
    begin = end + 1;
  }
  return false;
}

// The markup the program writes itself for the references of an answer: the
// links (address, label) and the citation elements.
struct OwnMarkup {
  std::vector<std::pair<std::string, std::string>> links;
  std::vector<std::string> citations;
};

OwnMarkup own_markup(const std::vector<AnswerPart>& parts) {
  OwnMarkup own;
  for (const auto& part : parts) {
    for (const auto& reference : part.references) {
      auto rendered = render_reference(reference);
      if (!rendered) continue;
      if (std::holds_alternative<FileReference>(reference)) {
        own.citations.push_back(std::move(*rendered));
      } else {
        const auto& web = std::get<WebReference>(reference);
        own.links.emplace_back(link_address(*common::Url::parse(web.url)), web.label);
      }
    }
  }
  return own;
}

template <class Container, class Value>
bool contains(const Container& container, const Value& value) {
  return std::find(container.begin(), container.end(), value) != container.end();
}

// What follows the program's citation elements that open an HTML block, or
// none when the block does not open with one. A citation alone on its line
// makes the lines after it part of its block; the window reads those as
// Markdown around the citation, and so does the check.
std::optional<std::string_view> after_own_citations(std::string_view literal, const OwnMarkup& own) {
  bool opened = false;
  while (true) {
    while (!literal.empty() && is_blank_byte(literal.front())) literal.remove_prefix(1);
    const auto found = std::find_if(own.citations.begin(), own.citations.end(),
                                    [&](const std::string& cite) { return literal.starts_with(cite); });
    if (found == own.citations.end()) return opened ? std::optional(literal) : std::nullopt;
    literal.remove_prefix(found->size());
    opened = true;
  }
}

std::string_view literal_of(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal != nullptr ? std::string_view(literal) : std::string_view();
}

// A link the program wrote for a web reference: its address, and its label
// as its only text.
bool is_own_link(cmark_node* node, const OwnMarkup& own) {
  const char* url = cmark_node_get_url(node);
  cmark_node* child = cmark_node_first_child(node);
  if (url == nullptr || child == nullptr || cmark_node_next(child) != nullptr ||
      cmark_node_get_type(child) != CMARK_NODE_TEXT) {
    return false;
  }
  return contains(own.links, std::pair<std::string, std::string>(url, literal_of(child)));
}

struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};

// The extensions of GitHub's Markdown the window reads answers with. A
// table's cells are cut at their pipes before a cell is read, so a code span
// in prose can hold what becomes a link in a cell: the check reads the cells
// as the window does. Address literals and footnotes are read by neither.
constexpr const char* kAnswerExtensions[] = {"table", "strikethrough", "tasklist"};

std::unique_ptr<cmark_node, NodeDeleter> parse_answer_markdown(std::string_view markdown) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  const std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  for (const char* name : kAnswerExtensions) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  return std::unique_ptr<cmark_node, NodeDeleter>(cmark_parser_finish(parser.get()));
}

// The lines after a citation's block are read again as Markdown, and one of
// them may open the next citation's block: to this depth, which answers
// never come near (each level is a line of a heading or a rule between two
// citations). Deeper blocks are refused unread, like any HTML.
constexpr std::size_t kCitationBlockDepth = 32;

// The Markdown walk: code blocks are leaves of the tree and code spans are
// not text nodes, so every text node met lies outside code. `own` is the
// markup the program wrote itself, the only links and HTML let through;
// `depth` is the number of citation blocks `markdown` was read from.
std::optional<std::string> check_markdown_tree(std::string_view markdown, const OwnMarkup& own = {},
                                               std::size_t depth = 0) {
  const auto root = parse_answer_markdown(markdown);
  if (!root) return std::nullopt;
  // The parser cuts text at every character that might open emphasis or a
  // link ("render_ui(" at "_"); the lines are read whole.
  cmark_consolidate_text_nodes(root.get());
  const std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root.get()));
  for (cmark_event_type event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE;
       event = cmark_iter_next(iter.get())) {
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_LINK && is_own_link(node, own)) continue;
    if (type == CMARK_NODE_HTML_INLINE && contains(own.citations, std::string(literal_of(node)))) continue;
    if (type == CMARK_NODE_HTML_BLOCK) {
      if (const auto rest = after_own_citations(literal_of(node), own)) {
        if (depth == kCitationBlockDepth) return std::string(kLinksOrHtmlInAnswer);
        if (auto refused = check_markdown_tree(*rest, own, depth + 1)) return refused;
        continue;
      }
    }
    if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE || type == CMARK_NODE_HTML_BLOCK ||
        type == CMARK_NODE_HTML_INLINE) {
      return std::string(kLinksOrHtmlInAnswer);
    }
    if (type == CMARK_NODE_TEXT) {
      const char* literal = cmark_node_get_literal(node);
      if (literal != nullptr && starts_interactive_view(literal)) return std::string(kInteractiveViewInAnswer);
    }
  }
  return std::nullopt;
}

constexpr common::RecordField kEnvelopeFields[] = {{"answer"}, {"visual"}};
constexpr common::RecordShape kEnvelopeShape{
    .name = "Envelope", .fields = kEnvelopeFields, .unknown_fields = common::UnknownFields::kReject};

struct Envelope {
  std::vector<AnswerPart> answer{};
  nlohmann::json visual{};
};

tl::expected<Envelope, common::JsonError> read_envelope(const nlohmann::json& value) {
  Envelope envelope;
  TRY(common::read_record(value, kEnvelopeShape,
                          [&envelope](std::size_t field, const nlohmann::json& member)
                              -> tl::expected<void, common::JsonError> {
                            if (field == 0) envelope.answer = TRY(deserialize_answer_parts(member));
                            else envelope.visual = member;
                            return {};
                          }));
  return envelope;
}

class StructuredAnswerRenderer final : public AnswerRenderer {
 public:
  std::optional<std::size_t> find_top_level_json_key(std::string_view text, std::string_view name) const override {
    return assistant::find_top_level_json_key(text, name);
  }
  std::optional<std::string> check_answer_markdown(std::string_view markdown) const override {
    return assistant::check_answer_markdown(markdown);
  }
  std::optional<std::string> check_displayed_answer(std::string_view text,
                                                    const std::vector<AnswerPart>& parts) const override {
    return assistant::check_displayed_answer(text, parts);
  }
  tl::expected<std::string, std::string> render_answer_part(const AnswerPart& part) const override {
    return assistant::render_answer_part(part);
  }
  tl::expected<RenderedAnswer, std::string> render_structured_answer(std::string_view answer_json) const override {
    return assistant::render_structured_answer(answer_json);
  }
};

}  // namespace

tl::expected<RenderedAnswer, std::string> render_structured_answer(std::string_view answer_json) {
  auto value = common::parse_json(answer_json, {.replace_lone_surrogates = true});
  if (!value) return tl::unexpected(fmt::format("{}{}", kInvalidStructuredAnswer, value.error().message()));
  if (!value->is_object() || !value->contains("visual")) return tl::unexpected(std::string(kMissingVisual));
  auto envelope = read_envelope(*value);
  if (!envelope) return tl::unexpected(fmt::format("{}{}", kInvalidStructuredAnswer, envelope.error().message()));

  std::string prose;
  for (const auto& part : envelope->answer) {
    std::string content = part.content;
    pad_trailing_newlines(line_ends(part.break_after), content);
    prose += content;
  }
  if (auto refused = check_answer_markdown(prose)) return tl::unexpected(std::move(*refused));

  RenderedAnswer rendered;
  for (const auto& part : envelope->answer) {
    auto text = render_answer_part(part);
    if (!text) return tl::unexpected(std::move(text).error());
    rendered.text += *text;
  }
  // What the window shows is checked as well: prose and references read
  // together can make markup neither holds alone.
  if (auto refused = check_displayed_answer(rendered.text, envelope->answer)) return tl::unexpected(std::move(*refused));
  if (!envelope->visual.is_null()) {
    scan_answer_blocks(envelope->visual);
    rendered.visual = std::move(envelope->visual);
  }
  return rendered;
}

tl::expected<std::string, std::string> render_answer_part(const AnswerPart& part) {
  std::string text = part.content;
  for (const auto& reference : part.references) {
    auto rendered = render_reference(reference);
    if (!rendered) return tl::unexpected(std::move(rendered).error());
    if (!text.empty() && !ends_with_white_space(text)) text += ' ';
    text += *rendered;
  }
  pad_trailing_newlines(line_ends(part.break_after), text);
  return text;
}

std::optional<std::string> check_answer_markdown(std::string_view markdown) {
  if (has_citation_marker(markdown)) return std::string(kCitationMarkersInAnswer);
  return check_markdown_tree(markdown);
}

std::optional<std::string> check_displayed_answer(std::string_view text, const std::vector<AnswerPart>& parts) {
  if (has_citation_marker(text)) return std::string(kCitationMarkersInAnswer);
  return check_markdown_tree(text, own_markup(parts));
}

std::string markdown_text(std::string_view text) {
  // Character references rather than backslashes: a backslash before "[" or
  // "(" is the window's own mathematics delimiter, and an escaped backtick
  // still closes a code span opened before it.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '>':
      case '!': case '&': case '~': case '$': case '|':
        out += fmt::format("&#{};", static_cast<int>(c));
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::size_t> find_top_level_json_key(std::string_view text, std::string_view name) {
  const std::size_t size = text.size();
  long depth = 0;
  std::size_t at = 0;
  while (at < size) {
    const char c = text[at];
    if (c == '[' || c == '{') {
      ++depth;
      ++at;
      continue;
    }
    if (c == ']' || c == '}') {
      --depth;
      ++at;
      continue;
    }
    if (c != '"') {
      ++at;
      continue;
    }
    const std::size_t open = at;
    for (++at; at < size && text[at] != '"'; ++at) {
      if (text[at] == '\\') ++at;
    }
    if (at >= size) return std::nullopt;  // the string is not closed yet
    ++at;
    const std::string_view quoted = text.substr(open, at - open);
    if (depth != 1 || quoted.size() != name.size() + 2 || quoted.substr(1, name.size()) != name) continue;
    while (at < size && is_blank_byte(text[at])) ++at;
    if (at >= size) return std::nullopt;
    if (text[at] != ':') continue;  // a value, not a key: scanning goes on from here
    ++at;
    while (at < size && is_blank_byte(text[at])) ++at;
    return at;
  }
  return std::nullopt;
}

std::optional<std::string_view> answer_refusal_cause(std::string_view error) {
  struct Refusal {
    std::string_view text;
    std::string_view cause;
  };
  // Each text opens the refusals it stands for: the local-host refusal goes
  // on after its words, the malformed envelope's names the reader's fault.
  constexpr Refusal kRefusals[] = {
      {kTypedReferencesPrefix, "answer_links"},
      {kCitationMarkersInAnswer, "answer_markers"},
      {kInteractiveViewInAnswer, "answer_interactive_view"},
      {kInvalidFileReference, "answer_reference"},
      {kInvalidWebReferenceUrl, "answer_reference"},
      {kInvalidWebReference, "answer_reference"},
      {kInvalidStructuredAnswer, "answer_malformed"},
      {kMissingVisual, "answer_malformed"},
  };
  for (const auto& refusal : kRefusals) {
    if (error.starts_with(refusal.text)) return refusal.cause;
  }
  return std::nullopt;
}

const AnswerRenderer& structured_answer_renderer() {
  static const StructuredAnswerRenderer renderer;
  return renderer;
}

}  // namespace tarvo::assistant
