#pragma once

// What LibreOffice is given to open, and what it writes before it reaches a
// user's folder: a copy of the document with everything that would reach
// outside it taken out, each input read as LibreOffice reads it. An office
// package loses its external relationships (linked pictures, objects,
// templates, frames) but its hyperlinks, and every part is read by its
// content type: an OpenDocument part, an SVG picture or a VML drawing loses
// its linked pictures and objects, a web page it embeds what it would load.
// A web page, read by gumbo as a browser reads it, loses the addresses of
// its pictures, frames, objects and style sheets that lie outside its
// folder; an RTF document, read by its tokenizer (rtf_reading.hpp), its
// picture and text fields, linked objects and template.
// An OLE compound file (Word, Excel and PowerPoint 97-2003) cannot be read
// here: it is given to LibreOffice only to be saved as its Office Open XML
// package (legacy_office.hpp), and only that package, through this gate,
// to anything else.
// A package nested deeper than an office program writes, or that inflates
// past the bound, is refused before LibreOffice spends its time on it. The
// run itself is confined as well (no network, only its own folders), so a
// reference the gate does not know still reaches nothing.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// Elements nested deeper than this in an XML part of a package are
// refused: office programs write a few dozen levels, and LibreOffice's
// import recurses with the depth.
inline constexpr std::size_t kMaxOpenedNesting = 512;
// What a package's parts may inflate to, each and together.
inline constexpr std::size_t kMaxOpenedPartBytes = std::size_t{256} << 20;
inline constexpr std::uint64_t kMaxOpenedPackageBytes = std::uint64_t{1} << 30;

// The first bytes of an OLE compound file.
inline constexpr std::string_view kCompoundFileSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Whether a compound file passes unread (into a run that saves it as its
// package) or is refused.
enum class CompoundFiles { kRefused, kSavedAsPackage };

struct GatedInput {
  // The copy LibreOffice opens, named as the document is.
  std::filesystem::path path;
  // What was taken out, each as "{what} {address}", in document order.
  std::vector<std::string> left_out;
};

// Writes the copy of `document` into `folder` (an existing private folder).
// Fails with the reason a document is refused, naming the part and the
// bound, and the document as `shown_as` (its file name when empty), so a
// private copy's name is never shown.
tl::expected<GatedInput, std::string> gate_soffice_input(const std::filesystem::path& document,
                                                         const std::filesystem::path& folder,
                                                         std::string_view shown_as = {},
                                                         CompoundFiles compound = CompoundFiles::kRefused);

// What gate_soffice_input would take out of `document`, without writing a
// copy: for a result that says what LibreOffice was not shown.
tl::expected<std::vector<std::string>, std::string> soffice_left_out(const std::filesystem::path& document);

// Whether a reference a document names leads outside it: anything but a
// plain relative path that stays in its folder (an address with a scheme,
// an absolute path, one that climbs with "..", one with character
// references that could spell either). Inline "data:" content stays.
bool leads_outside(std::string_view reference);

// Whether a reference is a plain relative path, climbing with ".." or not:
// no scheme, not absolute, no character references.
bool names_by_relative_path(std::string_view reference);

// The deepest element nesting of an XML text, counted by its tags; comments,
// processing instructions, CDATA and quoted attribute values hold none.
std::size_t xml_nesting(std::string_view text);

}  // namespace tarvo::documents
