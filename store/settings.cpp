/*
 * Keeps the user's settings in one JSON file in the data folder and passes some of them on as
 * configuration variables. Loading reads the file, parses it strictly for known keys and falls
 * back to defaults when it is missing or damaged. Saving encodes the record first, moves a file
 * that does not load out of the way, and then replaces the settings file atomically. Neither
 * loading nor saving takes the shared settings lock, so a caller that loads, edits and saves must
 * hold it across all three steps.
 */
#include "store/settings.hpp"

#include "common/files/atomic_file.hpp"
#include "common/config_env.hpp"
#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"
#include "common/os_error.hpp"
#include "common/files/regular_file.hpp"
#include "common/try.hpp"
#include "platform/session/known_folders.hpp"
#include "store/config_variables.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarvo::store {
namespace {

constexpr std::string_view kSettingsFileName = "settings.json";
constexpr std::string_view kRecordExpectation = "struct PersistedSettings";
// Shared by the atomic write and the cleanup of abandoned files; if the two used different
// prefixes, the cleanup would not find what an interrupted save left behind.
constexpr std::string_view kTempPrefix = ".settings-";
// Far above any record the program writes; a larger file is not settings.
constexpr std::size_t kSettingsFileLimit = 1 << 20;
// Kept files are named by the second; more saves than this in one second
// that each find an unreadable file do not happen.
constexpr int kKeptNameAttempts = 100;

// The file's keys, in the order of the record and of the file.
enum Field : std::size_t {
  // The values count from 0 because they index both kFieldNames and the parser's table of keys
  // already seen.
  kLlmModel,
  kReasoningEffort,
  kImageModel,
  kEmbeddingModel,
  kEmbeddingDim,
  kExtraExtensions,
  kSpotlightHotkey,
  kScreenshotHotkey,
  kSpotlightF4DefaultApplied,
  // Must stay last: its value is the number of fields and sizes the arrays indexed by Field.
  kFieldCount,
};

// Entries must stand in the order of Field: kEmbeddingDim is 4, so index 4 must hold
// "embedding_dim". A name missing at the end would still compile and leave an empty key there.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "llm_model",        "reasoning_effort",  "image_model",       "embedding_model",
    "embedding_dim",    "extra_extensions",  "spotlight_hotkey",  "screenshot_hotkey",
    "spotlight_f4_default_applied",
};

// The match is exact, including case: "image_model" gives 2, while "Image_Model" gives nullopt and
// is treated as an unknown key.
std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key) return i;
  }
  return std::nullopt;
}

// Lets read_field handle all the string settings through one branch. The pointer refers into the
// given record and lives no longer than it does.
std::optional<std::string>* text_field(PersistedSettings& settings, std::size_t field) {
  switch (field) {
    case kLlmModel: return &settings.llm_model;
    case kReasoningEffort: return &settings.reasoning_effort;
    case kImageModel: return &settings.image_model;
    case kEmbeddingModel: return &settings.embedding_model;
    case kExtraExtensions: return &settings.extra_extensions;
    case kSpotlightHotkey: return &settings.spotlight_hotkey;
    case kScreenshotHotkey: return &settings.screenshot_hotkey;
    // Reached for the embedding dimension and the F4 flag, which are not strings; read_field takes
    // null as the sign to choose by type. A new string field without a case here would end up
    // being read as that flag.
    default: return nullptr;
  }
}

// One member's value into its field; null leaves the field absent.
tl::expected<void, common::JsonError> read_field(common::JsonReader& reader, PersistedSettings& settings,
                                                 std::size_t field) {
  // The value is read before it is examined, so that a null is consumed too and the reader can go
  // on to the next member.
  const nlohmann::json value = TRY(reader.read_value());
  if (value.is_null()) return {};
  // The conversion helpers see only the value, not where it stood in the text, so their errors go
  // through the reader before they are returned. The lambda is generic because the string, number
  // and boolean results have different types.
  auto located = [&](auto result) -> decltype(result) {
    if (!result) return tl::unexpected(reader.locate(result.error()));
    return result;
  };
  if (auto* text = text_field(settings, field)) {
    *text = TRY(located(common::read_string(value)));
  } else if (field == kEmbeddingDim) {
    settings.embedding_dim = TRY(located(common::read_u32(value)));
  } else {
    // This branch takes whatever is neither text nor the dimension, which today is one field.
    // Another field that is not text needs its own branch before it.
    settings.spotlight_f4_default_applied = TRY(located(common::read_bool(value)));
  }
  return {};
}

// Only the object form is read: nothing ever writes another.
tl::expected<PersistedSettings, common::JsonError> parse_settings(std::string_view text) {
  common::JsonReader reader(text);
  // Peeking first lets an array or a bare value be refused with an error that names the expected
  // record.
  if (reader.peek() != common::JsonToken::kObject) return tl::unexpected(reader.invalid_type(kRecordExpectation));
  PersistedSettings settings;
  std::array<bool, kFieldCount> seen{};
  TRY(reader.begin_object());
  while (auto key = TRY(reader.next_member())) {
    const auto field = field_index(*key);
    // Unknown keys do not fail the load, but they are not kept either: the next save writes only
    // the fields of the record, so they vanish from the file.
    if (!field) {
      TRY(reader.skip_value());
      continue;
    }
    // A known key given twice makes the whole file unusable instead of letting one value win. The
    // mark is set before the value is read, so a null followed by a second value for the same key
    // is refused as well.
    if (seen[*field]) return tl::unexpected(reader.locate(common::duplicate_field(*key)));
    seen[*field] = true;
    TRY(read_field(reader, settings, *field));
  }
  // An error at this point rejects the file even though each member was read; a partly filled
  // record is not returned.
  TRY(reader.finish());
  return settings;
}

// What is on disk: nothing, a record, or the reason the file cannot be used.
tl::expected<std::optional<PersistedSettings>, std::string> read_settings_file(const std::filesystem::path& path) {
  auto bytes = common::read_regular_file(path, kSettingsFileLimit);
  if (!bytes) {
    // A missing file counts as success with no record. This keeps a first start free of warnings
    // and tells keep_unloadable_file that there is nothing to move.
    if (bytes.error().missing()) return std::nullopt;
    return tl::unexpected(std::move(bytes).error().message);
  }
  auto settings = parse_settings(*bytes);
  if (!settings) return tl::unexpected(settings.error().message());
  return std::move(*settings);
}

// Builds names such as "settings.json.bad-" plus the UTC time to the second; attempt 0 adds
// nothing more and attempt 2 appends "-2". The clock is read on each call, so the time part may
// change between attempts.
std::string bad_file_name(const std::filesystem::path& path, int attempt) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::string name = fmt::format("{}.bad-{:%Y%m%dT%H%M%SZ}", path.filename().native(), fmt::gmtime(now));
  if (attempt > 0) name += fmt::format("-{}", attempt);
  return name;
}

// A file that did not load holds what the user had; the save that follows
// would replace it with defaults, so it is first moved aside under a name
// that no earlier kept file has.
tl::expected<void, std::string> keep_unloadable_file(const std::filesystem::path& path) {
  auto current = read_settings_file(path);
  // Covers both a file that loads and one that does not exist; the save may go on to replace or
  // create it.
  if (current) return {};
  for (int attempt = 0; attempt < kKeptNameAttempts; ++attempt) {
    const std::filesystem::path kept = path.parent_path() / bad_file_name(path, attempt);
    // RENAME_NOREPLACE makes the check for an existing name and the move one step. A plain rename
    // would silently overwrite a file kept earlier in the same second.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
      common::logger("tarvo::store")
          ->warn("settings file {} could not be read ({}); kept it as {}", common::lossy_utf8(path.native()),
                 current.error(), common::lossy_utf8(kept.native()));
      return {};
    }
    // Only a taken name is worth another attempt. Other errors stop the save, so the unreadable
    // file stays where it is and is not overwritten.
    if (errno != EEXIST) return tl::unexpected("keep unreadable settings: " + common::os_error_text(errno));
  }
  // Reached when attempts 0 to 99 all met an existing name; the save then fails and the original
  // is left alone.
  return tl::unexpected("keep unreadable settings: " + common::os_error_text(EEXIST));
}

// image_model is always written, as null when absent; every other absent
// field is left out.
nlohmann::ordered_json to_file_json(const PersistedSettings& s) {
  // The ordered type keeps keys in the order they are inserted, so the put calls below fix the
  // order in the file; the plain json type would sort them by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The test asks whether a value is present, not whether it is true, so a stored false or 0 is
  // still written.
  auto put = [&](std::size_t field, const auto& value) {
    if (value) out[std::string(kFieldNames[field])] = *value;
  };
  put(kLlmModel, s.llm_model);
  put(kReasoningEffort, s.reasoning_effort);
  out[std::string(kFieldNames[kImageModel])] =
      s.image_model ? nlohmann::ordered_json(*s.image_model) : nlohmann::ordered_json(nullptr);
  put(kEmbeddingModel, s.embedding_model);
  put(kEmbeddingDim, s.embedding_dim);
  put(kExtraExtensions, s.extra_extensions);
  put(kSpotlightHotkey, s.spotlight_hotkey);
  put(kScreenshotHotkey, s.screenshot_hotkey);
  put(kSpotlightF4DefaultApplied, s.spotlight_f4_default_applied);
  return out;
}

// Turns the exception that the JSON library throws into an error result, so that a save reports
// failure to its caller in one way.
tl::expected<std::string, std::string> encode_settings(const PersistedSettings& settings) {
  try {
    return to_file_json(settings).dump(2);
  } catch (const nlohmann::json::exception& error) {
    // A text that is not valid UTF-8 cannot be written as JSON.
    return tl::unexpected(std::string(error.what()));
  }
}

}  // namespace

std::optional<std::filesystem::path> settings_file_path() {
  auto folder = platform::tarvo_data_dir();
  if (!folder) return std::nullopt;
  return *folder / kSettingsFileName;
}

// Has no way to report failure to the caller: no data folder, no file and a damaged file all give
// a default record, and only the damaged one is logged. The damaged file is not touched here; the
// next save moves it aside.
PersistedSettings load_persisted_settings() {
  const auto path = settings_file_path();
  if (!path) return {};
  auto settings = read_settings_file(*path);
  if (!settings) {
    common::logger("tarvo::store")
        ->warn("settings file {} is damaged and is not used ({}); the defaults apply", common::lossy_utf8(path->native()),
               settings.error());
    return {};
  }
  // The outer result says whether the file was usable, the inner optional whether it existed; an
  // absent file becomes a default record here.
  return settings->value_or(PersistedSettings{});
}

// Does nothing when there is no data folder. It looks in the folder of the settings file because
// that is where saves are given their temporary prefix.
void remove_abandoned_settings_files() {
  if (const auto path = settings_file_path()) {
    common::remove_abandoned_temporary_files(path->parent_path(), kTempPrefix);
  }
}

tl::expected<void, std::string> save_persisted_settings(const PersistedSettings& settings) {
  const auto path = settings_file_path();
  if (!path) return tl::unexpected(std::string("no data dir"));

  auto folder = platform::create_private_folder(path->parent_path());
  if (!folder) return tl::unexpected("mkdir settings dir: " + common::os_error_text(folder.error().value()));

  // Encoding comes before any change to the settings file, so a record that cannot be written as
  // JSON leaves both the file and its name as they were.
  auto bytes = encode_settings(settings);
  if (!bytes) return tl::unexpected("serialize settings: " + bytes.error());

  // Must come before the replacement, which would otherwise destroy the only copy of a file that
  // could not be read. If it cannot be moved aside, nothing is written.
  if (auto kept = keep_unloadable_file(*path); !kept) return tl::unexpected("write settings: " + kept.error());
  // Mode 0600 limits the file to reading and writing by its owner.
  auto written = common::replace_file_atomically(
      *path, *bytes,
      common::AtomicWriteOptions{.temp_prefix = std::string(kTempPrefix), .what = "settings", .mode = 0600});
  if (!written) return tl::unexpected("write settings: " + written.error());
  return {};
}

// The local static is created on first use, which C++ makes safe across threads, and each caller
// gets the same lock. Its void type means it guards no data itself; holding it is a convention
// that callers must keep.
common::PoisonMutex<void>& settings_lock() {
  static common::PoisonMutex<void> lock;
  return lock;
}

void export_settings_to_env(const PersistedSettings& settings) {
  // Holds pointers to the record's own fields to avoid copying the strings; they are used only
  // during this call, while the caller's record is alive.
  const std::pair<std::string_view, const std::optional<std::string>*> exported[] = {
      {kTarvoIndexExtra, &settings.extra_extensions},
      {kTarvoScreenshotHotkey, &settings.screenshot_hotkey},
      {kTarvoSpotlightHotkey, &settings.spotlight_hotkey},
  };
  common::ConfigEnv& env = common::ConfigEnv::instance();
  for (const auto& [name, value] : exported) {
    // An absent setting leaves the variable as it is rather than clearing it, so a value inherited
    // from the environment stays in force.
    if (!value->has_value()) continue;
    // A NUL cannot be carried into a child's environment; keeping the
    // inherited value is closer to what the user had than dropping it.
    if (!common::ConfigEnv::is_storable_value(**value)) {
      common::logger("tarvo::store")->warn("settings value not exported: {} holds a NUL character", name);
      continue;
    }
    env.set(name, **value);
  }
}

}  // namespace tarvo::store
