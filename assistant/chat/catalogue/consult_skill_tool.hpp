#pragma once

// The consult_skill catalogue entry: reads an installed skill or one of its
// reference files, or lists the installed skills. The definition is fixed:
// the installed skills are read by the executor when it is called, so the
// chat context can also call the handler directly with {"name": <skill>}.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kConsultSkillDescription =
    R"txt(Consult a workflow only when the user names it or the task calls for specialist guidance. Supply name to read a skill, optionally reference for one guide. Omit name to discover the installed catalog (names and descriptions only). For a straightforward question, answer directly.)txt";

ToolDefinition consult_skill_tool_definition();

}  // namespace tarvo::assistant
