#include "assistant/records/record_rules.hpp"

#include "common/text/ascii.hpp"
#include "common/json/json_member.hpp"

#include <array>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kValueField = "value";
constexpr std::string_view kPresentationExtension = ".pptx";

std::uint64_t count_of(const nlohmann::json& slide, std::string_view member) {
  const nlohmann::json* count = common::json_member(slide, member);
  if (count == nullptr || !count->is_number_integer()) return 0;
  if (count->is_number_unsigned()) return count->get<std::uint64_t>();
  const auto signed_count = count->get<std::int64_t>();
  return signed_count < 0 ? 0 : static_cast<std::uint64_t>(signed_count);
}

}  // namespace

std::map<std::string, double> calculator_bindings(const nlohmann::json& parameters) {
  std::map<std::string, double> bindings;
  if (!parameters.is_array()) return bindings;
  for (const auto& parameter : parameters) {
    const std::string* id = common::json_string_member(parameter, "id");
    const nlohmann::json* value = common::json_member(parameter, "value");
    if (id == nullptr || value == nullptr || !value->is_number()) continue;
    bindings[*id] = value->get<double>();
  }
  return bindings;
}

bool patch_adds_presentation(const nlohmann::json& changes) {
  if (!changes.is_array()) return false;
  for (const auto& change : changes) {
    const std::string* op = common::json_string_member(change, "op");
    const std::string* path = common::json_string_member(change, "path");
    if (op == nullptr || path == nullptr || *op != "add") continue;
    if (path->size() >= kPresentationExtension.size() &&
        common::ascii_iequals(std::string_view(*path).substr(path->size() - kPresentationExtension.size()),
                              kPresentationExtension)) {
      return true;
    }
  }
  return false;
}

ImageTotals image_totals(const nlohmann::json& slides) {
  ImageTotals totals;
  if (!slides.is_array()) return totals;
  for (const auto& slide : slides) {
    totals.image_instances += count_of(slide, "images");
    totals.embedded_image_instances += count_of(slide, "embedded_images");
  }
  return totals;
}

tl::expected<void, common::JsonError> check_single_value_cell_field(std::string_view key) {
  if (key == kValueField) return {};
  static constexpr std::array<std::string_view, 1> kFields{kValueField};
  return tl::unexpected(common::unknown_field(key, kFields));
}

}  // namespace tarvo::assistant
