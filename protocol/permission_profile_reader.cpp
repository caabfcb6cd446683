/*
 * Turns a parsed JSON tree into a permission profile, trying the tagged shape first and the legacy
 * shape second. Records are accepted as objects or as arrays by position; find_fields lines their
 * members up, while read_tag and read_unit turn names into table indexes that are often cast
 * straight to enums. Inside one shape the first error ends the reading, but when both shapes fail
 * a single fixed error replaces the details.
 */
#include "protocol/permission_profile_reader.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"
#include "platform/files/absolute_path.hpp"
#include "platform/files/path_strings.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

namespace tarvo::protocol {

using common::JsonError;
using common::JsonTree;

namespace {

template <class T>
using Result = tl::expected<T, JsonError>;

JsonError wrong_type(const JsonTree& value, std::string_view expected) {
  return common::invalid_type(common::describe_unexpected(value), expected);
}

// The members of a record found by name (or by position in the array form),
// each at most once; absent and null members are left null.
template <size_t N>
Result<std::array<const JsonTree*, N>> find_fields(const JsonTree& value, const std::array<std::string_view, N>& names,
                                                   std::string_view record, bool reject_unknown, size_t skip = 0) {
  // Results follow the order of names, not that of the input, so callers pick members by index,
  // and reordering names changes the array form too.
  std::array<const JsonTree*, N> found{};
  if (value.is_array()) {
    // Skip leaves out the tag of the array form: three elements with skip 1 give a count of 2, and
    // found[0] is the second element. The min keeps the subtraction from wrapping when the array
    // is shorter than skip.
    const size_t count = value.elements.size() - std::min(skip, value.elements.size());
    // Just an excess is an error here. A short array leaves its last members null, and required()
    // reports those that must be there.
    if (count > N) return tl::unexpected(common::invalid_length(value.elements.size(), fmt::format("{} with {} elements", record, N)));
    for (size_t i = 0; i < count; ++i) found[i] = &value.elements[skip + i];
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.members) {
      // N stands for a name that was not found, as valid indexes end at N - 1.
      size_t index = N;
      for (size_t i = 0; i < N; ++i) index = names[i] == name ? i : index;
      if (index == N) {
        // Readers of tagged records pass false, because the tag is itself a member of the object
        // and is not in names.
        if (reject_unknown) return tl::unexpected(common::unknown_field(name, names));
        continue;
      }
      if (found[index] != nullptr) return tl::unexpected(common::duplicate_field(name));
      found[index] = &member;
    }
  } else {
    return tl::unexpected(wrong_type(value, record));
  }
  // Nulls are cleared after the whole record is read. Doing it inside the loop would let a second
  // member of the same name slip past the duplicate test when the first was null.
  for (auto& member : found) {
    if (member != nullptr && member->is_null()) member = nullptr;
  }
  return found;
}

// An explicit null has already been cleared by find_fields, so it is reported as a missing field
// as well.
Result<const JsonTree*> required(const JsonTree* member, std::string_view name) {
  if (member == nullptr) return tl::unexpected(common::missing_field(name));
  return member;
}

// A name of a closed set: the text, or a one-member object naming it with
// null.
Result<size_t> read_unit(const JsonTree& value, std::span<const std::string_view> names,
                         std::span<const std::pair<std::string_view, size_t>> aliases = {}) {
  // The view points into the JSON tree, which outlives this call, so no text is copied.
  std::string_view name;
  if (value.is_string()) {
    name = value.scalar.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // `"read"` and `{"read": null}` mean the same. An empty object, or one with two members, names
    // no single variant and is refused.
    if (value.members.size() != 1) return tl::unexpected(common::invalid_value("map", "map with a single key"));
    if (!value.members[0].second.is_null()) return tl::unexpected(wrong_type(value.members[0].second, "unit"));
    name = value.members[0].first;
  } else {
    return tl::unexpected(wrong_type(value, common::kExpectUnitVariant));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  // Aliases are tried after the proper names and give the index of the name they stand for. The
  // error below lists the proper names alone.
  for (const auto& [alias, index] : aliases) {
    if (alias == name) return index;
  }
  return tl::unexpected(common::unknown_variant(name, names));
}

// The tag of an internally tagged object (or the first element of its array
// form): a kind name or the kind's index.
Result<size_t> read_tag(const JsonTree& value, std::string_view tag, std::string_view type,
                        std::span<const std::string_view> names,
                        std::span<const std::pair<std::string_view, size_t>> aliases = {}) {
  // Other members are passed over here. The caller reads them afterwards with find_fields, using
  // skip 1 so that the array form starts behind the tag.
  const JsonTree* found = nullptr;
  if (value.is_array()) {
    if (value.elements.empty()) return tl::unexpected(common::missing_field(tag));
    found = &value.elements[0];
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.members) {
      if (name != tag) continue;
      // The search goes on after the first hit so that a repeated tag is an error and neither
      // value wins silently.
      if (found != nullptr) return tl::unexpected(common::duplicate_field(tag));
      found = &member;
    }
    if (found == nullptr) return tl::unexpected(common::missing_field(tag));
  } else {
    return tl::unexpected(wrong_type(value, fmt::format("internally tagged enum {}", type)));
  }
  // With three names, 0 to 2 select a kind and 3 is refused with the range. A negative or
  // fractional number is not unsigned and falls through to the wrong type error.
  if (found->kind == JsonTree::Kind::kScalar && found->scalar.is_number_unsigned()) {
    const auto index = found->scalar.get<uint64_t>();
    if (index >= names.size()) {
      return tl::unexpected(common::invalid_value(fmt::format("integer `{}`", index),
                                                  fmt::format("variant index 0 <= i < {}", names.size())));
    }
    return static_cast<size_t>(index);
  }
  if (!found->is_string()) return tl::unexpected(wrong_type(*found, common::kExpectVariant));
  const auto& text = found->scalar.get_ref<const std::string&>();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  for (const auto& [alias, index] : aliases) {
    if (alias == text) return index;
  }
  // Unlike read_unit, the error text here offers the aliases along with the names.
  std::vector<std::string_view> accepted(names.begin(), names.end());
  for (const auto& alias : aliases) accepted.push_back(alias.first);
  return tl::unexpected(common::unknown_variant(text, accepted));
}

Result<std::string> read_text(const JsonTree& value) {
  if (!value.is_string()) return tl::unexpected(wrong_type(value, common::kExpectString));
  return value.scalar.get<std::string>();
}

// An absent or null member is a valid empty result; a member of another type is still an error.
Result<std::optional<std::string>> read_optional_text(const JsonTree* value) {
  if (value == nullptr) return std::nullopt;
  return TRY(read_text(*value));
}

Result<std::optional<uint64_t>> read_depth(const JsonTree* value) {
  if (value == nullptr) return std::nullopt;
  constexpr std::string_view kNonZero = "a nonzero usize";
  // The integer test holds for signed and unsigned numbers alike. So 0 and -1 are both integers
  // with a refused value, while 2.0 and `"2"` are of the wrong type.
  if (value->kind == JsonTree::Kind::kScalar && value->scalar.is_number_integer()) {
    if (value->scalar.is_number_unsigned() && value->scalar.get<uint64_t>() > 0) return value->scalar.get<uint64_t>();
    // The number is read back by its own signedness, so -1 is shown as -1 and not as a huge
    // unsigned value.
    const std::string shown = value->scalar.is_number_unsigned() ? fmt::format("integer `{}`", value->scalar.get<uint64_t>())
                                                                 : fmt::format("integer `{}`", value->scalar.get<int64_t>());
    return tl::unexpected(common::invalid_value(shown, kNonZero));
  }
  return tl::unexpected(wrong_type(*value, kNonZero));
}

// The position is cast to FileSystemAccess, so this order must stay that of the enum: read 0,
// write 1, deny 2.
constexpr std::array<std::string_view, 3> kAccessNames = {"read", "write", "deny"};
// The older word `none` maps to index 2, which is kDeny.
constexpr std::pair<std::string_view, size_t> kAccessAliases[] = {{"none", 2}};
// Cast to NetworkAccess by position, so restricted must stay 0 and enabled 1.
constexpr std::array<std::string_view, 2> kNetworkNames = {"restricted", "enabled"};
constexpr std::array<std::string_view, 1> kSkipNames = {"skip"};

Result<FileSystemSpecialPath> read_special(const JsonTree& value) {
  // The order mirrors SpecialPathKind, since the index is cast to it. A kind added to the enum
  // needs its name at the same position here.
  constexpr std::array<std::string_view, 6> kKinds = {"root", "minimal", "project_roots", "tmpdir", "slash_tmp", "unknown"};
  // Index 2 is project_roots, so both names give kProjectRoots.
  constexpr std::pair<std::string_view, size_t> kAliases[] = {{"current_working_directory", 2}};
  const size_t kind = TRY(read_tag(value, "kind", "FileSystemSpecialPath", kKinds, kAliases));
  FileSystemSpecialPath special;
  special.kind = static_cast<SpecialPathKind>(kind);
  // Just two kinds carry data. For the others the remaining members are not looked at, so a stray
  // subpath has no effect.
  if (special.kind == SpecialPathKind::kProjectRoots) {
    const auto fields = TRY(find_fields<1>(value, {"subpath"}, "struct variant FileSystemSpecialPath::ProjectRoots", false, 1));
    special.subpath = TRY(read_optional_text(fields[0]));
  } else if (special.kind == SpecialPathKind::kUnknown) {
    const auto fields = TRY(find_fields<2>(value, {"path", "subpath"}, "struct variant FileSystemSpecialPath::Unknown", false, 1));
    // The array form without a path is reported as too short, while the object form gets a missing
    // field error. The tag is left out of the length, so `["unknown"]` counts as 0.
    if (value.is_array() && fields[0] == nullptr) {
      return tl::unexpected(common::invalid_length(value.elements.size() - 1, "struct variant FileSystemSpecialPath::Unknown with 2 elements"));
    }
    special.path = TRY(read_text(*TRY(required(fields[0], "path"))));
    special.subpath = TRY(read_optional_text(fields[1]));
  }
  return special;
}

Result<FileSystemSandboxEntry> read_entry(const JsonTree& value) {
  const auto fields = TRY(find_fields<3>(value, {"path", "access", "missing_path_behavior"},
                                         "struct RawFileSystemSandboxEntry", false));
  const JsonTree& path = *TRY(required(fields[0], "path"));
  const JsonTree& access = *TRY(required(fields[1], "access"));
  // The empty glob is a filler to construct the variant with; each of the three branches below
  // replaces it.
  FileSystemSandboxEntry entry{GlobPattern{}, FileSystemAccess::kRead, std::nullopt};
  entry.access = static_cast<FileSystemAccess>(TRY(read_unit(access, kAccessNames, kAccessAliases)));
  if (fields[2] != nullptr) {
    // The call is made for its check alone: one name is allowed, so the index carries no news.
    TRY(read_unit(*fields[2], kSkipNames));
    entry.missing_path_behavior = MissingPathBehavior::kSkip;
  }
  constexpr std::array<std::string_view, 3> kPathKinds = {"path", "glob_pattern", "special"};
  const size_t kind = TRY(read_tag(path, "type", "RawFileSystemPath", kPathKinds));
  // These two tables run parallel to kPathKinds. For `{"type": "glob_pattern", "pattern":
  // "*.key"}` the kind is 1, so the member looked up is `pattern` and errors speak of GlobPattern.
  constexpr std::string_view kMembers[] = {"path", "pattern", "value"};
  constexpr std::string_view kVariants[] = {"Path", "GlobPattern", "Special"};
  const std::array<std::string_view, 1> member = {kMembers[kind]};
  const auto body = TRY(find_fields<1>(path, member, fmt::format("struct variant RawFileSystemPath::{}", kVariants[kind]), false, 1));
  const JsonTree& content = *TRY(required(body[0], kMembers[kind]));
  if (kind == 0) {
    // The location becomes a URI at once, and a text that cannot be converted fails the entry.
    auto uri = resolve_serialized_entry_path(TRY(read_text(content)));
    if (!uri) return tl::unexpected(JsonError(uri.error()));
    entry.path = std::move(*uri);
  } else if (kind == 1) {
    // The pattern is stored as written, without a syntax check. It is resolved and compiled when
    // the deny matcher is built.
    entry.path = GlobPattern{TRY(read_text(content))};
  } else {
    entry.path = TRY(read_special(content));
  }
  return entry;
}

// One bad entry fails the whole list, so a deny that cannot be read is never dropped quietly.
Result<std::vector<FileSystemSandboxEntry>> read_entries(const JsonTree& value) {
  if (!value.is_array()) return tl::unexpected(wrong_type(value, common::kExpectSequence));
  std::vector<FileSystemSandboxEntry> entries;
  for (const auto& element : value.elements) entries.push_back(TRY(read_entry(element)));
  return entries;
}

Result<FileSystemPolicy> read_managed_file_system(const JsonTree& value) {
  constexpr std::array<std::string_view, 2> kKinds = {"restricted", "unrestricted"};
  const size_t kind = TRY(read_tag(value, "type", "SerializedManagedFileSystemPermissions", kKinds));
  FileSystemPolicy policy;
  // An unrestricted policy is returned before the other members are read, so entries given beside
  // it are neither checked nor kept.
  if (kind == 1) {
    policy.unrestricted = true;
    return policy;
  }
  const auto fields = TRY(find_fields<2>(value, {"entries", "glob_scan_max_depth"},
                                         "struct variant SerializedManagedFileSystemPermissions::Restricted", false, 1));
  // The entries member must be present, though an empty array will do. The canonical legacy shape
  // lets it be absent.
  policy.entries = TRY(read_entries(*TRY(required(fields[0], "entries"))));
  policy.glob_scan_max_depth = TRY(read_depth(fields[1]));
  return policy;
}

Result<TaggedPermissionProfile> read_tagged(const JsonTree& value) {
  constexpr std::array<std::string_view, 3> kKinds = {"managed", "disabled", "external"};
  const size_t kind = TRY(read_tag(value, "type", "TaggedPermissionProfile", kKinds));
  // The disabled kind has no data, so nothing beyond the tag is examined.
  if (kind == 1) return DisabledProfile{};
  if (kind == 2) {
    const auto fields = TRY(find_fields<1>(value, {"network"}, "struct variant TaggedPermissionProfile::External", false, 1));
    return ExternalProfile{static_cast<NetworkAccess>(TRY(read_unit(*TRY(required(fields[0], "network")), kNetworkNames)))};
  }
  // In the array form this order counts: the file system comes right after the tag and the network
  // last. The legacy record has them the other way round.
  const auto fields = TRY(find_fields<2>(value, {"file_system", "network"}, "struct variant TaggedPermissionProfile::Managed", false, 1));
  ManagedProfile managed;
  managed.file_system = TRY(read_managed_file_system(*TRY(required(fields[0], "file_system"))));
  // The network must be stated in the tagged shape; there is no fallback to restricted as in
  // read_legacy.
  managed.network = static_cast<NetworkAccess>(TRY(read_unit(*TRY(required(fields[1], "network")), kNetworkNames)));
  return managed;
}

Result<FileSystemPolicy> read_canonical(const JsonTree& value) {
  // Refusing unknown members is what tells the two legacy shapes apart: a record with `read` or
  // `write` fails here and is then tried as root lists. An empty object passes and gives a policy
  // without entries.
  const auto fields = TRY(find_fields<2>(value, {"entries", "glob_scan_max_depth"}, "struct CanonicalFileSystemPermissions", true));
  FileSystemPolicy policy;
  if (fields[0] != nullptr) policy.entries = TRY(read_entries(*fields[0]));
  policy.glob_scan_max_depth = TRY(read_depth(fields[1]));
  return policy;
}

Result<std::vector<platform::AbsolutePathBuf>> read_roots(const JsonTree* value) {
  std::vector<platform::AbsolutePathBuf> roots;
  if (value == nullptr) return roots;
  if (!value->is_array()) return tl::unexpected(wrong_type(*value, common::kExpectSequence));
  for (const auto& element : value->elements) {
    const std::string text = TRY(read_text(element));
    // This first step just tests the text and its result is dropped; the path that is kept comes
    // from resolve_user_path below.
    if (auto checked = platform::deserialize_absolute_path_with_base(text); !checked) {
      return tl::unexpected(JsonError(checked.error()));
    }
    auto resolved = platform::resolve_user_path(text);
    if (!resolved) return tl::unexpected(JsonError(resolved.error().message()));
    roots.push_back(std::move(*resolved));
  }
  return roots;
}

Result<FileSystemPolicy> read_legacy_roots(const JsonTree& value) {
  const auto fields = TRY(find_fields<2>(value, {"read", "write"}, "struct LegacyReadWriteRoots", true));
  FileSystemPolicy policy;
  // Index 0 is the read list and 1 the write list, so read entries come first. A root named in
  // both lists yields two entries.
  for (size_t i = 0; i < 2; ++i) {
    for (const auto& root : TRY(read_roots(fields[i]))) {
      policy.entries.push_back({platform::path_uri_from_path(root.path()),
                                i == 0 ? FileSystemAccess::kRead : FileSystemAccess::kWrite, std::nullopt});
    }
  }
  return policy;
}

Result<FileSystemPolicy> read_file_system_permissions(const JsonTree& value) {
  // A canonical shape whose entries fail to convert is not read again as
  // root lists; that reading would refuse its "entries" (or fail on its
  // elements) anyway, so trying it costs nothing and ends the same way.
  if (auto canonical = read_canonical(value)) return canonical;
  if (auto legacy = read_legacy_roots(value)) return legacy;
  // The errors of both attempts are dropped, as neither shape can be said to be the intended one.
  return tl::unexpected(JsonError(std::string(kUntaggedFileSystemError)));
}

Result<ManagedProfile> read_legacy(const JsonTree& value) {
  // Unknown members are refused, so an object with a `type` whose tagged reading failed cannot
  // pass as a legacy profile and lose its meaning.
  const auto fields = TRY(find_fields<2>(value, {"network", "file_system"}, "struct LegacyPermissionProfile", true));
  ManagedProfile managed;
  if (fields[0] != nullptr) {
    const auto network = TRY(find_fields<1>(*fields[0], {"enabled"}, "struct NetworkPermissions", false));
    // The network stays restricted when the record, its enabled member or both are absent, and
    // also when enabled is false. Just a literal true opens it; any other type is an error.
    if (network[0] != nullptr) {
      if (!(network[0]->kind == JsonTree::Kind::kScalar && network[0]->scalar.is_boolean())) {
        return tl::unexpected(wrong_type(*network[0], common::kExpectBool));
      }
      if (network[0]->scalar.get<bool>()) managed.network = NetworkAccess::kEnabled;
    }
  }
  // Without this member the policy keeps its defaults: not unrestricted and with no entries.
  if (fields[1] != nullptr) managed.file_system = TRY(read_file_system_permissions(*fields[1]));
  return managed;
}

}  // namespace

tl::expected<platform::PathUri, std::string> resolve_serialized_entry_path(std::string_view text) {
  // Text that passes as a native absolute path is resolved on this machine. If the test or the
  // resolution fails, the same text is tried as an absolute string for a URI, and the error
  // returned is the one from that second attempt.
  if (platform::deserialize_absolute_path_with_base(text)) {
    if (auto resolved = platform::resolve_user_path(text)) return platform::path_uri_from_path(resolved->path());
  }
  auto uri = platform::path_uri_from_absolute_string(text);
  if (!uri) return tl::unexpected(uri.error().message());
  return *uri;
}

tl::expected<TaggedPermissionProfile, JsonError> read_permission_profile(const JsonTree& value) {
  // The tagged shape goes first. An empty object has no tag, falls to the legacy reading and
  // becomes a managed profile with a restricted network and no entries.
  if (auto tagged = read_tagged(value)) return *tagged;
  if (auto legacy = read_legacy(value)) return TaggedPermissionProfile(std::move(*legacy));
  return tl::unexpected(JsonError(std::string(kUntaggedProfileError)));
}

}  // namespace tarvo::protocol
