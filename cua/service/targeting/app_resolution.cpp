#include "cua/service/targeting/app_resolution.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "cua/service/targeting/app_catalogue.hpp"
#include "cua/service/targeting/app_executable.hpp"
#include "cua/service/targeting/instance_binding.hpp"

#include <filesystem>
#include <map>
#include <tuple>

namespace tarvo::cua::service {
namespace {

std::string name_key(std::string_view text) { return common::to_lower_full(common::to_nfkc(text)); }

AppError discovery_failed() { return {AppErrorKind::kDiscoveryFailed, "inconsistent Linux application catalog"}; }

// What a catalogue entry must hold for a name to be matched against it.
bool consistent(const AppRecord& entry) {
  if (!entry.path || entry.path->empty() || *entry.path != entry.id) return false;
  if (entry.pid && *entry.pid == 0) return false;
  if (entry.is_running != entry.pid.has_value()) return false;
  return !std::filesystem::path(*entry.path).filename().empty();
}

tl::expected<AppRecord, AppError> resolve_path(const std::string& identifier, const std::vector<AppRecord>& catalogue) {
  auto canonical = validate_app_executable(identifier);
  if (!canonical) return tl::unexpected(std::move(canonical).error());
  std::vector<const AppRecord*> instances;
  for (const auto& entry : catalogue) {
    if (entry.path && common::ascii_lower(*entry.path) == common::ascii_lower(*canonical)) instances.push_back(&entry);
  }
  if (instances.size() > 1) {
    return tl::unexpected(AppError{AppErrorKind::kAmbiguousIdentifier,
                                   *canonical + ": multiple running instances; select a single instance before "
                                                "starting a new session"});
  }
  auto made = make_app_record(*canonical, std::nullopt);
  if (!made) return tl::unexpected(std::move(made).error());
  return instances.empty() ? std::move(*made) : *instances.front();
}

tl::expected<AppRecord, AppError> resolve_name(const std::string& identifier, const std::vector<AppRecord>& catalogue) {
  const std::string key = name_key(identifier);
  std::string stem_key = key;
  if (stem_key.size() > 4 && stem_key.ends_with(".exe")) stem_key.resize(stem_key.size() - 4);
  using Facts = std::tuple<std::string, std::optional<std::string>, bool, AppRisk>;
  std::map<std::pair<std::string, std::optional<std::uint32_t>>, Facts> remembered;
  std::vector<const AppRecord*> matches;
  for (const auto& entry : catalogue) {
    if (!consistent(entry)) return tl::unexpected(discovery_failed());
    const Facts facts{name_key(entry.display_name), entry.warning, entry.allow_persistent_approval, entry.risk};
    const auto [place, inserted] = remembered.emplace(std::make_pair(*entry.path, entry.pid), facts);
    if (!inserted && place->second != facts) return tl::unexpected(discovery_failed());
    const std::string stem = name_key(std::filesystem::path(*entry.path).stem().string());
    if (name_key(entry.display_name) == key || stem == stem_key) matches.push_back(&entry);
  }
  if (matches.empty()) return tl::unexpected(AppError{AppErrorKind::kInvalidApp, identifier});
  if (matches.size() > 1) {
    return tl::unexpected(
        AppError{AppErrorKind::kAmbiguousIdentifier, identifier + "; use an explicit application identity"});
  }
  return *matches.front();
}

}  // namespace

tl::expected<AppRecord, AppError> resolve_app_identifier(std::string_view identifier,
                                                         const std::vector<AppRecord>& catalogue) {
  const std::string trimmed = common::trim_white_space(identifier);
  if (trimmed.empty()) return tl::unexpected(AppError{AppErrorKind::kInvalidApp, "empty identifier"});
  auto record = trimmed.front() == '/' ? resolve_path(trimmed, catalogue) : resolve_name(trimmed, catalogue);
  if (!record) return record;
  return check_app_allowed(std::move(*record));
}

tl::expected<AppRecord, CuaError> resolve_app_instance(ServiceSession& session, std::string_view identifier) {
  const std::string trimmed = common::trim_white_space(identifier);
  const std::string alias = common::ascii_lower(trimmed);
  if (const auto mapped = session.aliases.find(alias); mapped != session.aliases.end()) {
    auto bound = lookup_bound_instance(session, mapped->second);
    if (!bound) return tl::unexpected(CuaError::app(std::move(bound).error()));
    if (*bound) return std::move(**bound);
  }
  if (!trimmed.empty() && trimmed.front() == '/') {
    auto bound = find_bound_instance(session, trimmed);
    if (!bound) return tl::unexpected(CuaError::app(std::move(bound).error()));
    if (*bound) return std::move(**bound);
  }
  auto record = resolve_app_identifier(trimmed, build_app_catalog());
  if (!record) return tl::unexpected(CuaError::app(std::move(record).error()));
  session.aliases[alias] = binding_key(*record);
  if (!record->pid) return std::move(*record);
  auto bound = bind_app_instance(session, *record);
  if (!bound) return tl::unexpected(CuaError::app(std::move(bound).error()));
  return std::move(*bound);
}

}  // namespace tarvo::cua::service
