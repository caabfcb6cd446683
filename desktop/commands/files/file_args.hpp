#pragma once

// The typed parameters of the file, preview and open commands, one record per
// command in the order its table row decodes them.

#include "desktop/commands/arg_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace tarvo::desktop {

// artifact_image_preview, open_path.
struct FilePathArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple(arg_field("path", &FilePathArgs::path)); }
};
using ArtifactImagePreviewArgs = FilePathArgs;
using OpenPathArgs = FilePathArgs;

struct PresentationPreviewsArgs {
  std::string path;
  std::string qa_dir;
  static constexpr auto fields() {
    return std::tuple(arg_field("path", &PresentationPreviewsArgs::path),
                      arg_field("qaDir", &PresentationPreviewsArgs::qa_dir));
  }
};

struct ListFilesArgs {
  std::string workspace;
  std::optional<std::int64_t> limit;
  static constexpr auto fields() {
    return std::tuple(arg_field("workspace", &ListFilesArgs::workspace), arg_field("limit", &ListFilesArgs::limit));
  }
};

}  // namespace tarvo::desktop
