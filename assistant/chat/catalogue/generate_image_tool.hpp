#pragma once

// The generate_image catalogue entry: new raster images or edits of existing
// ones through the managed backend's image service. The handler owns a copy
// of the turn's session owner key and passes its absence on: choosing the
// output folder and the model is the executor's job.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/chat/executors/tool_executors.hpp"
#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kGenerateImageDescription =
    R"txt(Generate or edit raster images using the configured RuvoZO Images API and image model. Use for requested images, illustrations, diagrams, textures, transparent cutouts and presentation artwork. For edits, first inspect originals with view_image, then pass reference_images (absolute paths in authorized workspaces); repeat with the previous output path for further edits. Preserve original files. Do not fabricate factual product photos or research evidence; use sourced assets for those. Returns a saved file, artifact actions and an image preview for visual inspection on the next model step. Uses the existing AI service key/base URL; never use shell/Python as a substitute. Specify transparent background when requested. No automatic paid retries: fix reported errors before retrying.)txt";

ToolDefinition generate_image_tool_definition(std::optional<std::string> owner_key);

// The entry's handler: owns `owner_key` and runs `run` with it as given.
std::shared_ptr<const ToolHandler> generate_image_tool_handler(std::optional<std::string> owner_key,
                                                               SessionToolExecutor run);

}  // namespace tarvo::assistant
