// The kind of a document is told by its first bytes where it can be (a ZIP
// package, an RTF group), since LibreOffice itself looks at the content;
// the extension tells a web page. Parts are read one at a time under the
// package's budget, and every scan is linear in the bytes it reads.

#include "documents/runtime/soffice_input_gate.hpp"

#include "common/files/regular_file.hpp"
#include "common/files/zip.hpp"
#include "common/files/zip_writer.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/image_assets/page_sources.hpp"
#include "documents/runtime/rtf_reading.hpp"

#include <fmt/format.h>
#include <gumbo.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// A web page or RTF document is read whole into memory to be rewritten.
constexpr std::size_t kMaxMarkupBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxPackageEntries = 65'535;
// Matched as the end of a relationship's Type, so the kind is recognised whatever namespace stands
// before it.
constexpr std::string_view kHyperlinkType = "/hyperlink";

// What one reading took out, in the order found. The readers append to it, and an empty list after
// a reading of a page is how the callers tell that nothing was changed.
struct Gate {
  std::vector<std::string> left_out;
};

// The five characters HTML counts as white space, fixed here so that no locale changes what is
// trimmed from a reference before it is judged.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns a view into the caller's text, so it lives no longer than that text; a text of nothing
// but spaces gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The form a reference takes in the list of removals. It is made valid UTF-8 before it is cut, so
// the cut works on whole characters, and the bound keeps one very long address from filling the
// list.
std::string shown_reference(std::string_view reference) {
  return std::string(common::scalar_prefix(common::lossy_utf8(trimmed(reference)), 200));
}

// --- office packages ---

std::string last_segment(std::string_view type) {
  // A type ending in "/relationships/image" gives "image"; a type without a slash is returned
  // whole.
  const std::size_t slash = type.rfind('/');
  return std::string(slash == std::string_view::npos ? type : type.substr(slash + 1));
}

// An office package's relationships without the external ones that are
// not hyperlinks; nothing when none was taken out.
std::optional<std::string> gated_relationships(std::string_view xml, Gate& gate) {
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) return std::nullopt;
  std::vector<pugi::xml_node> dropped;
  for (pugi::xml_node relation : document.document_element().children()) {
    // A relationship without a TargetMode gives an empty value here and is kept, since it names a
    // part inside the package.
    if (!common::ascii_iequals(relation.attribute("TargetMode").value(), "External")) continue;
    const std::string_view type = relation.attribute("Type").value();
    if (type.ends_with(kHyperlinkType)) continue;
    gate.left_out.push_back(last_segment(type) + " " + shown_reference(relation.attribute("Target").value()));
    // Only noted here: removing a node while the loop stands on it would break the iteration, so
    // the removal waits until the loop is done.
    dropped.push_back(relation);
  }
  if (dropped.empty()) return std::nullopt;
  for (pugi::xml_node relation : dropped) relation.parent().remove_child(relation);
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  return out.str();
}

// Links of OpenDocument text and SVG: followed by a reader's click, never
// loaded.
bool is_link_element(std::string_view name) {
  // Any prefix may stand before the "a", so "text:a" and "draw:a" are links as much as SVG's plain
  // "a"; the other two names are matched whole.
  return name == "a" || name.ends_with(":a") || name == "text:bookmark-ref" || name == "office:dde-source";
}

// An XML part (OpenDocument content, an SVG picture, a VML drawing) without
// the outside references of its pictures, objects and sources; nothing
// when none was taken out.
std::optional<std::string> gated_open_document_part(std::string_view xml, Gate& gate) {
  // Every attribute name tested below ends in "href" or "src", so a part holding neither word has
  // nothing to take out and is spared the parse.
  if (xml.find("href") == std::string_view::npos && xml.find("src") == std::string_view::npos) return std::nullopt;
  pugi::xml_document document;
  // By default pugixml drops text made only of white space. It is kept here because the tree may
  // be written back, and a lone space between two elements can be part of what the document shows.
  if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return std::nullopt;
  std::vector<std::pair<pugi::xml_node, pugi::xml_attribute>> dropped;
  for (pugi::xml_node node = document.first_child(); node;) {
    if (node.type() == pugi::node_element && !is_link_element(node.name())) {
      for (pugi::xml_attribute attribute : node.attributes()) {
        const std::string_view name = attribute.name();
        // SVG's and OpenDocument's links, VML's picture sources
        const bool loads = name.ends_with(":href") || name == "href" || name == "src" || name.ends_with(":src");
        if (!loads) continue;
        if (!leads_outside(attribute.value())) continue;
        std::string_view element = node.name();
        // The prefix is dropped for the list of removals only: "draw:image" is reported as
        // "image".
        if (const std::size_t colon = element.find(':'); colon != std::string_view::npos) element.remove_prefix(colon + 1);
        gate.left_out.push_back(std::string(element) + " " + shown_reference(attribute.value()));
        // The owner is stored with the attribute because an attribute handle cannot remove itself.
        // Removal waits for the end of the walk, so the attribute loop never steps on from a
        // removed one.
        dropped.emplace_back(node, attribute);
      }
    }
    // document order, without recursion
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    // The climb above stops at the nearest ancestor with a sibling still to visit. After the last
    // node it passes the document itself, whose parent is null, and the empty node ends the loop.
    if (node) node = node.next_sibling();
  }
  if (dropped.empty()) return std::nullopt;
  for (auto& [node, attribute] : dropped) node.remove_attribute(attribute);
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  return out.str();
}

// --- the parts of a package, by their content types ---

// What each part is, as the package says: an office package's content types
// (defaults by extension, overrides by part), an OpenDocument file's
// manifest.
class PartTypes {
 public:
  // Fills both maps from an office package's listing. Element names are compared by their ending,
  // so a namespace prefix does not hide an entry, and a repeated extension or part keeps the last
  // type given.
  void read_content_types(std::string_view xml) {
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size())) return;
    for (pugi::xml_node entry : document.document_element().children()) {
      const std::string_view kind = entry.name();
      if (kind.ends_with("Default")) {
        defaults_[common::ascii_lower(entry.attribute("Extension").value())] = common::ascii_lower(entry.attribute("ContentType").value());
      } else if (kind.ends_with("Override")) {
        std::string_view part = entry.attribute("PartName").value();
        // Part names start with a slash in this listing but not among the archive's entries;
        // without this the lookup by entry name would never match.
        if (part.starts_with('/')) part.remove_prefix(1);
        parts_[std::string(part)] = common::ascii_lower(entry.attribute("ContentType").value());
      }
    }
  }

  // An OpenDocument manifest names each part by its full path, already in the form of the entry
  // names, so only the exact map is filled. An entry without a media type is stored empty, which
  // type_of treats as not listed.
  void read_manifest(std::string_view xml) {
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size())) return;
    for (pugi::xml_node entry : document.document_element().children()) {
      parts_[entry.attribute("manifest:full-path").value()] = common::ascii_lower(entry.attribute("manifest:media-type").value());
    }
  }

  // The part's own type wins over the default for its extension. With a default of "image/svg+xml"
  // for "svg", the part "media/a.SVG" gets that type unless it has its own; a part with neither
  // gets an empty string, and part_kind then goes by the name.
  std::string type_of(const std::string& part) const {
    if (const auto found = parts_.find(part); found != parts_.end() && !found->second.empty()) return found->second;
    const std::size_t dot = part.rfind('.');
    if (dot == std::string::npos) return {};
    const auto found = defaults_.find(common::ascii_lower(std::string_view(part).substr(dot + 1)));
    return found == defaults_.end() ? std::string() : found->second;
  }

 private:
  // Keyed by the extension in lower case, without its dot.
  std::map<std::string, std::string> defaults_;
  // Keyed by the exact entry name, case kept. The types in both maps are in lower case, which the
  // comparisons in part_kind rely on.
  std::map<std::string, std::string> parts_;
};

enum class PartKind { kRelationships, kXml, kPage, kOther };

// A part is read as what its type says it is (a picture of SVG, a drawing
// of VML, a web page a document embeds), or by its name when the package
// names no type for it.
PartKind part_kind(const std::string& name, const std::string& type) {
  // Relationship parts are told by name before any type is looked at, because their type also ends
  // in "xml" and would send them to the general XML reader, which does not know TargetMode.
  if (name.ends_with(".rels")) return PartKind::kRelationships;
  if (type == "text/html") return PartKind::kPage;
  // The ending covers "application/xml" as well as "image/svg+xml"; VML's type does not end in
  // "xml" and is looked for by its own word.
  if (type.ends_with("xml") || type.find("vmldrawing") != std::string::npos) return PartKind::kXml;
  const std::string lower = common::ascii_lower(name);
  if (type.empty()) {
    if (lower.ends_with(".htm") || lower.ends_with(".html")) return PartKind::kPage;
    if (lower.ends_with(".xml") || lower.ends_with(".svg") || lower.ends_with(".vml")) return PartKind::kXml;
  }
  return PartKind::kOther;
}

// Declared ahead because a package can hold web pages, which gated_package passes to the page
// reader defined further down.
std::string gated_page(std::string page, Gate& gate);

// Has three outcomes: an error refuses the document, an empty optional means there is no new
// package to write, and a string is the whole rewritten package. With `write` false the parts are
// still read, bounded and searched, so the removals are listed as in a real run, but no package is
// built.
tl::expected<std::optional<std::string>, std::string> gated_package(const fs::path& document, const std::string& name,
                                                                    Gate& gate, bool write) {
  auto archive = common::ZipArchive::open_file(document);
  if (!archive) return tl::unexpected("LibreOffice was not given " + name + ": " +
                                      archive.error().message);
  // The bound itself is allowed: 65,535 entries pass and 65,536 are refused.
  if (archive->size() > kMaxPackageEntries) {
    return tl::unexpected(fmt::format("LibreOffice was not given {}: its {} entries are more than {}, the most a "
                                      "document is opened with.",
                                      name, archive->size(), kMaxPackageEntries));
  }
  archive->limit_total(kMaxOpenedPackageBytes, kMaxPackageEntries);
  PartTypes types;
  // Both listings are read before any part, since the kind of a part depends on them. A package
  // normally has one of the two, and the absent one is skipped. The loop below meets the listing
  // again as a part like any other.
  for (const auto& [listing, reader] : {std::pair{"[Content_Types].xml", &PartTypes::read_content_types},
                                        std::pair{"META-INF/manifest.xml", &PartTypes::read_manifest}}) {
    const auto index = archive->find(listing);
    if (!index) continue;
    auto bytes = archive->read_entry(*index, kMaxOpenedPartBytes);
    if (bytes) (types.*reader)(*bytes);
  }
  common::ZipWriter writer;
  bool changed = false;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const common::ZipEntry& entry = archive->entries()[i];
    if (entry.is_directory()) continue;
    // Parts that are not searched are read too: they count against the package's budget and are
    // needed for the copy.
    auto bytes = archive->read_entry(i, kMaxOpenedPartBytes);
    if (!bytes) {
      return tl::unexpected(fmt::format("LibreOffice was not given {}: its part {} could not be read within {} MiB "
                                        "a part and {} MiB in all ({}).",
                                        name, common::lossy_utf8(entry.name),
                                        kMaxOpenedPartBytes >> 20, kMaxOpenedPackageBytes >> 20,
                                        bytes.error().message));
    }
    std::optional<std::string> gated;
    const PartKind kind = part_kind(entry.name, types.type_of(entry.name));
    if (kind == PartKind::kPage) {
      // A list of its own shows whether this page lost anything; gated_page returns the text
      // either way, and an untouched page should not mark the package as changed.
      Gate page;
      std::string text = gated_page(*bytes, page);
      if (!page.left_out.empty()) {
        gate.left_out.insert(gate.left_out.end(), page.left_out.begin(), page.left_out.end());
        gated = std::move(text);
      }
    } else if (kind != PartKind::kOther) {
      // Measured on the raw bytes, before a tree is built from the part.
      if (const std::size_t depth = xml_nesting(*bytes); depth > kMaxOpenedNesting) {
        return tl::unexpected(fmt::format("LibreOffice was not given {}: its part {} nests elements {} deep, past {}, "
                                          "the deepest a document is opened with.",
                                          name, common::lossy_utf8(entry.name), depth,
                                          kMaxOpenedNesting));
      }
      gated = kind == PartKind::kRelationships ? gated_relationships(*bytes, gate) : gated_open_document_part(*bytes, gate);
    }
    changed = changed || gated.has_value();
    if (!write) continue;
    // Unchanged parts are added as well, because a later part may still turn out to need a change
    // and the new package must then be complete.
    if (auto added = writer.add(entry.name, gated ? *gated : *bytes); !added) {
      return tl::unexpected("LibreOffice was not given " + name + ": " + added.error());
    }
  }
  // With nothing taken out the rebuilt package is dropped, and run_gate copies the original file
  // as it is.
  if (!write || !changed) return std::optional<std::string>();
  return std::optional<std::string>(std::move(writer).finish());
}

// --- web pages ---

// The attributes that load what they name, whatever element holds them;
// "href" loads on these elements only (a link's is followed, not loaded).
constexpr std::array<std::string_view, 11> kLoadingAttributes = {
    "src", "srcset", "data", "background", "poster", "lowsrc", "dynsrc", "codebase", "longdesc", "archive",
    "xlink:href"};
// In lower case, like the names element_name returns, so SVG's "feImage" is matched as "feimage".
constexpr std::array<std::string_view, 5> kLoadingHrefElements = {"link", "base", "image", "use", "feimage"};

// Errs towards taking out. A backslash can start a CSS escape that spells "url(" in other
// characters, and an ampersand can start a character reference, so either one counts by itself.
// The address is not judged: even "url(#a)" makes the style count.
bool style_reaches_out(std::string_view css) {
  const std::string lower = common::ascii_lower(css);
  return lower.find("url(") != std::string::npos || lower.find("@import") != std::string::npos ||
         lower.find('\\') != std::string::npos || lower.find('&') != std::string::npos;
}

std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  // Gumbo has no name for a tag it does not know, so the name is cut from the tag's source text,
  // which is not yet in lower case.
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return common::ascii_lower(std::string_view(piece.data, piece.length));
}

std::string attribute_name(const GumboAttribute& attribute) {
  const std::string name = common::ascii_lower(attribute.name);
  // Gumbo moves the "xlink:" prefix of an SVG attribute into a namespace field and leaves "href".
  // The prefix is put back so that the name matches the list of loading attributes; otherwise only
  // a few elements would count.
  return attribute.attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK && !name.starts_with("xlink:") ? "xlink:" + name : name;
}

// One replacement in the page: `length` bytes from `start` give way to `with`, which views a
// string literal. Offsets refer to the page as it was parsed.
struct PageEdit {
  std::size_t start;
  std::size_t length;
  std::string_view with;
};

// Frees the parse tree on every way out of gated_page. It is the tree's only owner, so it must not
// be copied.
struct GumboTree {
  GumboOutput* output;
  ~GumboTree() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// The page with each outside reference's value emptied in place, found by
// gumbo as a browser's parser finds them: the text of a script, a title or
// a comment is no markup, whatever quotes it holds. A value is emptied where
// its source text lies, so the rest of the page stays byte for byte.
std::string gated_page(std::string page, Gate& gate) {
  const GumboTree tree{gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size())};
  // Gumbo's source pieces point into the page's own buffer, so a difference of pointers is an
  // offset. The page must therefore stay unchanged until the whole tree has been walked.
  const auto offset_of = [&](const char* data) { return static_cast<std::size_t>(data - page.data()); };
  std::vector<PageEdit> edits;
  std::vector<const GumboNode*> stack = {tree.output->document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& element = node->v.element;
      children = &element.children;
      const std::string tag = element_name(element);
      for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        // an attribute gumbo made up (a repeated one's merge) has no text
        if (attribute->original_value.length == 0 || attribute->original_value.data == nullptr) continue;
        const std::string name = attribute_name(*attribute);
        const bool loads = std::find(kLoadingAttributes.begin(), kLoadingAttributes.end(), name) != kLoadingAttributes.end() ||
                           (name == "href" && std::find(kLoadingHrefElements.begin(), kLoadingHrefElements.end(), tag) !=
                                                  kLoadingHrefElements.end());
        // A style holds CSS rather than one address, so it is judged by its text; the other
        // attributes must both load something and lead outside.
        const bool outside = loads ? leads_outside(attribute->value) : name == "style" && style_reaches_out(attribute->value);
        if (!outside) continue;
        gate.left_out.push_back(name == "style" ? tag + " style with addresses"
                                                : tag + " " + name + " " + shown_reference(attribute->value));
        // The source piece of a value includes its quotes, if it has any, so a quoted and an
        // unquoted value both become an empty quoted one.
        edits.push_back({offset_of(attribute->original_value.data), attribute->original_value.length, "\"\""});
      }
      if (tag == "style") {
        for (unsigned i = 0; i < element.children.length; ++i) {
          const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
          if (child->type != GUMBO_NODE_TEXT || !style_reaches_out(child->v.text.text)) continue;
          gate.left_out.emplace_back("style sheet with addresses");
          edits.push_back({offset_of(child->v.text.original_text.data), child->v.text.original_text.length, ""});
        }
      }
    }
    if (children == nullptr) continue;
    // Pushed last to first, so the first child is taken from the stack next and removals are
    // listed in document order.
    for (unsigned i = children->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
  // from the end, so every earlier offset still holds
  std::sort(edits.begin(), edits.end(), [](const PageEdit& a, const PageEdit& b) { return a.start > b.start; });
  for (const PageEdit& edit : edits) {
    // With edits at 10 and 50, the one at 50 is made first and leaves offset 10 valid. An edit
    // reaching past the page's end is skipped.
    if (edit.start + edit.length <= page.size()) page.replace(edit.start, edit.length, edit.with);
  }
  return page;
}

enum class Kind { kPackage, kPage, kRtf, kCompound, kOther };

Kind kind_of(const fs::path& document, std::string_view head) {
  // The second signature is the end record with which a ZIP archive without entries begins.
  if (head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06")) return Kind::kPackage;
  if (head.starts_with(kCompoundFileSignature)) return Kind::kCompound;
  if (head.starts_with("{\\rtf")) return Kind::kRtf;
  // The extension counts only after the content has matched nothing: a file named .html that
  // begins as a ZIP archive is read as a package.
  const std::string extension = common::ascii_lower(document.extension().string());
  if (extension == ".html" || extension == ".htm" || extension == ".xhtml") return Kind::kPage;
  return Kind::kOther;
}

// Readings of a page or an RTF text before it is refused as never settling.
constexpr int kMaxGatePasses = 8;

// The one path behind both public functions. With a folder it writes the document to open there
// under its own file name; with a null folder it makes the same checks and returns only the
// removals, leaving the path empty.
tl::expected<GatedInput, std::string> run_gate(const fs::path& document, const fs::path* folder,
                                               std::string_view shown_as, CompoundFiles compound) {
  const std::string name = shown_as.empty() ? document.filename().string() : std::string(shown_as);
  auto file = common::OpenRegularFile::open_no_follow(document);
  if (!file) return tl::unexpected("LibreOffice was not given " + name + ": " + file.error().message);
  auto head = file->read_up_to(8);
  if (!head) return tl::unexpected("LibreOffice was not given " + name + ": " + head.error().message);
  Gate gate;
  GatedInput result;
  if (folder) result.path = *folder / document.filename();
  const Kind kind = kind_of(document, *head);
  std::optional<std::string> rewritten;
  if (kind == Kind::kCompound && compound == CompoundFiles::kRefused) {
    return tl::unexpected("LibreOffice was not given " + name + " to convert: a Word, Excel or PowerPoint 97-2003 "
                          "file is first saved as its Office Open XML package, which is then read like any other.");
  }
  // A compound file that was let through matches none of these branches, nor does a file of kind
  // kOther; both are copied unchanged with nothing listed.
  if (kind == Kind::kPackage) {
    auto package = gated_package(document, name, gate, folder != nullptr);
    if (!package) return tl::unexpected(package.error());
    rewritten = std::move(*package);
  } else if (kind == Kind::kRtf) {
    auto text = common::read_regular_file(document, kMaxMarkupBytes);
    if (!text) return tl::unexpected("LibreOffice was not given " + name + ": " + text.error().message);
    auto gated = gate_rtf(*text);
    if (!gated) return tl::unexpected("LibreOffice was not given " + name + ": " + gated.error() + ".");
    gate.left_out = std::move(gated->left_out);
    if (gated->text != *text) rewritten = std::move(gated->text);
  } else if (kind == Kind::kPage) {
    auto text = common::read_regular_file(document, kMaxMarkupBytes);
    if (!text) return tl::unexpected("LibreOffice was not given " + name + ": " + text.error().message);
    // A position before the end of the text means a limit was passed there; the page is then
    // refused, not shortened, before gumbo parses it.
    if (page_nesting_cut(*text) < text->size()) {
      return tl::unexpected(fmt::format("LibreOffice was not given {}: its elements nest deeper than {} or a tag "
                                        "holds more than {} attributes, past what a page is opened with.",
                                        name, kMaxPageNesting, kMaxTagAttributes));
    }
    // Emptying a value can join what is left into a new address (a quote
    // that closed one value now opens another), so the text LibreOffice
    // opens is read again until a reading takes nothing out, and refused if
    // it does not settle.
    std::string gated = *text;
    for (int pass = 0;; ++pass) {
      // Passes 0 to 7 are the eight readings allowed. A page whose values are all emptied in the
      // first is found clean in the second and leaves the loop; one that still loses something in
      // the eighth is refused here.
      if (pass == kMaxGatePasses) {
        return tl::unexpected("LibreOffice was not given " + name + ": its outside addresses could not all be taken out.");
      }
      // A fresh list for each reading, since an empty one is the sign that the text has settled;
      // the removals of all readings are joined below.
      Gate reading;
      gated = gated_page(std::move(gated), reading);
      if (reading.left_out.empty()) break;
      gate.left_out.insert(gate.left_out.end(), reading.left_out.begin(), reading.left_out.end());
    }
    if (gated != *text) rewritten = std::move(gated);
  }
  result.left_out = std::move(gate.left_out);
  if (!folder) return result;
  std::error_code error;
  if (rewritten) {
    std::ofstream out(result.path, std::ios::binary | std::ios::trunc);
    out.write(rewritten->data(), static_cast<std::streamsize>(rewritten->size()));
    // A stream keeps its failed state, so this one check covers the opening, the write and the
    // flush.
    if (!out.flush()) return tl::unexpected("write the document LibreOffice opens: " + result.path.string());
  } else if (fs::copy_file(document, result.path, fs::copy_options::overwrite_existing, error); error) {
    return tl::unexpected("copy the document LibreOffice opens: " + error.message());
  }
  return result;
}

}  // namespace

// True only for a path that starts from the document's own folder. In "a/b:c" the slash comes
// before the colon, so the colon belongs to a file name; in "http:" or "C:" nothing precedes it
// and it ends a scheme or drive. An ampersand is refused because a character reference could stand
// for a slash or colon.
bool names_by_relative_path(std::string_view reference) {
  const std::string_view value = trimmed(reference);
  if (value.empty() || value.front() == '/' || value.front() == '\\' || value.find('&') != std::string_view::npos) {
    return false;
  }
  const std::size_t colon = value.find(':');
  const std::size_t slash = value.find_first_of("/\\?#");
  return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

bool leads_outside(std::string_view reference) {
  const std::string_view value = trimmed(reference);
  if (value.empty()) return false;
  // A data address carries its content within itself, so nothing is fetched for it. This must come
  // before the next test, which would take its colon for a scheme's.
  if (common::ascii_lower(value.substr(0, 5)) == "data:") return false;
  if (!names_by_relative_path(value)) return true;
  // a relative path that climbs above its own folder at any point
  long depth = 0;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find_first_of("/\\", start), value.size());
    const std::string_view segment = value.substr(start, end - start);
    if (segment == "..") {
      // Checked at each step, not at the end: "../a/b" would finish at 1 but has already left the
      // folder at its first segment. "media/../x" goes 1, 0, 1 and stays inside; "media/../../x"
      // reaches -1.
      if (--depth < 0) return true;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

// Counts open elements in one pass over the text without building a tree. "<a><b/><c></c></a>"
// gives 2: a opens level 1, b closes itself and is not counted, c opens level 2.
std::size_t xml_nesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    const auto skip_to = [&](std::string_view end) {
      const std::size_t found = text.find(end, i);
      // A construct that is never closed moves to the end of the text, which ends the outer loop.
      i = found == std::string_view::npos ? text.size() : found + end.size();
    };
    if (rest.starts_with("<!--")) {
      skip_to("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skip_to("]]>");
    } else if (rest.starts_with("<?")) {
      skip_to("?>");
    } else if (rest.starts_with("<!")) {
      skip_to(">");
    } else if (rest.starts_with("</")) {
      // The depth is unsigned, so a closing tag too many must not take it below zero, where it
      // would wrap to a huge number.
      if (depth > 0) --depth;
      skip_to(">");
    } else {
      // to the tag's end, quoted values passed over whole
      std::size_t at = i + 1;
      char quote = '\0';
      // A ">" inside a quoted value, as in t="x>y", does not end the tag, and a quote of the other
      // kind inside it is plain text.
      while (at < text.size() && (quote != '\0' || text[at] != '>')) {
        if (quote == '\0' && (text[at] == '"' || text[at] == '\'')) {
          quote = text[at];
        } else if (text[at] == quote) {
          quote = '\0';
        }
        ++at;
      }
      const bool closes_itself = at < text.size() && text[at - 1] == '/';
      if (!closes_itself) deepest = std::max(deepest, ++depth);
      i = at + 1;
    }
  }
  return deepest;
}

tl::expected<GatedInput, std::string> gate_soffice_input(const fs::path& document, const fs::path& folder,
                                                         std::string_view shown_as, CompoundFiles compound) {
  return run_gate(document, &folder, shown_as, compound);
}

tl::expected<std::vector<std::string>, std::string> soffice_left_out(const fs::path& document) {
  // No folder means nothing is written. Compound files are refused, so asking about one gives an
  // error and not an empty list.
  auto gated = run_gate(document, nullptr, {}, CompoundFiles::kRefused);
  if (!gated) return tl::unexpected(gated.error());
  return std::move(gated->left_out);
}

}  // namespace tarvo::documents
