/*
 * Turns the marker file's bytes into a SetupMarker and keeps the last one parsed.
 * read_setup_marker gets the bytes from read_setup_file, looks them up in a memo shared by the
 * whole process, and runs deserialize_setup_marker on a miss, so unchanged bytes cost a comparison
 * instead of a parse. The memo goes by the bytes, not the path, so two homes with equal markers
 * share its one entry. A parse failure is not kept: the same bad file is parsed and logged again
 * at the next call.
 */
#include "shell-runtime/setup_records/setup_marker_record.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/setup_records/setup_file.hpp"

namespace tarvo::shell_runtime {

namespace fs = std::filesystem;
using common::JsonError;
using common::JsonReader;

fs::path setup_marker_path(const fs::path& parvi_home) { return parvi_home / ".sandbox" / "setup_marker.json"; }

tl::expected<SetupMarker, JsonError> deserialize_setup_marker(std::string_view text) {
  // A field's place in this table is the number the switch below receives, so the two must be
  // changed together.
  static constexpr common::RecordField kFields[] = {
      {"version"},
      {"offline_username"},
      {"online_username"},
      {"created_at", false, true},
      {"proxy_ports", false, true},
      {"allow_local_binding", false, true},
  };
  static constexpr common::RecordShape kShape{.name = "SetupMarker", .fields = kFields};
  SetupMarker marker;
  JsonReader reader(text);
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: marker.version = TRY(common::read_value_at(at, common::read_u32)); break;
      case 1: marker.offline_username = TRY(common::read_value_at(at, common::read_string)); break;
      case 2: marker.online_username = TRY(common::read_value_at(at, common::read_string)); break;
      case 3:
        // A null is consumed and leaves created_at empty, the same result as leaving the member
        // out.
        if (at.peek() == common::JsonToken::kNull) {
          TRY(at.skip_value());
          marker.created_at.reset();
        } else {
          marker.created_at = TRY(common::read_value_at(at, common::read_string));
        }
        break;
      case 4:
        marker.proxy_ports = TRY(common::read_list(at, [](JsonReader& each) {
          return common::read_value_at(each, common::read_u16);
        }));
        break;
      default: marker.allow_local_binding = TRY(common::read_value_at(at, common::read_bool)); break;
    }
    return {};
  }));
  TRY(reader.finish());
  return marker;
}

std::optional<SetupMarker> read_setup_marker(const fs::path& parvi_home) {
  auto bytes = read_setup_file(setup_marker_path(parvi_home));
  if (!bytes) {
    sandbox_debug_log("sandbox setup marker read failed: " + bytes.error().message, sandbox_log_folder(parvi_home));
    return std::nullopt;
  }
  // The outer result was checked above; an empty inner value means nothing is at the path, which
  // is not logged.
  if (!*bytes) return std::nullopt;
  static ParsedRecordMemo<SetupMarker> parsed;
  if (auto known = parsed.find(**bytes)) return known;
  auto marker = deserialize_setup_marker(**bytes);
  if (!marker) {
    sandbox_debug_log("sandbox setup marker parse failed: " + marker.error().message(), sandbox_log_folder(parvi_home));
    return std::nullopt;
  }
  parsed.keep(**bytes, *marker);
  return std::move(*marker);
}

}  // namespace tarvo::shell_runtime
