/*
 * Fetches the installation record from the registry and decodes it. load_installation_record asks
 * under the registered Core's key and turns to the service's key only when the first holds
 * nothing. Each lookup checks the raw bytes, converts them from UTF-16 to UTF-8 and passes the
 * text to the JSON decoder. The decoder is a set of small readers that share one JsonReader, each
 * taking one value from it, and the first error ends the whole read through TRY.
 */
#include "shell-runtime/registered_core/installation_record.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/text/utf16.hpp"
#include "common/try.hpp"

#include <array>

namespace tarvo::shell_runtime {
namespace {

using common::JsonError;
using common::JsonReader;
using common::JsonToken;

// The order must match RuntimeAccountKind, because the index of the name found is cast to the
// enum: "online" is index 1, kOnline.
constexpr std::array<std::string_view, 2> kAccountKinds = {"offline", "online"};

tl::expected<std::string, JsonError> path_at(JsonReader& reader) {
  // The token is checked first so that the refusal speaks of a path string. Whether the path is
  // absolute is not checked here.
  if (reader.peek() != JsonToken::kString) return tl::unexpected(reader.invalid_type("path string"));
  return reader.read_string();
}

tl::expected<std::string, JsonError> string_at(JsonReader& reader) {
  return common::read_value_at(reader, common::read_string);
}

// Null is none; anything else is read by `read`.
template <class Read>
auto optional_at(JsonReader& reader, Read&& read)
    -> tl::expected<std::optional<typename std::invoke_result_t<Read&, JsonReader&>::value_type>, JsonError> {
  using Value = typename std::invoke_result_t<Read&, JsonReader&>::value_type;
  // peek() leaves the value in place, so a null has to be skipped explicitly or the next read
  // would meet it again.
  if (reader.peek() == JsonToken::kNull) {
    TRY(reader.skip_value());
    return std::optional<Value>();
  }
  return std::optional<Value>(TRY(read(reader)));
}

tl::expected<RuntimeAccountKind, JsonError> account_kind_at(JsonReader& reader) {
  const auto next = reader.peek();
  // Only a string or an object may give the kind. Anything else, such as a number, is refused
  // before read_unit_variant sees it.
  if (next != JsonToken::kString && next != JsonToken::kObject) return tl::unexpected(reader.expected_value());
  return static_cast<RuntimeAccountKind>(TRY(common::read_unit_variant(reader, kAccountKinds)));
}

tl::expected<DesktopInstallation, JsonError> desktop_at(JsonReader& reader) {
  // Positions in kFields are the `field` numbers the callback receives, here and in the readers
  // below, so a reordered table needs its callback changed with it.
  static constexpr common::RecordField kFields[] = {{"created_parvi_home"}, {"cache_home"}};
  static constexpr common::RecordShape kShape{.name = "DesktopInstallation", .fields = kFields};
  DesktopInstallation desktop;
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    if (field == 0) {
      desktop.created_parvi_home = TRY(common::read_value_at(at, common::read_bool));
    } else {
      desktop.cache_home = TRY(path_at(at));
    }
    return {};
  }));
  return desktop;
}

tl::expected<RuntimeAccountRegistration, JsonError> account_at(JsonReader& reader) {
  static constexpr common::RecordField kFields[] = {
      {"cleanup_logon_pending", false}, {"account"}, {"user_sid"}, {"alias_path", false, true}};
  static constexpr common::RecordShape kShape{.name = "RuntimeAccountRegistration", .fields = kFields};
  RuntimeAccountRegistration account;
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: account.cleanup_logon_pending = TRY(common::read_value_at(at, common::read_bool)); break;
      case 1: account.account = TRY(account_kind_at(at)); break;
      case 2: account.user_sid = TRY(string_at(at)); break;
      default: account.alias_path = TRY(optional_at(at, path_at)); break;
    }
    return {};
  }));
  return account;
}

tl::expected<RuntimeRegistration, JsonError> runtime_at(JsonReader& reader) {
  // `cleanup` is the other name of `retiring`: either counts once.
  static constexpr common::RecordField kFields[] = {{"package_family"},
                                                    {"accounts"},
                                                    {"metadata_roots", false, true},
                                                    {"ready_package", false, true},
                                                    {"retiring", false, true},
                                                    {"cleanup", false, true}};
  static constexpr common::RecordShape kShape{.name = "RuntimeRegistration", .fields = kFields};
  // The array form has five places; `cleanup` is a name, not a sixth.
  if (reader.peek() == JsonToken::kArray) {
    // The probe is a copy, so it can read through the whole array to count it while `reader` stays
    // at the start for the real read. Repeated keys do not matter for a count and are let pass
    // here.
    JsonReader probe = reader;
    const auto value = TRY(probe.read_value(common::DuplicateKeys::kKeepLast));
    // Five entries pass and six are refused; a sixth would otherwise fall to `cleanup`, position 5
    // in kFields.
    if (value.size() > 5) return tl::unexpected(reader.locate(JsonError("trailing characters")));
  }
  RuntimeRegistration runtime;
  bool retiring_seen = false;
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: runtime.package_family = TRY(string_at(at)); break;
      // The number of accounts and their kinds are not checked here; runtime_ready_for_package
      // does that.
      case 1: runtime.accounts = TRY(common::read_list(at, account_at)); break;
      case 2: runtime.metadata_roots = TRY(common::read_list(at, path_at)); break;
      case 3: runtime.ready_package = TRY(optional_at(at, string_at)); break;
      default:
        // Positions 4 and 5 both arrive here. To read_record they are two different names, so the
        // flag catches the pair. It is set whatever the value, because a null counts too:
        // {"retiring":null,"cleanup":"x"} is refused as a duplicate `retiring`.
        if (retiring_seen) return tl::unexpected(at.locate(common::duplicate_field("retiring")));
        retiring_seen = true;
        runtime.retiring = TRY(optional_at(at, string_at));
        break;
    }
    return {};
  }));
  return runtime;
}

}  // namespace

tl::expected<InstallationRecord, JsonError> deserialize_installation_record(std::string_view text) {
  static constexpr common::RecordField kFields[] = {{"user_sid"},
                                                    {"parvi_home"},
                                                    {"session_id"},
                                                    {"desktop_installation", false, true},
                                                    {"runtime", false, true}};
  static constexpr common::RecordShape kShape{.name = "InstallationRecord", .fields = kFields};
  InstallationRecord record;
  JsonReader reader(text);
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: record.user_sid = TRY(string_at(at)); break;
      case 1: record.parvi_home = TRY(path_at(at)); break;
      case 2: record.session_id = TRY(common::read_value_at(at, common::read_u32)); break;
      case 3: record.desktop_installation = TRY(optional_at(at, desktop_at)); break;
      default: record.runtime = TRY(optional_at(at, runtime_at)); break;
    }
    return {};
  }));
  // read_record stops at the end of the record, so text after it is judged only here.
  TRY(reader.finish());
  return record;
}

tl::expected<std::optional<InstallationRecord>, RunnerError> read_installation_record(
    const platform::Registry& registry, std::string_view key) {
  auto value = registry.get_value(platform::RegistryHive::kLocalMachine, key, kInstallationValueName, platform::kRegSz,
                                  kInstallationRecordLimit);
  if (!value) {
    // These two codes mean that nothing is recorded, which is an ordinary answer; other registry
    // failures are errors, so an unreadable record is not taken for a missing one.
    if (value.error().code == platform::kRegistryFileNotFound || value.error().code == 3) {
      return std::optional<InstallationRecord>();
    }
    return tl::unexpected(RunnerError::with_context("read protected sandbox installation record", value.error().text));
  }
  const std::string& bytes = value->data;
  // An odd count cannot be whole UTF-16 units. Exactly 8192 bytes still passes.
  if (bytes.size() > kInstallationRecordLimit || bytes.size() % 2 != 0) {
    return tl::unexpected(RunnerError("sandbox installation record has an invalid length"));
  }
  // The emptiness test must come first, since a size of 0 is even and gets this far. After it the
  // size is at least 2, so both indexes exist.
  if (bytes.empty() || bytes[bytes.size() - 1] != '\0' || bytes[bytes.size() - 2] != '\0') {
    return tl::unexpected(RunnerError("sandbox installation record is not null-terminated"));
  }
  // Cuts off just the final NUL unit: the text {} is stored in 6 bytes, of which 4 are converted.
  auto text = common::utf16le_to_utf8(std::string_view(bytes).substr(0, bytes.size() - 2));
  if (!text) return tl::unexpected(RunnerError::with_context("decode sandbox installation record", text.error()));
  auto record = deserialize_installation_record(*text);
  if (!record) {
    return tl::unexpected(RunnerError::with_context("parse sandbox installation record", record.error().message()));
  }
  return std::optional<InstallationRecord>(std::move(*record));
}

tl::expected<std::optional<InstallationRecord>, RunnerError> load_installation_record(const platform::Registry& registry) {
  auto registered = read_installation_record(registry, kRegisteredCoreKey);
  // A record that is present but unreadable is returned as an error, not replaced by the service's
  // record.
  if (!registered) return tl::unexpected(std::move(registered).error());
  if (*registered) {
    if (!(*registered)->runtime) return tl::unexpected(RunnerError("Core installation record is missing runtime state"));
    return registered;
  }
  return read_installation_record(registry, kSandboxServiceKey);
}

}  // namespace tarvo::shell_runtime
