#pragma once

// The process-wide store of the `TARVO_` configuration variables.
//
// Configuration reaches its readers "through the environment", but on glibc a
// setenv() racing a getenv() on another thread can crash the program. So the
// TARVO_ variables are copied out of the real environment once, and from then
// on every reader and writer goes through this store under one mutex; nothing
// calls setenv()/unsetenv() for them. Child processes get an environment block
// built from this store (child_environment()), so they still see the current
// configuration.
//
// A variable counts as set only when its value is valid UTF-8: such a value in
// the starting environment is dropped as if it were unset. An empty value is
// set, and differs from unset.
//
// Names must start with "TARVO_". Passing another name is a programming
// error: a debug build stops on an assertion; a release build treats the name
// as never set (get() returns nothing, set() and remove() change nothing).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

inline constexpr std::string_view kConfigPrefix = "TARVO_";

class ConfigEnv {
 public:
  // The one store. The first call seeds it from the process environment.
  static ConfigEnv& instance();

  // Seeds the store now (start-up calls this before any thread exists, so
  // the snapshot moment is fixed). Later calls do nothing.
  static void seed_from_environment();

  ConfigEnv(const ConfigEnv&) = delete;
  ConfigEnv& operator=(const ConfigEnv&) = delete;

  std::optional<std::string> get(std::string_view name) const;

  // A value that could not live in an environment (not valid UTF-8, or
  // holding a NUL byte) leaves the variable unset, exactly as such a value in
  // the starting environment would.
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);

  // Whether set() would keep `value`.
  static bool is_storable_value(std::string_view value);

  // "NAME=value" entries for a child process: the current process
  // environment with every TARVO_ entry replaced by this store's TARVO_ set.
  std::vector<std::string> child_environment() const;

  // Replaces the whole store; tests use it instead of touching environ.
  void reset_for_tests(std::map<std::string, std::string> values);

 private:
  ConfigEnv();

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

// True when `name` starts with "TARVO_".
bool is_config_name(std::string_view name);

}  // namespace tarvo::common
