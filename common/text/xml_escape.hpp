#pragma once

// Text as XML character data or attribute value: the five predefined
// entities for "&", "<", ">", "'" and '"', and nothing XML 1.0 cannot hold
// (the C0 controls but tab, line feed and carriage return, U+FFFE, U+FFFF),
// so that no writer of a document part can make it unreadable.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

// True for a character of the XML 1.0 Char production.
bool xml_char_allowed(char32_t c);

// The text with every character XML 1.0 cannot hold left out; ill-formed
// UTF-8 is left as it is (it is no character to judge).
std::string xml_fit_text(std::string_view text);

std::string xml_escape(std::string_view text);

// The spreadsheet form of a text (OOXML ST_Xstring): each character XML
// cannot hold written as "_xHHHH_", which readers turn back into it.
std::string ooxml_escaped_text(std::string_view text);

// What a writer left out of (or escaped in) the texts it was given: how many
// characters and which ones, for the tool result that tells the model.
struct UnfitXmlCharacters {
  std::size_t count = 0;
  std::vector<char32_t> distinct;

  void add(std::string_view text);
  // "U+0001, U+000B" in the order first met.
  std::string names() const;
  // The sentence for a tool result, `how` saying what became of them
  // ("dropped"); empty when there were none.
  std::string note(std::string_view how) const;
};

}  // namespace tarvo::common
