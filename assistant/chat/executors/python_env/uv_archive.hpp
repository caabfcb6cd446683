#pragma once

// The programs of a uv release archive (a gzip-compressed tar file holding
// one folder with `uv` and `uvx`), read by the program itself rather than
// by tar, so that nothing the archive says of itself decides what is
// written: every member is looked at, anything but the folder, `uv` and
// `uvx` as plain files refuses the archive, and the unpacked bytes are
// bounded while they are inflated.
//
//   auto written = unpack_uv_programs(archive_bytes, "uv-x86_64-unknown-linux-gnu", staging, deadline);

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// uv itself is some 40 MB unpacked.
inline constexpr std::size_t kUvUnpackedLimit = std::size_t{256} << 20;

// Writes the archive's `<folder>/uv` and, when the archive has it,
// `<folder>/uvx` as files of those names in `into` (mode 0755, flushed),
// and returns the names written, uv first. Refuses, with the reason and
// after removing what it wrote, an archive that is not gzip and tar, is cut
// short, damaged, unpacks to more than kUvUnpackedLimit bytes, holds any
// other member (a link, another file or folder, an extended header) or one
// member twice, or holds no uv; and one that is not read by `deadline`.
tl::expected<std::vector<std::string>, std::string> unpack_uv_programs(std::string_view archive,
                                                                       std::string_view folder,
                                                                       const std::filesystem::path& into,
                                                                       std::chrono::steady_clock::time_point deadline);

}  // namespace tarvo::assistant
