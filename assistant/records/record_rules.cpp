/*
 * Looks through a list of patch changes and stops at the first one that adds a presentation file.
 */
#include "assistant/records/record_rules.hpp"

#include "common/text/ascii.hpp"
#include "common/json/json_member.hpp"

#include <string_view>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kPresentationExtension = ".pptx";

}  // namespace

bool patch_adds_presentation(const nlohmann::json& changes) {
  if (!changes.is_array()) return false;
  for (const auto& change : changes) {
    const std::string* op = common::json_string_member(change, "op");
    const std::string* path = common::json_string_member(change, "path");
    if (op == nullptr || path == nullptr || *op != "add") continue;
    // The size check comes first because "pptx" has 4 characters and the extension 5: the unsigned
    // subtraction would wrap and substr would throw.
    if (path->size() >= kPresentationExtension.size() &&
        common::ascii_iequals(std::string_view(*path).substr(path->size() - kPresentationExtension.size()),
                              kPresentationExtension)) {
      return true;
    }
  }
  return false;
}

}  // namespace tarvo::assistant
