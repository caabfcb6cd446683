#include "desktop/commands/runtime_config_arg.hpp"

#include "common/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::desktop {
namespace {

constexpr common::RecordField kFields[] = {
    {"llm_model", false},       {"reasoning_effort", false}, {"image_model", false},
    {"embedding_model", false}, {"embedding_dim", false},    {"extra_extensions", false},
};
constexpr common::RecordShape kShape{
    .name = "RuntimeConfig", .fields = kFields, .unknown_fields = common::UnknownFields::kReject};

tl::expected<std::optional<std::string>, common::JsonError> optional_string(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  return TRY(common::read_string(value));
}

}  // namespace

tl::expected<RuntimeConfig, common::JsonError> read_runtime_config(const nlohmann::json& value) {
  RuntimeConfig config;
  TRY(common::read_record(value, kShape,
                          [&](std::size_t field, const nlohmann::json& member) -> tl::expected<void, common::JsonError> {
                            switch (field) {
                              case 0: config.llm_model = TRY(optional_string(member)); break;
                              case 1: config.reasoning_effort = TRY(optional_string(member)); break;
                              case 2: config.image_model = TRY(optional_string(member)); break;
                              case 3: config.embedding_model = TRY(optional_string(member)); break;
                              case 4:
                                if (!member.is_null()) config.embedding_dim = TRY(common::read_u32(member));
                                break;
                              default: config.extra_extensions = TRY(optional_string(member)); break;
                            }
                            return {};
                          }));
  return config;
}

}  // namespace tarvo::desktop
