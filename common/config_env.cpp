/*
 * Copies the prefixed variables out of environ into a map once, then serves lookups and changes
 * from that map under a mutex. Names are checked at each entry point, and values must be storable
 * before they are kept. The real environment is read again only to build a child's block, where
 * the map's entries take the place of the prefixed ones.
 */
#include "common/config_env.hpp"

#include "common/text/unicode.hpp"

#include <cassert>
#include <utility>

extern char** environ;

namespace tarvo::common {

bool is_config_name(std::string_view name) {
  // The strict comparison rejects the bare prefix: a name needs at least one character after it.
  return name.size() > kConfigPrefix.size() && name.substr(0, kConfigPrefix.size()) == kConfigPrefix;
}

namespace {

bool checked_name(std::string_view name) {
  const bool ok = is_config_name(name);
  assert(ok && "configuration names start with TARVO_");
  return ok;
}

}  // namespace

ConfigEnv::ConfigEnv() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Splits at the first equals sign, so "TARVO_A=b=c" gives the name TARVO_A and the value
    // "b=c".
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, eq);
    const std::string_view value = text.substr(eq + 1);
    if (!is_config_name(name) || !is_valid_utf8(name) || !is_valid_utf8(value)) continue;
    // getenv() answers with the first of duplicate entries; so do we.
    values_.emplace(std::string(name), std::string(value));
  }
}

ConfigEnv& ConfigEnv::instance() {
  static ConfigEnv store;
  return store;
}

void ConfigEnv::seed_from_environment() { (void)instance(); }

bool ConfigEnv::is_storable_value(std::string_view value) {
  // Environment entries are NUL-terminated strings, so a child would see a value with a NUL inside
  // cut short.
  return value.find('\0') == std::string_view::npos && is_valid_utf8(value);
}

std::optional<std::string> ConfigEnv::get(std::string_view name) const {
  if (!checked_name(name)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  // Returned as a copy made under the lock, so a later set() or remove() cannot change what the
  // caller holds.
  return it->second;
}

void ConfigEnv::set(std::string_view name, std::string value) {
  if (!checked_name(name)) return;
  const bool storable = is_storable_value(value);
  std::lock_guard lock(mutex_);
  if (!storable) {
    // An unstorable value also removes the earlier one, so readers do not go on seeing a stale
    // setting.
    if (const auto it = values_.find(name); it != values_.end()) values_.erase(it);
    return;
  }
  values_.insert_or_assign(std::string(name), std::move(value));
}

void ConfigEnv::remove(std::string_view name) {
  if (!checked_name(name)) return;
  std::lock_guard lock(mutex_);
  if (const auto it = values_.find(name); it != values_.end()) values_.erase(it);
}

std::vector<std::string> ConfigEnv::child_environment() const {
  std::vector<std::string> block;
  std::lock_guard lock(mutex_);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Tests the prefix alone, so entries the constructor refused, such as those with invalid
    // UTF-8, are not passed on either.
    if (text.substr(0, kConfigPrefix.size()) == kConfigPrefix) continue;
    block.emplace_back(text);
  }
  for (const auto& [name, value] : values_) {
    block.push_back(name + "=" + value);
  }
  return block;
}

void ConfigEnv::reset_for_tests(std::map<std::string, std::string> values) {
  std::lock_guard lock(mutex_);
  values_.clear();
  for (auto& [name, value] : values) {
    if (!checked_name(name) || !is_storable_value(value)) continue;
    values_.emplace(name, std::move(value));
  }
}

}  // namespace tarvo::common
