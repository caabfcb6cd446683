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
#include <utility>

namespace tarvo::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
    ::tzset();
  }

  std::string name_;  // owned: a caller may pass a temporary
  std::optional<std::string> old_;
};

}  // namespace tarvo::testing
