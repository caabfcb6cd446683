#pragma once

// A Word, Excel or PowerPoint 97-2003 file read as LibreOffice reads it: the
// confined LibreOffice saves it as its Office Open XML package (DOCX, XLSX,
// PPTX), which passes the gate on its way out like every document
// LibreOffice opens, and every conversion goes on from that package.

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// The job named when LibreOffice is missing (see libreoffice_missing).
inline constexpr std::string_view kLegacyJob = "A Word, Excel or PowerPoint 97-2003 file";

// The package's extension of a legacy file's ("docx" for "doc", "xlsx" for
// "xls", "pptx" for "ppt"), none for any other.
std::optional<std::string_view> legacy_package_extension(std::string_view extension);

// Writes the gated package of `source` into `folder` (an existing private
// folder) as "{source's stem}.{package extension}" and returns its path;
// what the gate took out of it is added to `left_out`. Fails with the
// LibreOffice-missing text, "LibreOffice did not read {name} as a
// document: {how it ended}." or the gate's refusal, naming the source as
// `shown_as`.
tl::expected<std::filesystem::path, std::string> legacy_office_package(const std::filesystem::path& source,
                                                                       const std::filesystem::path& folder,
                                                                       std::string_view shown_as,
                                                                       std::vector<std::string>& left_out);

}  // namespace tarvo::documents
