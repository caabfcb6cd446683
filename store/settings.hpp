#pragma once

#include "common/concurrency/poison_mutex.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::store {

// The user choices kept in settings.json across restarts. Values are stored as
// given; whoever reads the matching configuration variable decides what a
// value means. The member order is the key order of the file.
struct PersistedSettings {
  std::optional<std::string> llm_model;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> image_model;
  std::optional<std::string> embedding_model;
  std::optional<std::uint32_t> embedding_dim;
  std::optional<std::string> extra_extensions;
  std::optional<std::string> spotlight_hotkey;
  std::optional<std::string> screenshot_hotkey;
  // Set by nothing in this program; kept across saves as found.
  std::optional<bool> spotlight_f4_default_applied;

  bool operator==(const PersistedSettings&) const = default;
};

// <roaming app data>/tarvo/settings.json, or nothing when that folder is
// unknown.
std::optional<std::filesystem::path> settings_file_path();

// The saved settings, or the default record (every field absent) when the
// file is missing, unreadable or broken. Never fails and never touches the
// file; a file that is there but cannot be used is logged as damaged.
PersistedSettings load_persisted_settings();

// Replaces the file with `settings` (nothing of its content is merged). A
// file that cannot be loaded is first kept beside it as
// "settings.json.bad-<UTC time>", so a damaged file is never simply lost. On
// failure the old file is untouched.
tl::expected<void, std::string> save_persisted_settings(const PersistedSettings& settings);

// Start-up: removes the temporary files of saves whose process was killed
// between writing and renaming.
void remove_abandoned_settings_files();

// Held by every read-modify-write of the file from the load until the
// matching configuration variables are updated, so that nobody sees half a
// change.
common::PoisonMutex<void>& settings_lock();

// Start-up: the index extensions and the two shortcut bindings, when present,
// become their configuration variables; absent fields leave the inherited
// value alone.
void export_settings_to_env(const PersistedSettings& settings);

}  // namespace tarvo::store
