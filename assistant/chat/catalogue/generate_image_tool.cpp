/*
 * Builds the generate_image entry directly, since catalogue_entry takes no session owner key. The
 * key moves from the definition function into the handler function and on into
 * session_executor_handler, together with the executor looked up by name. The tool name is spelled
 * three times here, for the handler, the entry and the lookup, and the three must stay the same.
 */
#include "assistant/chat/catalogue/generate_image_tool.hpp"

#include <initializer_list>
#include <utility>

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {

using nlohmann::json;

namespace {

// Builds the list as an explicit array_t, so `enum` is a JSON array whatever the count: "png",
// "jpeg", "webp" give {"type":"string","enum":["png","jpeg","webp"]}.
json string_enum(std::initializer_list<const char*> values) {
  return {{"type", "string"}, {"enum", json::array_t(values.begin(), values.end())}};
}

// The limit of 16 reference images and the listed sizes are wording for the model, and the schema
// checks just the types there. Quality, background and output_format are closed lists.
json generate_image_parameters() {
  json reference_images =
      described_property("array", "Up to 16 PNG/JPEG/WebP image paths to edit or use as references.");
  reference_images["items"] = {{"type", "string"}};
  return object_schema(
      json::array({"prompt"}),
      {{"prompt", described_property("string",
                                     "Detailed visual brief or editing instruction; preserve unmentioned elements in "
                                     "edits.")},
       {"path", described_property("string",
                                   "Optional new absolute output path in an authorized workspace. Default: first "
                                   "workspace/Tarvo/generated_images/session. Never overwrite an original.")},
       {"reference_images", std::move(reference_images)},
       {"mask", described_property("string",
                                   "Optional actual PNG alpha-mask path for editing a reference image. For new-image "
                                   "generation set null; never invent a placeholder path such as '.' or an empty "
                                   "string.")},
       {"size", described_property("string",
                                   "auto (default), 1024x1024, 1536x1024, 1024x1536, or model-supported dimensions.")},
       {"quality", string_enum({"auto", "low", "medium", "high", "xhigh", "max"})},
       {"background", string_enum({"auto", "opaque", "transparent"})},
       {"output_format", string_enum({"png", "jpeg", "webp"})}});
}

}  // namespace

// Taking `run` as an argument lets a caller pair the same tool name and key with another executor.
std::shared_ptr<const ToolHandler> generate_image_tool_handler(std::optional<std::string> owner_key,
                                                               SessionToolExecutor run) {
  return session_executor_handler("generate_image", std::move(owner_key), run);
}

// The description is copied from a view into an owned string. The designated initialisers must
// keep the member order of ToolDefinition, as C++20 requires.
ToolDefinition generate_image_tool_definition(std::optional<std::string> owner_key) {
  return {.name = "generate_image",
          .description = std::string(kGenerateImageDescription),
          .parameters = generate_image_parameters(),
          .handler = generate_image_tool_handler(std::move(owner_key), session_tool_executor("generate_image"))};
}

}  // namespace tarvo::assistant
