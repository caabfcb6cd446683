// The package reader counts the declared sizes before each entry is
// inflated and caps every inflation, so a small hostile archive costs at
// most one part's limit; the rewrite touches the destination only in its
// last step.

#include "documents/office_text/office_package.hpp"

#include "common/files/atomic_file.hpp"
#include "common/files/zip.hpp"
#include "common/files/zip_writer.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "documents/records/record_checks.hpp"
#include "documents/writers/document_bytes.hpp"

#include <set>
#include <system_error>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// Both characters split names on every platform, because an archive may have been written with
// either one.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Looks at the link itself and not at its target, so a symbolic link that points nowhere still
// counts as an occupied destination.
bool exists_now(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

// Walks the components while tracking the depth below the package root. "a/../b" goes through
// depths 1, 0, 1 and is accepted; "a/../../b" meets its second ".." at depth 0 and is refused.
// Empty components and "." leave the depth alone.
bool is_safe_package_part_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.empty() || is_separator(name.front())) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::size_t depth = 0;
  std::size_t start = 0;
  // The bound includes size(), so "a/" gets one more pass with an empty component; end + 1 then
  // moves past the size and ends the loop.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

tl::expected<OfficePackage, std::string> read_office_package(const fs::path& path) {
  return read_office_package(path, [](std::string_view) { return true; });
}

// Entries that `wanted` turns down still go through the name, duplicate and declared size checks,
// so those limits do not depend on which parts the caller asks for.
tl::expected<OfficePackage, std::string> read_office_package(const fs::path& path,
                                                             const std::function<bool(std::string_view)>& wanted) {
  auto archive = common::ZipArchive::open_file(path);
  if (!archive) return tl::unexpected(archive.error().message);
  if (archive->size() > kOfficePackageEntryLimit) return tl::unexpected(std::string("Office package has too many parts"));
  OfficePackage package;
  // The views point into the archive's own entry names, so the archive must stay alive and
  // unchanged while this set is in use.
  std::set<std::string_view> names;
  std::uint64_t declared = 0;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const common::ZipEntry& entry = archive->entries()[i];
    if (auto opened = archive->check_entry(i); !opened) return tl::unexpected(opened.error().message);
    // A repeated name has to be refused here, because emplace below would silently keep the first
    // entry and drop the second.
    if (!is_safe_package_part_name(entry.name) || !names.insert(entry.name).second)
      return tl::unexpected(std::string("Unsafe or duplicate Office package part"));
    // Tested before adding, since the sum could wrap: with 1 byte declared so far, an entry
    // claiming UINT64_MAX would bring the total back to 0 and pass the limit.
    if (entry.uncompressed_size > UINT64_MAX - declared) return tl::unexpected(std::string("Office package is too large"));
    declared += entry.uncompressed_size;
    if (declared > kOfficePackageByteLimit) return tl::unexpected(std::string("Office package exceeds 128 MiB expanded"));
    if (!wanted(entry.name)) continue;
    auto bytes = archive->read_entry(i, kOfficePackageByteLimit);
    if (!bytes) {
      if (bytes.error().kind == common::ZipError::Kind::TooLarge)
        return tl::unexpected(std::string("Expanded Office part is too large"));
      return tl::unexpected(bytes.error().message);
    }
    package.emplace(entry.name, std::move(*bytes));
  }
  return package;
}

bool package_has_xml_signatures(const OfficePackage& package) {
  std::vector<std::string> names;
  names.reserve(package.size());
  for (const auto& [name, bytes] : package) names.push_back(name);
  return package_has_xml_signatures(names);
}

tl::expected<std::uint64_t, std::string> rewrite_office_package(const fs::path& source, const fs::path& destination,
                                                                bool overwrite, const std::string& source_fingerprint,
                                                                const std::optional<std::string>& destination_fingerprint,
                                                                OfficePackage package) {
  if (package_has_xml_signatures(package)) return tl::unexpected(std::string(kSignedPackage));
  if (exists_now(destination) && !overwrite) return tl::unexpected(std::string(kRevisionTargetExists));
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : package) {
    total += bytes.size();
    if (total > kOfficePackageByteLimit) return tl::unexpected(std::string(kEditedPackageTooLarge));
  }
  common::ZipWriter writer;
  // Each part is erased once it is packed, so the expanded parts and the growing archive are not
  // all held in memory together.
  for (auto it = package.begin(); it != package.end(); it = package.erase(it)) {
    if (auto added = writer.add(it->first, it->second); !added) return tl::unexpected(added.error());
  }
  const std::string archive = std::move(writer).finish();

  // The fingerprints are compared after the slow packing, right before the write, to keep the time
  // in which a change could go unnoticed short.
  auto source_now = file_content_fingerprint(source);
  if (!source_now) return tl::unexpected(source_now.error());
  if (*source_now != source_fingerprint) return tl::unexpected(std::string(kPackageChanged));
  // The destination must be as the caller found it: a file without a fingerprint has appeared
  // since, and a fingerprint without a file means it has vanished. Both count as a change, just
  // like different content.
  if (exists_now(destination)) {
    if (!destination_fingerprint) return tl::unexpected(std::string(kPackageChanged));
    auto destination_now = file_content_fingerprint(destination);
    if (!destination_now) return tl::unexpected(destination_now.error());
    if (*destination_now != *destination_fingerprint) return tl::unexpected(std::string(kPackageChanged));
  } else if (destination_fingerprint) {
    return tl::unexpected(std::string(kPackageChanged));
  }

  // A bare file name such as "report.docx" has no parent path and is refused, not resolved against
  // the working directory.
  if (!destination.has_parent_path()) return tl::unexpected(std::string("Destination needs a parent directory"));
  std::error_code error;
  fs::create_directories(destination.parent_path(), error);
  if (error) return tl::unexpected(document_save_failure(error.value(), destination.parent_path()));
  if (overwrite) {
    if (auto written = write_document_bytes(destination, archive); !written) return tl::unexpected(written.error());
  } else if (auto placed = common::place_new_file(destination, archive); !placed) {
    return tl::unexpected(document_save_failure(placed.error().text, destination.parent_path()));
  }
  return archive.size();
}

// Prefix and suffix are tested separately and nothing between them is checked: "ppt/slides/slide"
// with ".xml" counts "ppt/slides/slide1.xml" but not "ppt/slides/_rels/slide1.xml.rels".
std::size_t count_named_parts(const OfficePackage& package, std::string_view prefix, std::string_view suffix) {
  std::size_t count = 0;
  for (const auto& [name, bytes] : package)
    if (name.size() >= prefix.size() && name.size() >= suffix.size() && name.starts_with(prefix) &&
        name.ends_with(suffix))
      ++count;
  return count;
}

// The empty suffix matches every name, and no name can begin with both prefixes, so nothing is
// counted twice.
std::size_t count_media_parts(const OfficePackage& package) {
  return count_named_parts(package, "word/media/", "") + count_named_parts(package, "ppt/media/", "");
}

}  // namespace tarvo::documents
