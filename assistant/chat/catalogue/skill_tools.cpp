/*
 * Builds the schemas the model sees for installing a skill, checking Python imports and preparing
 * a Python environment. Each function is a plain builder without state: it joins a name and a
 * description constant from the header with an argument schema, giving the required names first
 * and the properties second. Nothing here runs a call; built_catalogue collects the three results
 * and turns work on copies of them.
 */
#include "assistant/chat/catalogue/skill_tools.hpp"

#include "assistant/chat/catalogue/catalogue_entry.hpp"

namespace tarvo::assistant {

using nlohmann::json;

// Only source is required, so a first call can leave out both consent flags. Each flag's text says
// what the user must have been told before it may be true, and has to agree with the CONSENT
// paragraph of kInstallSkillDescription.
ToolDefinition install_skill_tool_definition() {
  return catalogue_entry(
      "install_skill", kInstallSkillDescription,
      object_schema(
          json::array({"source"}),
          {{"source", described_property("string", "Absolute path to a skill folder containing SKILL.md.")},
           {"overwrite", described_property("boolean", "Replace existing skill of the same name. Default false.")},
           {"user_confirmed", described_property("boolean",
                                                 "True only after the user saw this skill's needs_confirmation "
                                                 "preview and agreed to install it. Default false.")},
           {"command_written_confirmed",
            described_property("boolean",
                               "True only after the user was told that a shell command wrote or changed the folder "
                               "(the preview's written_by_command) and still agreed. Default false.")}}));
}

ToolDefinition check_python_deps_tool_definition() {
  json packages = described_property("array", "Python IMPORT names (not pip names).");
  // The element type is added separately because described_property is given just a type and a
  // text; without it the schema would not limit the entries to strings.
  packages["items"] = {{"type", "string"}};
  return catalogue_entry(
      "check_python_deps", kCheckPythonDepsDescription,
      object_schema(
          json::array({"packages"}),
          {{"packages", packages},
           {"min_version",
            described_property("string", R"(Minimum acceptable Python version, e.g. "3.10" or "3.12.1".)")}}));
}

ToolDefinition prepare_python_env_tool_definition() {
  json packages = described_property("array", "Explicit pip package names (pypi names, not import names).");
  packages["items"] = {{"type", "string"}};
  // The required list is empty, so the schema demands neither skill nor packages, and a call may
  // also give both.
  return catalogue_entry(
      "prepare_python_env", kPreparePythonEnvDescription,
      object_schema(
          json::array(),
          {{"skill", described_property("string",
                                        "Name of an installed Skill; auto-extract "
                                        "its pip deps from SKILL.md.")},
           {"packages", packages},
           {"python_version", described_property("string", "e.g. '3.12'. Default: use whatever uv resolves as best.")},
           {"install_uv", described_property("boolean",
                                             "Allow installing uv, if missing, from its official release archive "
                                             "(checked against the SHA-256 the release publishes) into "
                                             "~/.local/bin. Default false.")},
           {"env_name", described_property("string",
                                           "Venv directory name (overrides the "
                                           "default <skill> name).")}}));
}

}  // namespace tarvo::assistant
