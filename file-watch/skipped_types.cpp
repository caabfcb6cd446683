#include "file-watch/skipped_types.hpp"

#include "file-watch/log_target.hpp"
#include "memory/app_settings.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tarvo::file_watch {
namespace {

std::string setting_key(std::int64_t root_id) { return fmt::format("{}{}", kSkippedTypesSettingPrefix, root_id); }

std::string setting_text(const SkippedTypes& skipped) {
  nlohmann::json counts = nlohmann::json::object();
  for (const auto& [extension, count] : skipped) counts[extension] = count;
  return counts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void record_skipped_types(store::Connection& connection, std::int64_t root_id, const SkippedTypes& skipped) {
  const std::string text = setting_text(skipped);
  auto stored = memory::get_app_setting(connection, setting_key(root_id));
  if (stored && (*stored ? **stored == text : skipped.empty())) return;
  if (auto written = memory::set_app_setting(connection, setting_key(root_id), text); !written) {
    file_watch_log()->warn("{} e={}", kSkippedTypesNotRecorded, written.error().message());
  }
}

SkippedTypes recorded_skipped_types(store::Connection& connection, std::int64_t root_id) {
  SkippedTypes skipped;
  auto stored = memory::get_app_setting(connection, setting_key(root_id));
  if (!stored || !*stored) return skipped;
  const auto counts = nlohmann::json::parse(**stored, nullptr, false);
  if (!counts.is_object()) return skipped;
  for (const auto& [extension, count] : counts.items()) {
    if (count.is_number_unsigned()) skipped[extension] = count.get<std::uint64_t>();
  }
  return skipped;
}

}  // namespace tarvo::file_watch
