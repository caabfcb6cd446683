#pragma once

// Sets or unsets one environment variable for the life of the object and
// puts the earlier value back. Tests change the real environment only
// before they start threads. The C library's time zone is read again each
// time, so a TZ change takes effect at once and ends with the object.

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarvo::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tarvo::testing
