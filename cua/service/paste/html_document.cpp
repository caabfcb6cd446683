#include "cua/service/paste/html_document.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tarvo::cua::service {
namespace {

// The parser's memory, held in one list so that a parse stopped half-way
// gives all of it back. The allocator is called from inside gumbo: going
// over the budget unwinds through gumbo's C frames (they hold no resources
// of their own) to the parse call.
struct ParseMemory {
  struct alignas(std::max_align_t) Block {
    Block* previous;
    Block* next;
    std::size_t size;
  };
  struct Exhausted {};

  std::size_t live = 0;
  Block* head = nullptr;

  static void* allocate(void* self, std::size_t size) {
    auto* memory = static_cast<ParseMemory*>(self);
    if (size > kHtmlParseMemoryLimit - memory->live) throw Exhausted{};
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) throw Exhausted{};
    *block = Block{nullptr, memory->head, size};
    if (memory->head != nullptr) memory->head->previous = block;
    memory->head = block;
    memory->live += size;
    return block + 1;
  }
  static void release(void* self, void* pointer) {
    if (pointer == nullptr) return;
    auto* memory = static_cast<ParseMemory*>(self);
    Block* block = static_cast<Block*>(pointer) - 1;
    if (block->previous != nullptr) block->previous->next = block->next;
    else memory->head = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    memory->live -= block->size;
    std::free(block);
  }
  ~ParseMemory() {
    while (head != nullptr) release(this, head + 1);
  }
};

// Everything that can open a tag: "<" before a letter, "/", "!" or "?".
std::size_t tag_count(std::string_view html) {
  std::size_t count = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos && at + 1 < html.size(); at = html.find('<', at + 1)) {
    const char next = html[at + 1];
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' || next == '!' || next == '?') ++count;
  }
  return count;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string element_name(const GumboElement& element) {
  GumboStringPiece piece = element.original_tag;
  if (piece.data != nullptr && piece.length > 0) gumbo_tag_from_original_text(&piece);
  const bool written = piece.data != nullptr && piece.length > 0;
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG && written) {
    if (const char* adjusted = gumbo_normalize_svg_tagname(&piece); adjusted != nullptr) return adjusted;
  }
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  return written ? lower_ascii(std::string_view(piece.data, piece.length)) : std::string();
}

std::string attribute_name(const GumboAttribute& attribute) {
  switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return std::string("xlink:") + attribute.name;
    case GUMBO_ATTR_NAMESPACE_XML:
      return std::string("xml:") + attribute.name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::strcmp(attribute.name, "xmlns") == 0 ? std::string("xmlns") : std::string("xmlns:") + attribute.name;
    case GUMBO_ATTR_NAMESPACE_NONE:
      break;
  }
  return attribute.name;
}

HtmlNode::Space space_of(GumboNamespaceEnum space) {
  if (space == GUMBO_NAMESPACE_SVG) return HtmlNode::Space::kSvg;
  if (space == GUMBO_NAMESPACE_MATHML) return HtmlNode::Space::kMathMl;
  return HtmlNode::Space::kHtml;
}

std::unique_ptr<HtmlNode> copy_one(const GumboNode* source) {
  auto node = std::make_unique<HtmlNode>();
  switch (source->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& element = source->v.element;
      node->kind = HtmlNode::Kind::kElement;
      node->space = space_of(element.tag_namespace);
      node->name = element_name(element);
      for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        node->attributes.emplace_back(attribute_name(*attribute), attribute->value);
      }
      break;
    }
    case GUMBO_NODE_COMMENT:
      node->kind = HtmlNode::Kind::kComment;
      node->text = source->v.text.text;
      break;
    default:  // text, white space, CDATA
      node->kind = HtmlNode::Kind::kText;
      node->text = source->v.text.text;
      break;
  }
  return node;
}

const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
  return nullptr;
}

// Copies the children of `source` under `target`, breadth by an explicit
// stack rather than by recursion.
void copy_tree(const GumboNode* source, HtmlNode& target) {
  std::vector<std::pair<const GumboNode*, HtmlNode*>> pending{{source, &target}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    const GumboVector* children = children_of(from);
    if (children == nullptr) continue;
    for (unsigned i = 0; i < children->length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children->data[i]);
      auto copy = copy_one(child);
      copy->parent = to;
      HtmlNode* placed = copy.get();
      to->children.push_back(std::move(copy));
      if (children_of(child) != nullptr) pending.emplace_back(child, placed);
    }
  }
}

constexpr std::array<std::string_view, 18> kVoidElements = {
    "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
    "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};

constexpr std::array<std::string_view, 7> kRawTextParents = {"style", "script", "xmp", "iframe", "noembed", "noframes",
                                                             "plaintext"};

bool is_html_named(const HtmlNode* node, std::string_view name) {
  return node != nullptr && node->kind == HtmlNode::Kind::kElement && node->space == HtmlNode::Space::kHtml &&
         node->name == name;
}

bool is_void(const HtmlNode& node) {
  return node.space == HtmlNode::Space::kHtml &&
         std::find(kVoidElements.begin(), kVoidElements.end(), node.name) != kVoidElements.end();
}

bool is_raw_text(const HtmlNode& text) {
  return std::any_of(kRawTextParents.begin(), kRawTextParents.end(),
                     [&](std::string_view name) { return is_html_named(text.parent, name); });
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

void write_start_tag(std::string& out, const HtmlNode& element) {
  out += '<';
  out += element.name;
  for (const auto& [name, value] : element.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, value, true);
    out += '"';
  }
  out += '>';
}

void write_children(std::string& out, const HtmlNode& root) {
  // (node, end tag due): an element is entered once to write its start tag
  // and its children, and met again to close it.
  std::vector<std::pair<const HtmlNode*, bool>> pending;
  for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) pending.emplace_back(it->get(), false);
  while (!pending.empty()) {
    auto [node, closing] = pending.back();
    pending.pop_back();
    if (closing) {
      out += "</";
      out += node->name;
      out += '>';
      continue;
    }
    switch (node->kind) {
      case HtmlNode::Kind::kText:
        if (is_raw_text(*node)) out += node->text;
        else append_escaped(out, node->text, false);
        break;
      case HtmlNode::Kind::kComment:
        out += "<!--";
        out += node->text;
        out += "-->";
        break;
      case HtmlNode::Kind::kElement:
        write_start_tag(out, *node);
        if (is_void(*node)) break;
        pending.emplace_back(node, true);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) pending.emplace_back(it->get(), false);
        break;
    }
  }
}

}  // namespace

HtmlNode::~HtmlNode() {
  std::vector<std::unique_ptr<HtmlNode>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<HtmlNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }
}

const char* HtmlNode::attribute(std::string_view attribute_name) const {
  for (const auto& [name, value] : attributes) {
    if (name == attribute_name) return value.c_str();
  }
  return nullptr;
}

tl::expected<HtmlDocument, std::string> HtmlDocument::parse(std::string_view html) {
  if (tag_count(html) > kHtmlTagLimit) return tl::unexpected(std::string(kHtmlTooManyTags));
  ParseMemory memory;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParseMemory::allocate;
  options.deallocator = &ParseMemory::release;
  options.userdata = &memory;
  GumboOutput* output = nullptr;
  try {
    output = gumbo_parse_with_options(&options, html.data(), html.size());
  } catch (const ParseMemory::Exhausted&) {
    return tl::unexpected(std::string(kHtmlTooLarge));
  }
  HtmlDocument document;
  const GumboDocument& parsed = output->document->v.document;
  document.has_doctype_ = parsed.has_doctype;
  if (parsed.has_doctype && parsed.name != nullptr) document.doctype_ = parsed.name;
  copy_tree(output->document, *document.root_);
  gumbo_destroy_output(&options, output);
  return document;
}

std::vector<HtmlNode*> descendants(HtmlNode& root) {
  std::vector<HtmlNode*> found;
  std::vector<HtmlNode*> pending;
  for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) pending.push_back(it->get());
  while (!pending.empty()) {
    HtmlNode* node = pending.back();
    pending.pop_back();
    found.push_back(node);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) pending.push_back(it->get());
  }
  return found;
}

std::vector<HtmlNode*> HtmlDocument::elements_named(std::string_view name) {
  std::vector<HtmlNode*> found;
  for (HtmlNode* node : descendants(*root_)) {
    if (node->kind == HtmlNode::Kind::kElement && node->name == name) found.push_back(node);
  }
  return found;
}

HtmlNode* HtmlDocument::first_element(std::string_view name) {
  for (HtmlNode* node : descendants(*root_)) {
    if (node->kind == HtmlNode::Kind::kElement && node->name == name) return node;
  }
  return nullptr;
}

std::string HtmlDocument::serialize() const {
  std::string out;
  if (has_doctype_) {
    out += "<!DOCTYPE ";
    out += doctype_;
    out += '>';
  }
  write_children(out, *root_);
  return out;
}

std::unique_ptr<HtmlNode> detach(HtmlNode& node) {
  HtmlNode* parent = node.parent;
  if (parent == nullptr) return nullptr;
  auto& siblings = parent->children;
  auto at = std::find_if(siblings.begin(), siblings.end(), [&](const auto& child) { return child.get() == &node; });
  std::unique_ptr<HtmlNode> taken = std::move(*at);
  siblings.erase(at);
  taken->parent = nullptr;
  return taken;
}

void prepend_child(HtmlNode& parent, std::unique_ptr<HtmlNode> child) {
  child->parent = &parent;
  parent.children.insert(parent.children.begin(), std::move(child));
}

void append_child(HtmlNode& parent, std::unique_ptr<HtmlNode> child) {
  child->parent = &parent;
  parent.children.push_back(std::move(child));
}

void insert_before(HtmlNode& sibling, std::unique_ptr<HtmlNode> node) {
  HtmlNode* parent = sibling.parent;
  auto& siblings = parent->children;
  auto at = std::find_if(siblings.begin(), siblings.end(), [&](const auto& child) { return child.get() == &sibling; });
  node->parent = parent;
  siblings.insert(at, std::move(node));
}

std::unique_ptr<HtmlNode> make_text_node(std::string text) {
  auto node = std::make_unique<HtmlNode>();
  node->kind = HtmlNode::Kind::kText;
  node->text = std::move(text);
  return node;
}

std::unique_ptr<HtmlNode> make_comment_node(std::string text) {
  auto node = std::make_unique<HtmlNode>();
  node->kind = HtmlNode::Kind::kComment;
  node->text = std::move(text);
  return node;
}

}  // namespace tarvo::cua::service
