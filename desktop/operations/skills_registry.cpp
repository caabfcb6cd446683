#include "desktop/operations/skills_registry.hpp"

namespace tarvo::desktop {

tl::expected<std::vector<SkillSummary>, std::string> skills_for_turn(store::Store&) {
  return tl::unexpected(std::string(kSkillsNotAvailable));
}

tl::expected<SkillSummary, std::string> install_skill_folder(const std::filesystem::path&, bool) {
  return tl::unexpected(std::string(kSkillsNotAvailable));
}

tl::expected<bool, std::string> uninstall_skill_folder(std::string_view) {
  return tl::unexpected(std::string(kSkillsNotAvailable));
}

}  // namespace tarvo::desktop
