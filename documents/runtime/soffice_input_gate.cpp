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

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <sstream>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// A web page or RTF document is read whole into memory to be rewritten.
constexpr std::size_t kMaxMarkupBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxPackageEntries = 65'535;
constexpr std::string_view kHyperlinkType = "/hyperlink";

struct Gate {
  std::vector<std::string> left_out;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string shown_reference(std::string_view reference) {
  return std::string(common::scalar_prefix(common::lossy_utf8(trimmed(reference)), 200));
}

// --- office packages ---

std::string last_segment(std::string_view type) {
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
    if (!common::ascii_iequals(relation.attribute("TargetMode").value(), "External")) continue;
    const std::string_view type = relation.attribute("Type").value();
    if (type.ends_with(kHyperlinkType)) continue;
    gate.left_out.push_back(last_segment(type) + " " + shown_reference(relation.attribute("Target").value()));
    dropped.push_back(relation);
  }
  if (dropped.empty()) return std::nullopt;
  for (pugi::xml_node relation : dropped) relation.parent().remove_child(relation);
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  return out.str();
}

// Links of OpenDocument text: followed by a reader's click, never loaded.
bool is_link_element(std::string_view name) {
  return name == "text:a" || name == "draw:a" || name == "text:bookmark-ref" || name == "office:dde-source";
}

// An OpenDocument part without the outside references of its pictures,
// objects and sources; nothing when none was taken out.
std::optional<std::string> gated_open_document_part(std::string_view xml, Gate& gate) {
  if (xml.find("href") == std::string_view::npos) return std::nullopt;
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return std::nullopt;
  std::vector<std::pair<pugi::xml_node, pugi::xml_attribute>> dropped;
  for (pugi::xml_node node = document.first_child(); node;) {
    if (node.type() == pugi::node_element && !is_link_element(node.name())) {
      for (pugi::xml_attribute attribute : node.attributes()) {
        const std::string_view name = attribute.name();
        if (!name.ends_with(":href") && name != "href") continue;
        if (!leads_outside(attribute.value())) continue;
        std::string_view element = node.name();
        if (const std::size_t colon = element.find(':'); colon != std::string_view::npos) element.remove_prefix(colon + 1);
        gate.left_out.push_back(std::string(element) + " " + shown_reference(attribute.value()));
        dropped.emplace_back(node, attribute);
      }
    }
    // document order, without recursion
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  if (dropped.empty()) return std::nullopt;
  for (auto& [node, attribute] : dropped) node.remove_attribute(attribute);
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  return out.str();
}

bool is_xml_part(std::string_view name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

tl::expected<std::optional<std::string>, std::string> gated_package(const fs::path& document, Gate& gate,
                                                                    bool write) {
  auto archive = common::ZipArchive::open_file(document);
  if (!archive) return tl::unexpected("LibreOffice was not given " + document.filename().string() + ": " +
                                      archive.error().message);
  if (archive->size() > kMaxPackageEntries) {
    return tl::unexpected(fmt::format("LibreOffice was not given {}: its {} entries are more than {}, the most a "
                                      "document is opened with.",
                                      document.filename().string(), archive->size(), kMaxPackageEntries));
  }
  archive->limit_total(kMaxOpenedPackageBytes, kMaxPackageEntries);
  common::ZipWriter writer;
  bool changed = false;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const common::ZipEntry& entry = archive->entries()[i];
    if (entry.is_directory()) continue;
    auto bytes = archive->read_entry(i, kMaxOpenedPartBytes);
    if (!bytes) {
      return tl::unexpected(fmt::format("LibreOffice was not given {}: its part {} could not be read within {} MiB "
                                        "a part and {} MiB in all ({}).",
                                        document.filename().string(), common::lossy_utf8(entry.name),
                                        kMaxOpenedPartBytes >> 20, kMaxOpenedPackageBytes >> 20,
                                        bytes.error().message));
    }
    std::optional<std::string> gated;
    if (is_xml_part(entry.name)) {
      if (const std::size_t depth = xml_nesting(*bytes); depth > kMaxOpenedNesting) {
        return tl::unexpected(fmt::format("LibreOffice was not given {}: its part {} nests elements {} deep, past {}, "
                                          "the deepest a document is opened with.",
                                          document.filename().string(), common::lossy_utf8(entry.name), depth,
                                          kMaxOpenedNesting));
      }
      gated = entry.name.ends_with(".rels") ? gated_relationships(*bytes, gate) : gated_open_document_part(*bytes, gate);
    }
    changed = changed || gated.has_value();
    if (!write) continue;
    if (auto added = writer.add(entry.name, gated ? *gated : *bytes); !added) {
      return tl::unexpected("LibreOffice was not given " + document.filename().string() + ": " + added.error());
    }
  }
  if (!write || !changed) return std::optional<std::string>();
  return std::optional<std::string>(std::move(writer).finish());
}

// --- web pages ---

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
         c == '_';
}

// The attributes that load what they name, whatever element holds them;
// "href" loads on these elements only (a link's is followed, not loaded).
constexpr std::array<std::string_view, 11> kLoadingAttributes = {
    "src", "srcset", "data", "background", "poster", "lowsrc", "dynsrc", "codebase", "longdesc", "archive",
    "xlink:href"};
constexpr std::array<std::string_view, 5> kLoadingHrefElements = {"link", "base", "image", "use", "feimage"};

bool style_reaches_out(std::string_view css) {
  const std::string lower = common::ascii_lower(css);
  return lower.find("url(") != std::string::npos || lower.find("@import") != std::string::npos ||
         lower.find('\\') != std::string::npos || lower.find('&') != std::string::npos;
}

// The page with each outside reference's value emptied in place.
std::string gated_page(std::string page, Gate& gate) {
  std::size_t i = 0;
  while ((i = page.find('<', i)) != std::string::npos) {
    if (page.compare(i, 4, "<!--") == 0) {
      const std::size_t end = page.find("-->", i + 4);
      if (end == std::string::npos) break;
      i = end + 3;
      continue;
    }
    std::size_t at = i + 1;
    while (at < page.size() && name_char(page[at])) ++at;
    const std::string tag = common::ascii_lower(std::string_view(page).substr(i + 1, at - i - 1));
    if (tag.empty()) {
      ++i;
      continue;
    }
    // attributes up to the tag's end
    while (at < page.size() && page[at] != '>') {
      if (is_space(page[at]) || page[at] == '/') {
        ++at;
        continue;
      }
      const std::size_t name_start = at;
      while (at < page.size() && !is_space(page[at]) && page[at] != '=' && page[at] != '>' && page[at] != '/') ++at;
      const std::string name = common::ascii_lower(std::string_view(page).substr(name_start, at - name_start));
      while (at < page.size() && is_space(page[at])) ++at;
      if (at >= page.size() || page[at] != '=') continue;
      ++at;
      while (at < page.size() && is_space(page[at])) ++at;
      std::size_t value_start = at;
      std::size_t value_end = at;
      const bool quoted = at < page.size() && (page[at] == '"' || page[at] == '\'');
      if (quoted) {
        const std::size_t close = page.find(page[at], at + 1);
        value_start = at + 1;
        value_end = close == std::string::npos ? page.size() : close;
        at = close == std::string::npos ? page.size() : close + 1;
      } else {
        while (at < page.size() && !is_space(page[at]) && page[at] != '>') ++at;
        value_end = at;
      }
      const std::string_view value = std::string_view(page).substr(value_start, value_end - value_start);
      const bool loads = std::find(kLoadingAttributes.begin(), kLoadingAttributes.end(), name) != kLoadingAttributes.end() ||
                         (name == "href" &&
                          std::find(kLoadingHrefElements.begin(), kLoadingHrefElements.end(), tag) != kLoadingHrefElements.end());
      const bool outside = loads ? leads_outside(value) : name == "style" && style_reaches_out(value);
      if (!outside) continue;
      gate.left_out.push_back((name == "style" ? tag + " style" : tag + " " + name) + " " +
                              (name == "style" ? std::string("with addresses") : shown_reference(value)));
      // the value emptied in its quotes, or an empty quoted one in its place
      page.replace(value_start, value_end - value_start, quoted ? "" : "\"\"");
      at = value_start + (quoted ? 1 : 2);
    }
    if (tag == "style" && at < page.size()) {
      std::size_t end = page.find("</", at);
      while (end != std::string::npos && common::ascii_lower(std::string_view(page).substr(end, 7)) != "</style") {
        end = page.find("</", end + 2);
      }
      if (end == std::string::npos) end = page.size();
      if (style_reaches_out(std::string_view(page).substr(at + 1, end - at - 1))) {
        gate.left_out.push_back("style sheet with addresses");
        page.erase(at + 1, end - at - 1);
      }
    }
    i = at;
  }
  return page;
}

// --- RTF ---

// The field instructions that load a picture or text by address.
constexpr std::array<std::string_view, 4> kLoadingFields = {"INCLUDEPICTURE", "INCLUDETEXT", "IMPORT", "LINK"};

std::string gated_rtf(std::string rtf, Gate& gate) {
  std::size_t at = 0;
  while ((at = rtf.find("\\fldinst", at)) != std::string::npos) {
    at += 8;
    std::size_t word = at;
    while (word < rtf.size() && (is_space(rtf[word]) || rtf[word] == '{' || rtf[word] == '}')) ++word;
    if (word < rtf.size() && rtf[word] == '\\') continue;
    std::size_t end = word;
    while (end < rtf.size() && is_letter(rtf[end])) ++end;
    const std::string_view field = std::string_view(rtf).substr(word, end - word);
    if (std::none_of(kLoadingFields.begin(), kLoadingFields.end(),
                     [&](std::string_view known) { return common::ascii_iequals(known, field); })) {
      continue;
    }
    const std::size_t close = std::min(rtf.find('}', end), rtf.size());
    gate.left_out.push_back(common::ascii_lower(field) + " " + shown_reference(std::string_view(rtf).substr(end, close - end)));
    // the instruction becomes one LibreOffice does not know, which keeps
    // the field's shown result
    std::fill(rtf.begin() + static_cast<std::ptrdiff_t>(word), rtf.begin() + static_cast<std::ptrdiff_t>(end), 'X');
  }
  // a document template is loaded from where it names, every time it is named
  for (std::size_t templ = rtf.find("\\*\\template"); templ != std::string::npos;
       templ = rtf.find("\\*\\template", templ)) {
    gate.left_out.push_back("template");
    rtf.replace(templ, 11, "\\*\\tarvoxxx");
  }
  return rtf;
}

enum class Kind { kPackage, kPage, kRtf, kOther };

Kind kind_of(const fs::path& document, std::string_view head) {
  if (head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06")) return Kind::kPackage;
  if (head.starts_with("{\\rtf")) return Kind::kRtf;
  const std::string extension = common::ascii_lower(document.extension().string());
  if (extension == ".html" || extension == ".htm" || extension == ".xhtml") return Kind::kPage;
  return Kind::kOther;
}

// Readings of a page or an RTF text before it is refused as never settling.
constexpr int kMaxGatePasses = 8;

tl::expected<GatedInput, std::string> run_gate(const fs::path& document, const fs::path* folder) {
  auto file = common::OpenRegularFile::open_no_follow(document);
  if (!file) return tl::unexpected("LibreOffice was not given " + document.filename().string() + ": " + file.error().message);
  auto head = file->read_up_to(8);
  if (!head) return tl::unexpected("LibreOffice was not given " + document.filename().string() + ": " + head.error().message);
  Gate gate;
  GatedInput result;
  if (folder) result.path = *folder / document.filename();
  const Kind kind = kind_of(document, *head);
  std::optional<std::string> rewritten;
  if (kind == Kind::kPackage) {
    auto package = gated_package(document, gate, folder != nullptr);
    if (!package) return tl::unexpected(package.error());
    rewritten = std::move(*package);
  } else if (kind == Kind::kPage || kind == Kind::kRtf) {
    auto text = common::read_regular_file(document, kMaxMarkupBytes);
    if (!text) return tl::unexpected("LibreOffice was not given " + document.filename().string() + ": " + text.error().message);
    // Emptying a value can join what is left into a new address (a quote
    // that closed one value now opens another), so the text LibreOffice
    // opens is read again until a reading takes nothing out, and refused if
    // it does not settle.
    std::string gated = *text;
    for (int pass = 0;; ++pass) {
      if (pass == kMaxGatePasses) {
        return tl::unexpected("LibreOffice was not given " + document.filename().string() +
                              ": its outside addresses could not all be taken out.");
      }
      Gate reading;
      gated = kind == Kind::kPage ? gated_page(std::move(gated), reading) : gated_rtf(std::move(gated), reading);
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
    if (!out.flush()) return tl::unexpected("write the document LibreOffice opens: " + result.path.string());
  } else if (fs::copy_file(document, result.path, fs::copy_options::overwrite_existing, error); error) {
    return tl::unexpected("copy the document LibreOffice opens: " + error.message());
  }
  return result;
}

}  // namespace

bool leads_outside(std::string_view reference) {
  const std::string_view value = trimmed(reference);
  if (value.empty()) return false;
  if (common::ascii_lower(value.substr(0, 5)) == "data:") return false;
  if (value.front() == '/' || value.front() == '\\' || value.find('&') != std::string_view::npos) return true;
  const std::size_t colon = value.find(':');
  const std::size_t slash = value.find_first_of("/\\?#");
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return true;
  // a relative path that climbs above its own folder at any point
  long depth = 0;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find_first_of("/\\", start), value.size());
    const std::string_view segment = value.substr(start, end - start);
    if (segment == "..") {
      if (--depth < 0) return true;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

std::size_t xml_nesting(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    const auto skip_to = [&](std::string_view end) {
      const std::size_t found = text.find(end, i);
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
      if (depth > 0) --depth;
      skip_to(">");
    } else {
      // to the tag's end, quoted values passed over whole
      std::size_t at = i + 1;
      char quote = '\0';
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

tl::expected<GatedInput, std::string> gate_soffice_input(const fs::path& document, const fs::path& folder) {
  return run_gate(document, &folder);
}

tl::expected<std::vector<std::string>, std::string> soffice_left_out(const fs::path& document) {
  auto gated = run_gate(document, nullptr);
  if (!gated) return tl::unexpected(gated.error());
  return std::move(gated->left_out);
}

}  // namespace tarvo::documents
