#include "desktop/commands/settings/runtime_config_arg.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::desktop {
namespace {

constexpr common::RecordField kFields[] = {
    {"llm_model", false},       {"reasoning_effort", false}, {"image_model", false},
    {"embedding_model", false}, {"embedding_dim", false},    {"extra_extensions", false},
};
constexpr common::RecordShape kShape{.name = "RuntimeConfig",
                                     .fields = kFields,
                                     .unknown_fields = common::UnknownFields::kReject,
                                     .extra_elements = common::ExtraElements::kInvalidLength};

tl::expected<std::optional<std::string>, common::JsonError> optional_string(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return TRY(common::read_string(value));
}

tl::expected<std::optional<std::uint32_t>, common::JsonError> optional_u32(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return TRY(common::read_u32(value));
}

}  // namespace

tl::expected<RuntimeConfig, common::JsonError> read_runtime_config_text(common::JsonReader& reader) {
  RuntimeConfig config;
  std::optional<std::string>* texts[] = {&config.llm_model, &config.reasoning_effort, &config.image_model,
                                         &config.embedding_model, nullptr, &config.extra_extensions};
  TRY(common::read_record(reader, kShape,
                          [&](std::size_t field, common::JsonReader& at) -> tl::expected<void, common::JsonError> {
                            if (texts[field] == nullptr) {
                              config.embedding_dim = TRY(common::read_value_at(at, optional_u32));
                            } else {
                              *texts[field] = TRY(common::read_value_at(at, optional_string));
                            }
                            return {};
                          }));
  return config;
}

}  // namespace tarvo::desktop
