// The selector matcher of the page scans; see html_selector.hpp.

#include "documents/image_assets/html_selector.hpp"

#include "common/text/ascii.hpp"

#include <cctype>

namespace tarvo::documents {
namespace {

// The cast is needed because isalnum is undefined for negative char values. The star is included
// so that "*" is parsed as a tag.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '*'; }

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// Tags gumbo knows have a fixed lower-case name. For the rest, the name is cut out of the original
// source text and lowered here, to compare equal with the lowered selector.
std::string element_name(const GumboNode* element) {
  const GumboElement& e = element->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece original = e.original_tag;
  gumbo_tag_from_original_text(&original);
  return common::ascii_lower(std::string_view(original.data, original.length));
}

}  // namespace

// Splits at commas into alternatives and at white space into compounds: "picture source,
// video[poster]" becomes one alternative of two compounds and one of a single compound with one
// attribute.
HtmlSelector::HtmlSelector(std::string_view selector) {
  Complex complex;
  std::size_t i = 0;
  // Closes the current alternative. An empty one, from an empty selector, a doubled comma or a
  // trailing comma, makes the whole selector invalid.
  const auto finish = [&] {
    if (complex.empty()) {
      valid_ = false;
    } else {
      alternatives_.push_back(std::move(complex));
    }
    // A moved-from vector has no guaranteed content, so it is emptied before reuse.
    complex.clear();
  };
  while (i < selector.size()) {
    const char c = selector[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      ++i;
      continue;
    }
    if (c == ',') {
      finish();
      ++i;
      continue;
    }
    Compound compound;
    while (i < selector.size() && is_name_char(selector[i])) compound.tag.push_back(selector[i++]);
    compound.tag = common::ascii_lower(compound.tag);
    while (i < selector.size() && selector[i] == '[') {
      const std::size_t close = selector.find(']', i);
      if (close == std::string_view::npos) {
        valid_ = false;
        return;
      }
      compound.attributes.push_back(common::ascii_lower(selector.substr(i + 1, close - i - 1)));
      i = close + 1;
    }
    // Nothing was consumed, so the character is one the parser does not know, such as a dot or
    // ">". Going round again would stay on it forever.
    if (compound.tag.empty() && compound.attributes.empty()) {
      valid_ = false;
      return;
    }
    complex.push_back(std::move(compound));
  }
  finish();
}

bool HtmlSelector::matches_compound(const GumboNode* element, const Compound& compound) {
  if (!is_element(element)) return false;
  if (!compound.tag.empty() && compound.tag != "*" && element_name(element) != compound.tag) return false;
  for (const std::string& attribute : compound.attributes) {
    if (html_attribute(element, attribute.c_str()) == nullptr) return false;
  }
  return true;
}

// Works from right to left: the last compound must match the element itself. For "picture source"
// on a source element, k then takes only the value 0 and the search climbs for a picture. With a
// single compound the loop does not run.
bool HtmlSelector::matches_complex(const GumboNode* element, const Complex& complex) const {
  if (!matches_compound(element, complex.back())) return false;
  // Descendant combinators: each earlier compound must match some ancestor,
  // nearest ancestors first (greedy matching is exact for descendants).
  const GumboNode* ancestor = element->parent;
  for (std::size_t k = complex.size() - 1; k-- > 0;) {
    while (ancestor != nullptr && !matches_compound(ancestor, complex[k])) ancestor = ancestor->parent;
    if (ancestor == nullptr) return false;
    // Moves past the matched ancestor so that it cannot serve two compounds: "div div" needs two
    // divs, one inside the other.
    ancestor = ancestor->parent;
  }
  return true;
}

bool HtmlSelector::matches(const GumboNode* element) const {
  if (!valid_ || element == nullptr || !is_element(element)) return false;
  for (const Complex& complex : alternatives_) {
    if (matches_complex(element, complex)) return true;
  }
  return false;
}

// The root is tested as well and must not be null. A document node is never a result but its
// children are visited.
std::vector<const GumboNode*> HtmlSelector::select(const GumboNode* root) const {
  std::vector<const GumboNode*> found;
  // An explicit stack: a page's nesting depth is the page's choice.
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (!is_element(node) && node->type != GUMBO_NODE_DOCUMENT) continue;
    if (node->type != GUMBO_NODE_DOCUMENT && matches(node)) found.push_back(node);
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    // Pushed last to first, so the first child is popped next and its whole subtree is visited
    // before its siblings, which gives document order.
    for (unsigned i = children.length; i-- > 0;) pending.push_back(static_cast<const GumboNode*>(children.data[i]));
  }
  return found;
}

// The string belongs to the gumbo tree and must not be used after the tree is destroyed. An
// attribute present with an empty value gives a non-null pointer, so presence tests accept it.
const char* html_attribute(const GumboNode* element, const char* name) {
  if (element == nullptr || !is_element(element)) return nullptr;
  const GumboAttribute* attribute = gumbo_get_attribute(&element->v.element.attributes, name);
  return attribute != nullptr ? attribute->value : nullptr;
}

}  // namespace tarvo::documents
