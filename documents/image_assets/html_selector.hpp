#pragma once

// A CSS selector matcher over gumbo's document tree, for the fixed selectors
// of the program's own page scans: a comma-separated list of compound
// selectors joined by descendant combinators, each compound a tag name (or
// "*") with attribute-presence tests ("video[poster]", "picture source").
// Names compare without regard to ASCII case, as HTML's do.

#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

class HtmlSelector {
 public:
  // Parts the matcher does not know (classes, ids, other combinators) are
  // not accepted; the program's selectors are fixed, so a mistake shows in
  // its tests as a selector that matches nothing.
  explicit HtmlSelector(std::string_view selector);

  bool matches(const GumboNode* element) const;

  // Every matching element under `root`, in document order.
  std::vector<const GumboNode*> select(const GumboNode* root) const;

 private:
  struct Compound {
    std::string tag;  // lower case; "*" or empty for any
    std::vector<std::string> attributes;
  };
  using Complex = std::vector<Compound>;  // outermost first
  static bool matches_compound(const GumboNode* element, const Compound& compound);
  bool matches_complex(const GumboNode* element, const Complex& complex) const;
  std::vector<Complex> alternatives_;
  bool valid_ = true;
};

// The value of the attribute `name` of an element, or nullptr without one.
const char* html_attribute(const GumboNode* element, const char* name);

}  // namespace tarvo::documents
