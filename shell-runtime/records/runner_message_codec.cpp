#include "shell-runtime/records/runner_message_codec.hpp"

#include "common/json/json_record.hpp"
#include "common/json/json_tree.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/quoted_text.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "protocol/permission_profile_reader.hpp"
#include "protocol/permission_profile_writer.hpp"

#include <fmt/format.h>

#include <span>

namespace tarvo::shell_runtime {

using protocol::DisabledProfile;
using protocol::ExternalProfile;
using protocol::FileSystemAccess;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSpecialPath;
using protocol::GlobPattern;
using protocol::ManagedProfile;
using protocol::MissingPathBehavior;
using protocol::NetworkAccess;
using protocol::SpecialPathKind;
using protocol::TaggedPermissionProfile;
using protocol::read_permission_profile;
using protocol::write_permission_profile;
using common::JsonError;
using common::JsonTree;

FramedMessage framed(RunnerMessage message) { return FramedMessage{kRunnerProtocolVersion, std::move(message)}; }

namespace {

constexpr std::string_view kStreamNames[] = {"stdout", "stderr"};
constexpr std::string_view kStageNames[] = {"read_spawn_request", "spawn_child", "write_spawn_ready"};

// ---------------------------------------------------------------- writing

// One object written member by member, the first without a comma.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  std::string& member(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += common::write_json_string(name);
    out_ += ':';
    return out_;
  }
  void string(std::string_view name, std::string_view value) { member(name) += common::write_json_string(value); }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

std::string json_bool(bool value) { return value ? "true" : "false"; }

void write_strings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += common::write_json_string(items[i]);
  }
  out += ']';
}

tl::expected<std::string, std::string> path_text(const std::filesystem::path& path) {
  if (!common::is_valid_utf8(path.native())) return tl::unexpected(std::string(kPathNotUtf8));
  return common::write_json_string(path.native());
}

tl::expected<void, std::string> write_spawn_request(std::string& out, const SpawnRequest& request) {
  ObjectWriter object(out);
  write_strings(object.member("command"), request.command);
  object.member("cwd") += TRY(path_text(request.cwd));
  {
    std::string& env = object.member("env");
    ObjectWriter variables(env);
    for (const auto& [name, value] : request.env) variables.string(name, value);
    variables.close();
  }
  object.member("permission_profile") += TRY(write_permission_profile(request.permission_profile));
  {
    std::string& roots = object.member("workspace_roots");
    roots += '[';
    for (std::size_t i = 0; i < request.workspace_roots.size(); ++i) {
      if (i) roots += ',';
      roots += TRY(path_text(request.workspace_roots[i].path()));
    }
    roots += ']';
  }
  object.member("parvi_home") += TRY(path_text(request.parvi_home));
  object.member("real_parvi_home") += TRY(path_text(request.real_parvi_home));
  write_strings(object.member("cap_sids"), request.cap_sids);
  object.member("network_proxy_restricting_sid") +=
      request.network_proxy_restricting_sid ? common::write_json_string(*request.network_proxy_restricting_sid)
                                            : "null";
  object.member("timeout_ms") += request.timeout_ms ? std::to_string(*request.timeout_ms) : "null";
  object.member("tty") += json_bool(request.tty);
  object.member("stdin_open") += json_bool(request.stdin_open);
  object.member("private_desktop_name") +=
      request.private_desktop_name ? common::write_json_string(*request.private_desktop_name) : "null";
  object.close();
  return {};
}

struct PayloadWriter {
  std::string& out;

  tl::expected<void, std::string> operator()(const std::shared_ptr<const SpawnRequest>& request) {
    return write_spawn_request(out, request ? *request : SpawnRequest{});
  }
  tl::expected<void, std::string> operator()(const SpawnReady& ready) {
    ObjectWriter object(out);
    object.member("process_id") += std::to_string(ready.process_id);
    object.close();
    return {};
  }
  tl::expected<void, std::string> operator()(const OutputPayload& output) {
    ObjectWriter object(out);
    object.string("data_b64", output.data_b64);
    object.string("stream", output_stream_name(output.stream));
    object.close();
    return {};
  }
  tl::expected<void, std::string> operator()(const StdinPayload& input) {
    ObjectWriter object(out);
    object.string("data_b64", input.data_b64);
    object.close();
    return {};
  }
  tl::expected<void, std::string> operator()(const ResizePayload& size) {
    ObjectWriter object(out);
    object.member("rows") += std::to_string(size.rows);
    object.member("cols") += std::to_string(size.cols);
    object.close();
    return {};
  }
  tl::expected<void, std::string> operator()(const ExitPayload& exit) {
    ObjectWriter object(out);
    object.member("exit_code") += std::to_string(exit.exit_code);
    object.member("timed_out") += json_bool(exit.timed_out);
    object.close();
    return {};
  }
  tl::expected<void, std::string> operator()(const ErrorPayload& error) {
    ObjectWriter object(out);
    object.string("message", error.message);
    object.string("stage", error_stage_name(error.stage));
    object.member("windows_error_code") +=
        error.windows_error_code ? std::to_string(*error.windows_error_code) : "null";
    object.close();
    return {};
  }
  tl::expected<void, std::string> operator()(const CloseStdin&) {
    out += "{}";
    return {};
  }
  tl::expected<void, std::string> operator()(const Terminate&) {
    out += "{}";
    return {};
  }
  tl::expected<void, std::string> operator()(const LookOver&) {
    out += "{}";
    return {};
  }
  tl::expected<void, std::string> operator()(const LookedOver&) {
    out += "{}";
    return {};
  }
};

// ---------------------------------------------------------------- reading

struct PayloadField {
  std::string_view name;
  bool required = true;        // may be left out of the object form
  bool may_end_array = false;  // the array form may stop before it
};

using Slots = std::vector<const JsonTree*>;

std::string record_elements(std::string_view record, std::size_t count) {
  return fmt::format("struct {} with {} element{}", record, count, count == 1 ? "" : "s");
}

// The members of a payload record, by field, from its object or array form.
tl::expected<Slots, JsonError> payload_slots(const JsonTree& value, std::string_view record,
                                             std::span<const PayloadField> fields) {
  Slots slots(fields.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [name, member] : value.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != name) continue;
        if (slots[i] != nullptr) return tl::unexpected(common::duplicate_field(name));
        slots[i] = &member;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (slots[i] == nullptr && fields[i].required) return tl::unexpected(common::missing_field(fields[i].name));
    }
    return slots;
  }
  if (value.is_array()) {
    const std::size_t count = value.elements.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < count) {
        slots[i] = &value.elements[i];
      } else if (!fields[i].may_end_array) {
        return tl::unexpected(common::invalid_length(i, record_elements(record, fields.size())));
      }
    }
    if (count > fields.size()) {
      return tl::unexpected(common::invalid_length(count, common::elements_in_sequence(fields.size())));
    }
    return slots;
  }
  return tl::unexpected(common::invalid_type(common::describe_unexpected(value), "struct " + std::string(record)));
}

JsonError wrong_type(const JsonTree& value, std::string_view expected) {
  return common::invalid_type(common::describe_unexpected(value), expected);
}

// An integer within [low, high], named `type` in the messages.
tl::expected<std::int64_t, JsonError> read_ranged(const JsonTree& value, std::int64_t low, std::uint64_t high,
                                                  std::string_view type) {
  if (value.kind == JsonTree::Kind::kScalar && value.scalar.is_number_unsigned()) {
    const auto number = value.scalar.get<std::uint64_t>();
    if (number > high) return tl::unexpected(common::invalid_value(fmt::format("integer `{}`", number), type));
    return static_cast<std::int64_t>(number);
  }
  if (value.kind == JsonTree::Kind::kScalar && value.scalar.is_number_integer()) {
    const auto number = value.scalar.get<std::int64_t>();
    if (number < low) return tl::unexpected(common::invalid_value(fmt::format("integer `{}`", number), type));
    return number;
  }
  return tl::unexpected(wrong_type(value, type));
}

tl::expected<std::uint64_t, JsonError> read_u64(const JsonTree& value) {
  if (value.kind != JsonTree::Kind::kScalar) return tl::unexpected(wrong_type(value, common::kExpectU64));
  return common::read_u64(value.scalar);
}

tl::expected<std::string, JsonError> read_text(const JsonTree& value) {
  if (!value.is_string()) return tl::unexpected(wrong_type(value, common::kExpectString));
  return value.scalar.get<std::string>();
}

tl::expected<bool, JsonError> read_flag(const JsonTree& value) {
  if (value.kind != JsonTree::Kind::kScalar || !value.scalar.is_boolean()) {
    return tl::unexpected(wrong_type(value, common::kExpectBool));
  }
  return value.scalar.get<bool>();
}

tl::expected<std::vector<std::string>, JsonError> read_texts(const JsonTree& value) {
  if (!value.is_array()) return tl::unexpected(wrong_type(value, common::kExpectSequence));
  std::vector<std::string> items;
  for (const auto& element : value.elements) items.push_back(TRY(read_text(element)));
  return items;
}

template <class T, class Read>
tl::expected<std::optional<T>, JsonError> read_optional(const JsonTree* value, Read read) {
  if (value == nullptr || value->is_null()) return std::optional<T>();
  return std::optional<T>(TRY(read(*value)));
}

// A unit variant as its name, or as a map of its name to null.
tl::expected<std::size_t, JsonError> read_unit(const JsonTree& value, std::span<const std::string_view> names) {
  if (value.is_string()) return common::read_variant(value.scalar, names);
  if (value.is_object()) {
    if (value.members.size() != 1) return tl::unexpected(common::invalid_value("map", "map with a single key"));
    const auto index = TRY(common::read_variant(nlohmann::json(value.members[0].first), names));
    if (!value.members[0].second.is_null()) return tl::unexpected(wrong_type(value.members[0].second, "unit"));
    return index;
  }
  return tl::unexpected(wrong_type(value, common::kExpectUnitVariant));
}

tl::expected<std::shared_ptr<const SpawnRequest>, JsonError> read_spawn_request(const JsonTree& value) {
  static constexpr PayloadField kFields[] = {{"command"},
                                             {"cwd"},
                                             {"env"},
                                             {"permission_profile"},
                                             {"workspace_roots"},
                                             {"parvi_home"},
                                             {"real_parvi_home"},
                                             {"cap_sids"},
                                             {"network_proxy_restricting_sid", false, true},
                                             {"timeout_ms", false},
                                             {"tty"},
                                             {"stdin_open", false, true},
                                             {"private_desktop_name", false}};
  const Slots slots = TRY(payload_slots(value, "SpawnRequest", kFields));
  auto request = std::make_shared<SpawnRequest>();
  request->command = TRY(read_texts(*slots[0]));
  request->cwd = TRY(read_text(*slots[1]));
  if (!slots[2]->is_object()) return tl::unexpected(wrong_type(*slots[2], "a map"));
  for (const auto& [name, variable] : slots[2]->members) request->env[name] = TRY(read_text(variable));
  request->permission_profile = TRY(read_permission_profile(*slots[3]));
  for (const auto& text : TRY(read_texts(*slots[4]))) {
    if (auto checked = platform::deserialize_absolute_path_with_base(text); !checked) {
      return tl::unexpected(JsonError(checked.error()));
    }
    auto root = platform::resolve_user_path(text);
    if (!root) return tl::unexpected(JsonError(root.error().message()));
    request->workspace_roots.push_back(std::move(*root));
  }
  request->parvi_home = TRY(read_text(*slots[5]));
  request->real_parvi_home = TRY(read_text(*slots[6]));
  request->cap_sids = TRY(read_texts(*slots[7]));
  request->network_proxy_restricting_sid = TRY(read_optional<std::string>(slots[8], read_text));
  request->timeout_ms = TRY(read_optional<std::uint64_t>(slots[9], read_u64));
  request->tty = TRY(read_flag(*slots[10]));
  if (slots[11] != nullptr) request->stdin_open = TRY(read_flag(*slots[11]));
  request->private_desktop_name = TRY(read_optional<std::string>(slots[12], read_text));
  return std::shared_ptr<const SpawnRequest>(std::move(request));
}

tl::expected<RunnerMessage, JsonError> read_payload(std::size_t kind, const JsonTree& value) {
  switch (kind) {
    case 0: return RunnerMessage(TRY(read_spawn_request(value)));
    case 1: {
      static constexpr PayloadField kFields[] = {{"process_id"}};
      const Slots slots = TRY(payload_slots(value, "SpawnReady", kFields));
      return RunnerMessage(SpawnReady{static_cast<std::uint32_t>(TRY(read_ranged(*slots[0], 0, UINT32_MAX, "u32")))});
    }
    case 2: {
      static constexpr PayloadField kFields[] = {{"data_b64"}, {"stream"}};
      const Slots slots = TRY(payload_slots(value, "OutputPayload", kFields));
      OutputPayload output;
      output.data_b64 = TRY(read_text(*slots[0]));
      output.stream = static_cast<OutputStream>(TRY(read_unit(*slots[1], kStreamNames)));
      return RunnerMessage(std::move(output));
    }
    case 3: {
      static constexpr PayloadField kFields[] = {{"data_b64"}};
      const Slots slots = TRY(payload_slots(value, "StdinPayload", kFields));
      return RunnerMessage(StdinPayload{TRY(read_text(*slots[0]))});
    }
    case 5: {
      static constexpr PayloadField kFields[] = {{"rows"}, {"cols"}};
      const Slots slots = TRY(payload_slots(value, "ResizePayload", kFields));
      ResizePayload size;
      size.rows = static_cast<std::uint16_t>(TRY(read_ranged(*slots[0], 0, UINT16_MAX, "u16")));
      size.cols = static_cast<std::uint16_t>(TRY(read_ranged(*slots[1], 0, UINT16_MAX, "u16")));
      return RunnerMessage(size);
    }
    case 6: {
      static constexpr PayloadField kFields[] = {{"exit_code"}, {"timed_out"}};
      const Slots slots = TRY(payload_slots(value, "ExitPayload", kFields));
      ExitPayload exit;
      exit.exit_code = static_cast<std::int32_t>(TRY(read_ranged(*slots[0], INT32_MIN, INT32_MAX, "i32")));
      exit.timed_out = TRY(read_flag(*slots[1]));
      return RunnerMessage(exit);
    }
    case 7: {
      static constexpr PayloadField kFields[] = {{"message"}, {"stage"}, {"windows_error_code", false}};
      const Slots slots = TRY(payload_slots(value, "ErrorPayload", kFields));
      ErrorPayload error;
      error.message = TRY(read_text(*slots[0]));
      error.stage = static_cast<ErrorStage>(TRY(read_unit(*slots[1], kStageNames)));
      error.windows_error_code =
          TRY(read_optional<std::uint32_t>(slots[2], [](const JsonTree& v) -> tl::expected<std::uint32_t, JsonError> {
            return static_cast<std::uint32_t>(TRY(read_ranged(v, 0, UINT32_MAX, "u32")));
          }));
      return RunnerMessage(std::move(error));
    }
    default: {
      // close_stdin, terminate, look_over and looked_over: any object, or
      // an empty array.
      if (value.is_array() && !value.elements.empty()) {
        return tl::unexpected(common::invalid_length(value.elements.size(), common::elements_in_sequence(0)));
      }
      if (!value.is_object() && !value.is_array()) return tl::unexpected(wrong_type(value, "struct EmptyPayload"));
      if (kind == 4) return RunnerMessage(CloseStdin{});
      if (kind == 9) return RunnerMessage(LookOver{});
      if (kind == 10) return RunnerMessage(LookedOver{});
      return RunnerMessage(Terminate{});
    }
  }
}

tl::expected<std::size_t, JsonError> read_kind(const JsonTree& value) {
  if (value.is_string()) return common::read_variant(value.scalar, kRunnerMessageTypes);
  if (value.kind == JsonTree::Kind::kScalar && value.scalar.is_number_unsigned()) {
    const auto index = value.scalar.get<std::uint64_t>();
    if (index >= std::size(kRunnerMessageTypes)) {
      return tl::unexpected(common::invalid_value(
          fmt::format("integer `{}`", index), fmt::format("variant index 0 <= i < {}", std::size(kRunnerMessageTypes))));
    }
    return static_cast<std::size_t>(index);
  }
  return tl::unexpected(wrong_type(value, common::kExpectVariant));
}

// The only member of the envelope named `name`.
tl::expected<const JsonTree*, JsonError> single_member(const JsonTree& envelope, std::string_view name) {
  const JsonTree* found = nullptr;
  for (const auto& [key, member] : envelope.members) {
    if (key != name) continue;
    if (found != nullptr) return tl::unexpected(common::duplicate_field(name));
    found = &member;
  }
  if (found == nullptr) return tl::unexpected(common::missing_field(name));
  return found;
}

// ---------------------------------------------------------------- diagnostics

template <class T, class Describe>
std::string optional_form(const std::optional<T>& value, Describe describe) {
  return value ? "Some(" + describe(*value) + ")" : "None";
}

std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

std::string access_form(FileSystemAccess access) {
  switch (access) {
    case FileSystemAccess::kRead: return "Read";
    case FileSystemAccess::kWrite: return "Write";
    case FileSystemAccess::kDeny: return "Deny";
  }
  return "Deny";
}

std::string network_form(NetworkAccess network) {
  return network == NetworkAccess::kEnabled ? "Enabled" : "Restricted";
}

std::string special_form(const FileSystemSpecialPath& special) {
  auto subpath = [&] {
    return optional_form(special.subpath, [](const std::string& s) { return common::quoted_text(s); });
  };
  switch (special.kind) {
    case SpecialPathKind::kRoot: return "Root";
    case SpecialPathKind::kMinimal: return "Minimal";
    case SpecialPathKind::kProjectRoots: return "ProjectRoots { subpath: " + subpath() + " }";
    case SpecialPathKind::kTmpdir: return "Tmpdir";
    case SpecialPathKind::kSlashTmp: return "SlashTmp";
    case SpecialPathKind::kUnknown:
      return "Unknown { path: " + common::quoted_text(special.path) + ", subpath: " + subpath() + " }";
  }
  return "Root";
}

std::string entry_form(const FileSystemSandboxEntry& entry) {
  std::string path;
  if (const auto* uri = std::get_if<platform::PathUri>(&entry.path)) {
    path = "Path { path: PathUri(" + common::quoted_text(uri->text()) + ") }";
  } else if (const auto* glob = std::get_if<GlobPattern>(&entry.path)) {
    path = "GlobPattern { pattern: " + common::quoted_text(glob->pattern) + " }";
  } else {
    path = "Special { value: " + special_form(std::get<FileSystemSpecialPath>(entry.path)) + " }";
  }
  return "FileSystemSandboxEntry { path: " + path + ", access: " + access_form(entry.access) +
         ", missing_path_behavior: " +
         optional_form(entry.missing_path_behavior, [](MissingPathBehavior) { return std::string("Skip"); }) + " }";
}

std::string profile_form(const TaggedPermissionProfile& profile) {
  if (std::holds_alternative<DisabledProfile>(profile)) return "Disabled";
  if (const auto* external = std::get_if<ExternalProfile>(&profile)) {
    return "External { network: " + network_form(external->network) + " }";
  }
  const auto& managed = std::get<ManagedProfile>(profile);
  std::string file_system = "Unrestricted";
  if (!managed.file_system.unrestricted) {
    std::vector<std::string> entries;
    for (const auto& entry : managed.file_system.entries) entries.push_back(entry_form(entry));
    file_system = "Restricted { entries: " + list_form(entries) + ", glob_scan_max_depth: " +
                  optional_form(managed.file_system.glob_scan_max_depth, [](uint64_t d) { return std::to_string(d); }) +
                  " }";
  }
  return "Managed { file_system: " + file_system + ", network: " + network_form(managed.network) + " }";
}

std::string spawn_request_form(const SpawnRequest& r) {
  std::vector<std::string> command, env, roots, sids;
  for (const auto& part : r.command) command.push_back(common::quoted_text(part));
  for (const auto& root : r.workspace_roots)
    roots.push_back("AbsolutePathBuf(" + common::quoted_text(root.native()) + ")");
  for (const auto& sid : r.cap_sids) sids.push_back(common::quoted_text(sid));
  std::string variables = "{";
  bool first = true;
  for (const auto& [name, value] : r.env) {
    variables += (first ? "" : ", ") + common::quoted_text(name) + ": " + common::quoted_text(value);
    first = false;
  }
  variables += "}";
  auto text = [](const std::string& s) { return common::quoted_text(s); };
  return "SpawnRequest { command: " + list_form(command) + ", cwd: " + common::quoted_text(r.cwd.native()) +
         ", env: " + variables + ", permission_profile: " + profile_form(r.permission_profile) +
         ", workspace_roots: " + list_form(roots) + ", parvi_home: " + common::quoted_text(r.parvi_home.native()) +
         ", real_parvi_home: " + common::quoted_text(r.real_parvi_home.native()) + ", cap_sids: " + list_form(sids) +
         ", network_proxy_restricting_sid: " + optional_form(r.network_proxy_restricting_sid, text) +
         ", timeout_ms: " + optional_form(r.timeout_ms, [](uint64_t t) { return std::to_string(t); }) +
         ", tty: " + json_bool(r.tty) + ", stdin_open: " + json_bool(r.stdin_open) +
         ", private_desktop_name: " + optional_form(r.private_desktop_name, text) + " }";
}

struct PayloadForm {
  std::string operator()(const std::shared_ptr<const SpawnRequest>& r) {
    return "SpawnRequest { payload: " + spawn_request_form(r ? *r : SpawnRequest{}) + " }";
  }
  std::string operator()(const SpawnReady& p) {
    return "SpawnReady { payload: SpawnReady { process_id: " + std::to_string(p.process_id) + " } }";
  }
  std::string operator()(const OutputPayload& p) {
    return "Output { payload: OutputPayload { data_b64: " + common::quoted_text(p.data_b64) +
           ", stream: " + (p.stream == OutputStream::kStdout ? "Stdout" : "Stderr") + " } }";
  }
  std::string operator()(const StdinPayload& p) {
    return "Stdin { payload: StdinPayload { data_b64: " + common::quoted_text(p.data_b64) + " } }";
  }
  std::string operator()(const CloseStdin&) { return "CloseStdin { payload: EmptyPayload }"; }
  std::string operator()(const ResizePayload& p) {
    return fmt::format("Resize {{ payload: ResizePayload {{ rows: {}, cols: {} }} }}", p.rows, p.cols);
  }
  std::string operator()(const ExitPayload& p) {
    return fmt::format("Exit {{ payload: ExitPayload {{ exit_code: {}, timed_out: {} }} }}", p.exit_code,
                       json_bool(p.timed_out));
  }
  std::string operator()(const ErrorPayload& p) {
    return "Error { payload: ErrorPayload { message: " + common::quoted_text(p.message) +
           ", stage: " + describe_error_stage(p.stage) + ", windows_error_code: " +
           optional_form(p.windows_error_code, [](uint32_t c) { return std::to_string(c); }) + " } }";
  }
  std::string operator()(const Terminate&) { return "Terminate { payload: EmptyPayload }"; }
  std::string operator()(const LookOver&) { return "LookOver { payload: EmptyPayload }"; }
  std::string operator()(const LookedOver&) { return "LookedOver { payload: EmptyPayload }"; }
};

}  // namespace

std::string_view output_stream_name(OutputStream stream) { return kStreamNames[static_cast<std::size_t>(stream)]; }
std::string_view error_stage_name(ErrorStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

std::string describe_error_stage(ErrorStage stage) {
  switch (stage) {
    case ErrorStage::kReadSpawnRequest: return "ReadSpawnRequest";
    case ErrorStage::kSpawnChild: return "SpawnChild";
    case ErrorStage::kWriteSpawnReady: return "WriteSpawnReady";
  }
  return "ReadSpawnRequest";
}

std::string describe_runner_message(const RunnerMessage& message) { return std::visit(PayloadForm{}, message); }

tl::expected<std::string, std::string> serialize_framed_body(const FramedMessage& message) {
  std::string body;
  body.reserve(128);
  body += "{\"version\":" + std::to_string(message.version) + ",\"type\":";
  body += common::write_json_string(kRunnerMessageTypes[message.message.index()]);
  body += ",\"payload\":";
  TRY(std::visit(PayloadWriter{body}, message.message));
  body += '}';
  return body;
}

tl::expected<FramedMessage, JsonError> deserialize_framed_message(std::string_view body) {
  const JsonTree envelope = TRY(common::parse_json_tree(body));
  if (!envelope.is_object()) return tl::unexpected(wrong_type(envelope, "struct FramedMessage"));
  const JsonTree* version = TRY(single_member(envelope, "version"));
  FramedMessage message;
  message.version = static_cast<std::uint8_t>(TRY(read_ranged(*version, 0, 255, "u8")));
  const std::size_t kind = TRY(read_kind(*TRY(single_member(envelope, "type"))));
  message.message = TRY(read_payload(kind, *TRY(single_member(envelope, "payload"))));
  return message;
}

}  // namespace tarvo::shell_runtime
