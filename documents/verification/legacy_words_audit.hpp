#pragma once

// The package LibreOffice saves a Word, Excel or PowerPoint 97-2003 file as,
// read back against the file's own text before anything goes on from it:
// the old binary file is read by a reader of its own (catdoc's catdoc and
// xls2csv), which shares no code with LibreOffice, and the package must
// show the kept share of its words, as a PDF must. A PowerPoint 97-2003
// deck has no such reader here, so its package is not checked this way.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

// The bound of one run of a reader, of what it may allocate and of what it
// may print: a reader's text is no longer than the file it reads, many
// times over.
inline constexpr std::chrono::milliseconds kLegacyReaderDeadline = std::chrono::seconds(60);
inline constexpr std::uint64_t kLegacyReaderMemory = std::uint64_t{512} << 20;

// The reader of a 97-2003 file by its extension ("doc", "xls"), none for
// any other.
std::optional<std::string_view> legacy_text_reader(std::string_view extension);

// The finding of `package` against `source`, none when it shows the
// source's words or the source's format has no reader. Fails when the
// reader is missing or cannot read the file, naming `shown_as`.
tl::expected<std::optional<std::string>, std::string> audit_legacy_package(const std::filesystem::path& source,
                                                                          const std::filesystem::path& package,
                                                                          std::string_view shown_as);

}  // namespace tarvo::documents
