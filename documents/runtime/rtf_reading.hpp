#pragma once

// RTF read as LibreOffice reads it, by one tokenizer for the gate before
// LibreOffice and for the text a conversion of it must show: groups,
// control words with their parameters, control symbols, hexadecimal and
// Unicode escapes and binary data, with the destination each group writes
// to. The gate takes out what would load from outside (fields that include
// pictures or text by address, whatever control words precede their
// instruction; linked objects; the document template) and refuses a text
// nested deeper than a document is opened with.

#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// Groups nested deeper than this are refused: word processors write a few
// dozen levels, and LibreOffice's RTF import recurses with the depth.
inline constexpr std::size_t kMaxRtfNesting = 512;

struct GatedRtf {
  // The text with every outside reference made inert, byte for byte as long
  // as the source: a field's instruction, its address included, becomes
  // one LibreOffice does not know, so the field shows its last result; a
  // linked object loses its link and data, so it shows its last picture.
  std::string text;
  // What was taken out, each as "{what} {address}", in document order.
  std::vector<std::string> left_out;
};

inline constexpr std::string_view kRtfFieldsNotInert = "it holds fields that could not be made inert";

// Fails with "it nests groups {n} deep, past {bound}, the deepest a
// document is opened with", "it declares more than {bound} fonts, past
// what a document is opened with", "its field instructions hold more than
// {bound} characters, past what a document is opened with", or with
// kRtfFieldsNotInert.
tl::expected<GatedRtf, std::string> gate_rtf(std::string text);

// The text a reader sees: the body's characters (field results included),
// without the tables, pictures, objects, headers, footers, notes and
// comments that are destinations of their own, Unicode escapes decoded and
// other bytes read in the document's and its fonts' code pages
// (rtf_code_pages.hpp).
std::string rtf_shown_text(std::string_view text);

}  // namespace tarvo::documents
