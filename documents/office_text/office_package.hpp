#pragma once

// A DOCX or PPTX package in memory as a sorted map of part names to bytes,
// read with the limits that protect every package tool, and written back as
// a new package only after proving that neither the source nor the
// destination changed on disk since the caller's fingerprints.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

// Ascending byte order of names.
using OfficePackage = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t kOfficePackageEntryLimit = 10'000;
inline constexpr std::uint64_t kOfficePackageByteLimit = 134'217'728;
inline constexpr std::string_view kPackageChanged =
    "Source or destination changed during editing; no document was written";
inline constexpr std::string_view kSignedPackage =
    "This document is digitally signed; editing would invalidate its signature";
// The deck writer refuses an existing destination in other words, under its
// own name (kTargetExists): one name for two texts would leave the linker to
// choose which text both sites give.
inline constexpr std::string_view kRevisionTargetExists = "target exists; pass overwrite=true for an intended revision";
inline constexpr std::string_view kEditedPackageTooLarge = "Edited Office package is too large";

// Whether a ZIP entry name stays inside the package: no NUL, no drive or UNC
// prefix, no leading separator, never above the root ("/" and "\" both
// separate).
bool is_safe_package_part_name(std::string_view name);

tl::expected<OfficePackage, std::string> read_office_package(const std::filesystem::path& path);
// The same checks of every entry, with only the parts `wanted` names
// inflated and kept.
tl::expected<OfficePackage, std::string> read_office_package(const std::filesystem::path& path,
                                                             const std::function<bool(std::string_view)>& wanted);

// Some part lies under "_xmlsignatures/".
bool package_has_xml_signatures(const OfficePackage& package);

// Writes `package` (every entry Deflate, dated now, 0644) to `destination`
// through a flushed temporary file and a rename; the package's size.
tl::expected<std::uint64_t, std::string> rewrite_office_package(const std::filesystem::path& source,
                                                                const std::filesystem::path& destination,
                                                                bool overwrite, const std::string& source_fingerprint,
                                                                const std::optional<std::string>& destination_fingerprint,
                                                                OfficePackage package);

// Names that begin with `prefix` and end with `suffix`.
std::size_t count_named_parts(const OfficePackage& package, std::string_view prefix, std::string_view suffix);
// Names under "word/media/" or "ppt/media/".
std::size_t count_media_parts(const OfficePackage& package);

}  // namespace tarvo::documents
