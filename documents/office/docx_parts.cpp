// A note part lists its notes as children of its root; the separators Word
// keeps there (w:type "separator", "continuationSeparator") are no notes.

#include "documents/office/docx_parts.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace tarvo::documents {
namespace {

// Loads the parts that accompany a Word document's body and gives their XML names fixed prefixes,
// so that later lookups can use names such as "w:footnote". read_word_side_parts drives the work:
// headers and footers are found by name and sorted by number, while notes are indexed by id. Both
// routes go through parsed_part, which reads, parses and renames one part, and a part that fails
// there is skipped while the rest go on. The note maps hold node handles into the documents in
// note_parts, so those documents must be in their final place before nodes are taken and must live
// as long as the maps are used.
struct KnownNamespace {
  std::string_view uri;
  std::string_view prefix;
};
// Two URIs lead to "w" because the transitional and strict forms of the standard name this
// vocabulary differently.
constexpr std::array<KnownNamespace, 5> kKnownNamespaces = {{
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
    {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", "wp"},
}};

std::string_view canonical_prefix(std::string_view uri) {
  for (const KnownNamespace& known : kKnownNamespaces) {
    if (known.uri == uri) return known.prefix;
  }
  return {};
}

// "p:name" renamed by the map; "name" to the default namespace's prefix
// when `element` and there is one.
std::string renamed(std::string_view name, const std::map<std::string, std::string, std::less<>>& prefixes,
                    bool element) {
  // An empty result tells the caller to leave the name alone. If the root binds "ns0" to the Word
  // namespace, "ns0:p" becomes "w:p"; if that is the default namespace, its key is the empty
  // prefix and a bare "p" becomes "w:p".
  const std::size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
  // In XML a default namespace does not apply to attributes, so one without a prefix keeps its
  // name.
  if (colon == std::string_view::npos && !element) return {};
  const auto found = prefixes.find(prefix);
  if (found == prefixes.end() || found->second == prefix) return {};
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  return found->second + ":" + std::string(local);
}

}  // namespace

// Takes its bindings from the root element alone. The declarations themselves keep their names,
// and prefixes bound to other namespaces are not touched.
void use_word_prefixes(pugi::xml_document& part) {
  const pugi::xml_node root = part.document_element();
  std::map<std::string, std::string, std::less<>> prefixes;
  for (pugi::xml_attribute attribute : root.attributes()) {
    const std::string_view name = attribute.name();
    if (name != "xmlns" && !name.starts_with("xmlns:")) continue;
    const std::string_view canonical = canonical_prefix(attribute.value());
    if (canonical.empty()) continue;
    prefixes[std::string(name == "xmlns" ? std::string_view() : name.substr(6))] = std::string(canonical);
  }
  // Skips the walk over the whole tree when each recognised prefix is already the expected one.
  const bool any = std::any_of(prefixes.begin(), prefixes.end(), [](const auto& entry) { return entry.first != entry.second; });
  if (!any) return;
  for (pugi::xml_node node = root; node;) {
    if (node.type() == pugi::node_element) {
      if (std::string name = renamed(node.name(), prefixes, true); !name.empty()) node.set_name(name.c_str());
      for (pugi::xml_attribute attribute : node.attributes()) {
        if (std::string name = renamed(attribute.name(), prefixes, false); !name.empty()) attribute.set_name(name.c_str());
      }
    }
    // Goes down first, then sideways, then up to the nearest ancestor with a next sibling.
    // Climbing past the document node leaves a null node, which ends the loop. Deep nesting
    // therefore uses no call stack.
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
}

namespace {

std::optional<pugi::xml_document> parsed_part(const common::ZipArchive& package, std::size_t index,
                                              std::size_t part_limit, unsigned parse_options) {
  auto bytes = package.read_entry(index, part_limit);
  if (!bytes) return std::nullopt;
  pugi::xml_document part;
  // load_buffer parses a copy of its own, so the bytes may be released when this function returns.
  if (!part.load_buffer(bytes->data(), bytes->size(), parse_options)) return std::nullopt;
  use_word_prefixes(part);
  return part;
}

// "word/header12.xml" sorts after "word/header2.xml", as Word numbers them.
long part_number(std::string_view name, std::string_view prefix) {
  // The caller must have checked that the name starts with the prefix. strtol stops at the dot, so
  // "word/header12.xml" gives 12, and a name without a number gives 0.
  return std::strtol(std::string(name.substr(prefix.size())).c_str(), nullptr, 10);
}

void numbered_parts(const common::ZipArchive& package, std::string_view prefix, std::size_t part_limit,
                    unsigned parse_options, std::vector<pugi::xml_document>& out) {
  std::vector<std::pair<long, std::size_t>> found;
  for (std::size_t i = 0; i < package.size(); ++i) {
    const std::string& name = package.entries()[i].name;
    // Looking for a slash after the prefix keeps out files in a subfolder whose name happens to
    // begin the same way.
    if (name.starts_with(prefix) && name.ends_with(".xml") && name.find('/', prefix.size()) == std::string::npos) {
      found.emplace_back(part_number(name, prefix), i);
    }
  }
  // Pairs sort by number first and by package index second, so parts with equal numbers keep their
  // package order.
  std::sort(found.begin(), found.end());
  for (const auto& [number, index] : found) {
    if (auto part = parsed_part(package, index, part_limit, parse_options)) out.push_back(std::move(*part));
  }
}

void note_part(const common::ZipArchive& package, std::string_view name, std::string_view element,
               std::size_t part_limit, unsigned parse_options, WordSideParts& parts,
               std::map<std::string, pugi::xml_node, std::less<>>& notes) {
  const auto index = package.find(name);
  if (!index) return;
  auto part = parsed_part(package, *index, part_limit, parse_options);
  if (!part) return;
  parts.note_parts.push_back(std::move(*part));
  // pugixml takes a null-terminated name, which a string_view does not promise.
  const std::string name_of_note(element);
  for (pugi::xml_node note : parts.note_parts.back().document_element().children(name_of_note.c_str())) {
    const std::string_view type = note.attribute("w:type").value();
    // An ordinary note usually has no w:type, which reads as an empty string here and is kept.
    if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") continue;
    // The first note with a given id wins; later duplicates are ignored.
    notes.try_emplace(note.attribute("w:id").value(), note);
  }
}

}  // namespace

WordSideParts read_word_side_parts(const common::ZipArchive& package, std::size_t part_limit, unsigned parse_options) {
  WordSideParts parts;
  numbered_parts(package, "word/header", part_limit, parse_options, parts.headers);
  numbered_parts(package, "word/footer", part_limit, parse_options, parts.footers);
  // the notes' documents must not move once their nodes are taken
  parts.note_parts.reserve(3);
  // Each of these three calls adds at most one document, which matches the three places reserved.
  // A further note part needs a larger reserve, or the vector could reallocate and move documents
  // whose nodes are already in the maps.
  note_part(package, "word/footnotes.xml", "w:footnote", part_limit, parse_options, parts, parts.footnotes);
  note_part(package, "word/endnotes.xml", "w:endnote", part_limit, parse_options, parts, parts.endnotes);
  note_part(package, "word/comments.xml", "w:comment", part_limit, parse_options, parts, parts.comments);
  return parts;
}

}  // namespace tarvo::documents
