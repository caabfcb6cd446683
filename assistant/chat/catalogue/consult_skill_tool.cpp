/*
 * Builds the consult_skill entry. Its empty required list lets a call without arguments through,
 * the form its text gives for discovery; a reference without a name also fits the schema.
 */
#include "assistant/chat/catalogue/consult_skill_tool.hpp"

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {

using nlohmann::json;

ToolDefinition consult_skill_tool_definition() {
  return catalogue_entry(
      "consult_skill", kConsultSkillDescription,
      object_schema(
          json::array(),
          {{"name", described_property("string", "Skill name. Omit to discover workflows.")},
           {"reference", described_property("string", "Optional exact reference path within the named skill.")}}));
}

}  // namespace tarvo::assistant
