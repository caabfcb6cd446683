/*
 * Opens an Office file as a ZIP, collects the entry names, then walks the entries in archive
 * order. An .xml or .rels entry is inflated within a bound, checked as UTF-8, scanned for
 * forbidden characters and pulled through the XML reader token by token. Relationship tags in
 * .rels parts are resolved with resolve_part_target and looked up among the names, so the name set
 * must be complete before the first part is audited. A finding is appended to one shared list and
 * the audit goes on; an unexpected result ends it and drops the findings gathered so far.
 */
#include "documents/verification/package_audit.hpp"

#include "common/files/zip.hpp"
#include "common/os_error.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "common/xml_pull.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_set>

namespace tarvo::documents {
namespace {

using Names = std::unordered_set<std::string>;

// "word/_rels/document.xml.rels" gives "word". The package's own "_rels/.rels" has no slash before
// "_rels", so it gives an empty folder and its targets resolve from the root.
std::string_view relationship_source_folder(std::string_view part) {
  const std::size_t rels = part.find("/_rels/");
  return rels == std::string_view::npos ? std::string_view() : part.substr(0, rels);
}

// Checks one Relationship element; an attribute fault ends the whole audit.
tl::expected<void, std::string> check_relationship(std::string_view body, std::string_view part, const Names& names,
                                                   Names& ids, std::vector<std::string>& findings) {
  auto attributes = common::parse_xml_attributes(body);
  if (!attributes) return tl::unexpected(attributes.error().message);
  std::optional<std::string> target;
  bool external = false;
  for (const common::XmlAttribute& attribute : *attributes) {
    auto value = common::decode_xml_entities(attribute.raw_value);
    if (!value) return tl::unexpected(value.error().message);
    if (attribute.name == "Id") {
      // The id set belongs to one .rels part, so the same Id in two parts is no duplicate.
      if (!ids.insert(*value).second) findings.push_back(fmt::format("duplicate relationship {} in {}", *value, part));
    } else if (attribute.name == "Target") {
      target = std::move(*value);
    } else if (attribute.name == "TargetMode") {
      external = *value == "External";
    }
  }
  // Decided after the loop because TargetMode may follow Target in the element. An element without
  // a Target is passed over.
  if (target && !external) {
    const std::string resolved = resolve_part_target(relationship_source_folder(part), *target);
    if (!names.contains(resolved)) {
      findings.push_back(fmt::format("missing relationship target {} in {}", resolved, part));
    }
  }
  return {};
}

// The first character the part holds, as itself or as a character
// reference, that XML 1.0 does not allow: the pull reader does not judge
// characters, but LibreOffice and the Python readers refuse such a part whole.
std::optional<char32_t> first_unfit_character(std::string_view xml) {
  common::UnfitXmlCharacters raw;
  raw.add(xml);
  // A raw character is reported ahead of a reference, even one that stands earlier in the text.
  if (raw.count > 0) return raw.distinct.front();
  for (std::size_t at = xml.find("&#"); at != std::string_view::npos; at = xml.find("&#", at + 2)) {
    const bool hex = at + 2 < xml.size() && xml[at + 2] == 'x';
    // In "&#x1F;" the digits start three characters in and read as hex 1F, which is refused; in
    // "&#31;" they start two in and give the same code.
    const std::size_t digits = at + (hex ? 3 : 2);
    const std::size_t end = xml.find(';', digits);
    // At most eight digits are taken, so even eight hex digits fit an unsigned long and strtoul
    // cannot overflow.
    if (end == std::string_view::npos || end == digits || end - digits > 8) continue;
    const std::string number(xml.substr(digits, end - digits));
    char* stop = nullptr;
    const unsigned long code = std::strtoul(number.c_str(), &stop, hex ? 16 : 10);
    // strtoul accepts a sign and stops quietly at the first foreign character, so both cases are
    // sorted out here.
    if (*stop != '\0' || number.front() == '-' || number.front() == '+') continue;
    if (code > 0x10FFFF || !common::xml_char_allowed(static_cast<char32_t>(code))) return static_cast<char32_t>(code);
  }
  return std::nullopt;
}

// A malformed part yields one finding and still returns success, so the next part is audited; only
// an attribute fault from check_relationship is passed up as an error.
tl::expected<void, std::string> audit_part(std::string_view part, std::string_view xml, const Names& names,
                                           std::vector<std::string>& findings) {
  if (auto unfit = first_unfit_character(xml)) {
    findings.push_back(fmt::format("malformed XML {}: character U+{:04X} is not allowed in XML", part,
                                   static_cast<unsigned>(*unfit)));
    return {};
  }
  const bool relationships = part.ends_with(".rels");
  Names ids;
  common::XmlPullReader reader(xml);
  for (;;) {
    auto token = reader.next();
    if (!token) {
      // Relationship findings made before the fault stay in the list.
      findings.push_back(fmt::format("malformed XML {}: {}", part, token.error().message));
      return {};
    }
    if (token->kind == common::XmlTokenKind::End) return {};
    const bool tag = token->kind == common::XmlTokenKind::StartTag || token->kind == common::XmlTokenKind::EmptyTag;
    if (relationships && tag && common::xml_local_name(token->name) == "Relationship") {
      if (auto checked = check_relationship(token->body, part, names, ids, findings); !checked) return checked;
    }
  }
}

}  // namespace

// Folder "ppt/slides" with target "../media/image1.png" stacks ppt and slides, pops slides, then
// adds the rest: "ppt/media/image1.png". An empty folder leaves a leading "/", whose empty segment
// is skipped.
std::string resolve_part_target(std::string_view source_folder, std::string_view target) {
  const std::string working =
      !target.empty() && target.front() == '/' ? std::string(target) : fmt::format("{}/{}", source_folder, target);
  // The segments are views into `working`, which must stay unchanged until they are joined.
  std::vector<std::string_view> stack;
  std::string_view rest(working);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      // A ".." above the root is ignored, so the result cannot climb out of the package: "../../x"
      // from "word" gives "x".
      if (!stack.empty()) stack.pop_back();
    } else if (!segment.empty() && segment != ".") {
      stack.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string joined;
  for (std::string_view segment : stack) {
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined;
}

tl::expected<std::vector<std::string>, std::string> audit_office_package(const std::filesystem::path& path) {
  // Opened and closed just to get the system's own message for a missing or unreadable file,
  // before the ZIP reader reports its failures as an invalid ZIP.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(common::os_error_text(errno));
  ::close(fd);
  auto package = common::ZipArchive::open_file(path);
  if (!package) return tl::unexpected("invalid Office ZIP: " + package.error().message);
  Names names;
  for (const common::ZipEntry& entry : package->entries()) names.insert(entry.name);
  std::vector<std::string> findings;
  if (!names.contains("[Content_Types].xml")) findings.emplace_back("missing OOXML content types");
  for (std::size_t index = 0; index < package->size(); ++index) {
    // Runs ahead of the suffix test, so a fault in an entry that is no XML part, such as a
    // picture, ends the audit too.
    if (auto opened = package->check_entry(index); !opened) return tl::unexpected(opened.error().message);
    const std::string& name = package->entries()[index].name;
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    auto xml = package->read_entry(index, kAuditPartLimit);
    if (!xml && xml.error().kind == common::ZipError::Kind::TooLarge) {
      // the size the directory claims is named only when it is past the
      // bound too: the inflated bytes decide, and a header may say less
      const std::uint64_t claimed = package->entries()[index].uncompressed_size;
      // A claimed 40 MiB adds " (it holds 40.0 MiB)"; an entry that claims 1 MiB but inflates past
      // the limit gets no such note.
      findings.push_back(fmt::format(
          "XML part too large to audit: {} inflates past {} MiB, the most an XML part is audited within{}", name,
          kAuditPartLimit >> 20,
          claimed > kAuditPartLimit ? fmt::format(" (it holds {:.1f} MiB)", static_cast<double>(claimed) / (1 << 20))
                                    : std::string()));
      continue;
    }
    if (!xml) return tl::unexpected(xml.error().message);
    if (!common::is_valid_utf8(*xml)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
    if (auto audited = audit_part(name, *xml, names, findings); !audited) return tl::unexpected(audited.error());
  }
  return findings;
}

}  // namespace tarvo::documents
