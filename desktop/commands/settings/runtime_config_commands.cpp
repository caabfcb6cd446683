#include "desktop/commands/settings/runtime_config_commands.hpp"

#include "account/backend_url.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "account/session.hpp"
#include "common/config_env.hpp"
#include "desktop/commands/settings/settings_args.hpp"
#include "desktop/shortcuts/shortcuts.hpp"
#include "store/config_variables.hpp"
#include "store/settings.hpp"

#include <array>
#include <string>

namespace tarvo::desktop {
namespace {

// In the order they are removed.
constexpr std::array<std::string_view, 6> kRuntimeVariables = {
    store::kTarvoLlmModel,       store::kTarvoReasoningEffort, store::kTarvoImageModel,
    store::kTarvoEmbeddingModel, store::kTarvoEmbeddingDim,    store::kTarvoIndexExtra,
};

bool names_a_model(const RuntimeConfig& config) {
  return config.llm_model || config.reasoning_effort || config.image_model || config.embedding_model ||
         config.embedding_dim;
}

nlohmann::json variable_or_null(std::string_view name) {
  auto value = common::ConfigEnv::instance().get(name);
  if (!value) return nullptr;
  return *value;
}

}  // namespace

CommandResult apply_runtime_config(const RuntimeConfig& config) {
  if (names_a_model(config)) return tl::unexpected(std::string(kManagedConfiguration));
  const auto& extra = config.extra_extensions;
  if (extra && extra->find('\0') != std::string::npos) return tl::unexpected(std::string(kExtraExtensionsNul));

  auto lock = store::settings_lock().lock();
  if (!lock) return tl::unexpected(lock.error().message());
  store::PersistedSettings settings = store::load_persisted_settings();
  if (extra) {
    settings.extra_extensions = extra->empty() ? std::nullopt : extra;
  }
  if (auto saved = store::save_persisted_settings(settings); !saved) return tl::unexpected(saved.error());
  if (extra) {
    auto& env = common::ConfigEnv::instance();
    if (extra->empty()) {
      env.remove(store::kTarvoIndexExtra);
    } else {
      env.set(store::kTarvoIndexExtra, *extra);
    }
  }
  return nullptr;
}

CommandResult clear_runtime_config() {
  auto lock = store::settings_lock().lock();
  if (!lock) return tl::unexpected(lock.error().message());
  store::PersistedSettings settings = store::load_persisted_settings();
  settings.llm_model.reset();
  settings.reasoning_effort.reset();
  settings.image_model.reset();
  settings.embedding_model.reset();
  settings.embedding_dim.reset();
  settings.extra_extensions.reset();
  if (auto saved = store::save_persisted_settings(settings); !saved) return tl::unexpected(saved.error());
  auto& env = common::ConfigEnv::instance();
  for (std::string_view name : kRuntimeVariables) env.remove(name);
  return nullptr;
}

nlohmann::json runtime_status() {
  nlohmann::json status = nlohmann::json::object();
  status["has_api_key"] = account::account_session_verified();
  auto base_url = account::resolve_backend_base_url();
  status["base_url"] = base_url ? nlohmann::json(*base_url) : nlohmann::json(nullptr);
  status["llm_model"] = variable_or_null(store::kTarvoLlmModel);
  status["reasoning_effort"] = variable_or_null(store::kTarvoReasoningEffort);
  status["image_model"] = variable_or_null(store::kTarvoImageModel);
  status["embedding_model"] = variable_or_null(store::kTarvoEmbeddingModel);
  status["embedding_dim"] = variable_or_null(store::kTarvoEmbeddingDim);
  status["extra_extensions"] = variable_or_null(store::kTarvoIndexExtra);
  status["spotlight_hotkey"] = common::ConfigEnv::instance()
                                   .get(store::kTarvoSpotlightHotkey)
                                   .value_or(std::string(kDefaultSpotlightHotkey));
  status["document_runtime"] = documents::runtime_status_json(documents::document_runtime_resolve());
  return status;
}

void register_runtime_config_commands(CommandBodies& bodies) {
  bodies.add<ApplyRuntimeConfigArgs>(
      "apply_runtime_config", [](CommandContext&, const ApplyRuntimeConfigArgs& args) -> CommandResult {
        return run_blocking([config = args.cfg] { return apply_runtime_config(config); });
      });
  bodies.add<NoArgs>("clear_runtime_config",
                     [](CommandContext&) -> CommandResult { return run_blocking(clear_runtime_config); });
  bodies.add<NoArgs>("get_runtime_status", [](CommandContext&) -> CommandResult {
    return run_blocking([]() -> CommandResult { return runtime_status(); });
  });
}

}  // namespace tarvo::desktop
