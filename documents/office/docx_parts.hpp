#pragma once

// The parts of a Word document beside its body that a reader of the page
// also sees, as the Word walk reads them: the headers and footers, the
// footnotes, endnotes and comments by their ids; and the one reading of
// Word's XML names whatever prefixes the writer chose, since a part binds
// WordprocessingML's namespace to any prefix (or none) and is read by URI.

#include "common/files/zip.hpp"

#include <pugixml.hpp>
#include <tl/expected.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// Renames the elements and attributes of the namespaces Word's readers
// look for (WordprocessingML, relationships, markup compatibility,
// drawing's Word part) to the prefixes they look for ("w:", "r:", "mc:",
// "wp:"), as the document element declares them. Iterative, in place.
void use_word_prefixes(pugi::xml_document& part);

// The kinds of note a run refers to, and their parts.
enum class NoteKind { kFootnote, kEndnote, kComment };

struct WordSideParts {
  // Each header and footer part, in the package's order.
  std::vector<pugi::xml_document> headers;
  std::vector<pugi::xml_document> footers;
  // Each note's element by its id.
  std::map<std::string, pugi::xml_node, std::less<>> footnotes;
  std::map<std::string, pugi::xml_node, std::less<>> endnotes;
  std::map<std::string, pugi::xml_node, std::less<>> comments;
  // The documents the note elements live in.
  std::vector<pugi::xml_document> note_parts;
};

// The side parts of the package; one that is absent, too large or does not
// parse adds nothing, as a damaged header must not cost the body.
WordSideParts read_word_side_parts(const common::ZipArchive& package, std::size_t part_limit, unsigned parse_options);

}  // namespace tarvo::documents
