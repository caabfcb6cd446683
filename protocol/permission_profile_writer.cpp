/*
 * Builds a JSON tree for the profile from the inside out and turns it into compact text at the
 * end. The profile variant picks the outer shape, a managed profile adds its file system policy,
 * and that policy is walked entry by entry with one tagged object per path. The path step is the
 * only one that can refuse its input, and one refused path means that no text is produced at all.
 * Member order is settled last, on the finished tree.
 */
#include "protocol/permission_profile_writer.hpp"

#include "common/json/json_writer.hpp"
#include "common/try.hpp"
#include "platform/files/path_strings.hpp"
#include "protocol/permission_profile_reader.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::protocol {
namespace {

using Json = nlohmann::ordered_json;

// These three tables are indexed by the numeric value of an enumerator, so each must follow the
// declaration order of its enum and be as long. An enumerator added or moved without the same
// change here writes the wrong word or reads past the end.
constexpr std::string_view kAccess[] = {"read", "write", "deny"};
constexpr std::string_view kNetwork[] = {"restricted", "enabled"};
constexpr std::string_view kKinds[] = {"root", "minimal", "project_roots", "tmpdir", "slash_tmp", "unknown"};

std::string text(std::string_view view) { return std::string(view); }

Json special_json(const FileSystemSpecialPath& special) {
  Json out;
  out["kind"] = text(kKinds[static_cast<size_t>(special.kind)]);
  if (special.kind == SpecialPathKind::kUnknown) out["path"] = special.path;
  if ((special.kind == SpecialPathKind::kProjectRoots || special.kind == SpecialPathKind::kUnknown) && special.subpath) {
    out["subpath"] = *special.subpath;
  }
  return out;
}

tl::expected<Json, std::string> path_json(const EntryPath& path) {
  Json out;
  if (const auto* uri = std::get_if<platform::PathUri>(&path)) {
    // The display text is what gets stored, so it is first read back through the reader's own
    // function and compared. A URI whose text would come back as another location, or as none, is
    // refused instead of being written with a changed meaning.
    const std::string shown = platform::path_uri_display_string(*uri);
    const auto back = resolve_serialized_entry_path(shown);
    if (!back || !platform::path_uri_eq(*back, *uri)) return tl::unexpected(std::string(kLossyPermissionPath));
    out["type"] = "path";
    out["path"] = shown;
  } else if (const auto* glob = std::get_if<GlobPattern>(&path)) {
    out["type"] = "glob_pattern";
    out["pattern"] = glob->pattern;
  } else {
    out["type"] = "special";
    out["value"] = special_json(std::get<FileSystemSpecialPath>(path));
  }
  return out;
}

tl::expected<Json, std::string> file_system_json(const FileSystemPolicy& policy) {
  Json out;
  if (policy.unrestricted) {
    out["type"] = "unrestricted";
    return out;
  }
  out["type"] = "restricted";
  Json entries = Json::array();
  for (const auto& entry : policy.entries) {
    Json item;
    item["path"] = TRY(path_json(entry.path));
    item["access"] = text(kAccess[static_cast<size_t>(entry.access)]);
    // The member is left out when unset, so a reader can tell an entry without this setting from
    // one that asks to skip.
    if (entry.missing_path_behavior) item["missing_path_behavior"] = "skip";
    entries.push_back(std::move(item));
  }
  out["entries"] = std::move(entries);
  if (policy.glob_scan_max_depth) out["glob_scan_max_depth"] = *policy.glob_scan_max_depth;
  return out;
}

tl::expected<Json, std::string> profile_json(const TaggedPermissionProfile& profile) {
  Json out;
  if (const auto* managed = std::get_if<ManagedProfile>(&profile)) {
    out["type"] = "managed";
    out["file_system"] = TRY(file_system_json(managed->file_system));
    out["network"] = text(kNetwork[static_cast<size_t>(managed->network)]);
  } else if (std::holds_alternative<DisabledProfile>(profile)) {
    out["type"] = "disabled";
  } else {
    out["type"] = "external";
    out["network"] = text(kNetwork[static_cast<size_t>(std::get<ExternalProfile>(profile).network)]);
  }
  return out;
}

}  // namespace

tl::expected<std::string, std::string> write_permission_profile(const TaggedPermissionProfile& profile,
                                                                MemberOrder order) {
  const Json json = TRY(profile_json(profile));
  // `ordered_json` keeps insertion order while plain `nlohmann::json` keeps object keys sorted, so
  // the trip through text reorders members at every depth. A managed profile goes from type,
  // file_system, network to file_system, network, type; arrays such as the entries keep their
  // order.
  if (order == MemberOrder::kByName) return common::write_json(nlohmann::json::parse(json.dump()));
  return common::write_json(json);
}

}  // namespace tarvo::protocol
