#pragma once

// The typed parameters of the skill commands, one record per command in the
// order its table row decodes them.

#include "desktop/commands/arg_record.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace tarvo::desktop {

struct InstallSkillArgs {
  std::string source;
  std::optional<bool> overwrite;
  static constexpr auto fields() {
    return std::tuple(arg_field("source", &InstallSkillArgs::source),
                      arg_field("overwrite", &InstallSkillArgs::overwrite));
  }
};

struct UninstallSkillArgs {
  std::string name;
  static constexpr auto fields() { return std::tuple(arg_field("name", &UninstallSkillArgs::name)); }
};

}  // namespace tarvo::desktop
