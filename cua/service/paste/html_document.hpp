#pragma once

// An HTML5 document that paste content can be reshaped in: gumbo parses the
// text as a whole document, its tree is copied into nodes of our own that
// can be detached, inserted and appended, and the result is written back
// with the HTML5 serialisation rules. Walks and writing keep their own
// stacks, so deep nesting costs memory, not the call stack.
//
// HTML5 parsing is quadratic in two shapes of hostile input: deep nesting
// (each start tag searches the open elements) and unclosed formatting
// elements that are reopened again and again (the tree grows with the
// square of the tags). The parse is therefore bounded twice: by the number
// of tags it is given and by the memory the parser may hold.

#include <tl/expected.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::cua::service {

inline constexpr std::size_t kHtmlTagLimit = 20000;
inline constexpr std::size_t kHtmlParseMemoryLimit = std::size_t{256} << 20;
inline constexpr std::string_view kHtmlTooManyTags = "HTML paste content has more than 20000 tags";
inline constexpr std::string_view kHtmlTooLarge = "HTML paste content grows beyond 256 MiB when parsed";

struct HtmlNode {
  enum class Kind { kElement, kText, kComment };
  enum class Space { kHtml, kSvg, kMathMl };

  Kind kind = Kind::kText;
  Space space = Space::kHtml;
  std::string name;  // an element's tag name as written out
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // a text's or a comment's content
  HtmlNode* parent = nullptr;
  std::vector<std::unique_ptr<HtmlNode>> children;

  HtmlNode() = default;
  HtmlNode(const HtmlNode&) = delete;
  HtmlNode& operator=(const HtmlNode&) = delete;
  // Takes the subtree apart level by level.
  ~HtmlNode();

  const char* attribute(std::string_view attribute_name) const;
};

class HtmlDocument {
 public:
  // Every input within the bounds yields a document with html, head and
  // body (a frameset document has a frameset in place of the body).
  static tl::expected<HtmlDocument, std::string> parse(std::string_view html);

  HtmlNode& root() { return *root_; }
  const HtmlNode& root() const { return *root_; }

  // Every element named `name` (lower case), in document order.
  std::vector<HtmlNode*> elements_named(std::string_view name);
  // The first element named `name`, or nullptr.
  HtmlNode* first_element(std::string_view name);

  std::string serialize() const;

 private:
  // The document node; held apart so that its children's parent stays put
  // when the document moves.
  std::unique_ptr<HtmlNode> root_ = std::make_unique<HtmlNode>();
  std::string doctype_;  // the doctype's name; empty without one
  bool has_doctype_ = false;
};

// Every node under `root` (itself excluded), in document order.
std::vector<HtmlNode*> descendants(HtmlNode& root);

// Takes `node` out of its parent and hands it over.
std::unique_ptr<HtmlNode> detach(HtmlNode& node);

void prepend_child(HtmlNode& parent, std::unique_ptr<HtmlNode> child);
void append_child(HtmlNode& parent, std::unique_ptr<HtmlNode> child);
void insert_before(HtmlNode& sibling, std::unique_ptr<HtmlNode> node);

std::unique_ptr<HtmlNode> make_text_node(std::string text);
std::unique_ptr<HtmlNode> make_comment_node(std::string text);

}  // namespace tarvo::cua::service
