#pragma once

// Whether a browser bench's browser side can run at all: the Chromium the
// tests' instance starts, before anything is started. A bench that cannot
// run it prints one MISSED line for each figure it stands for and fails,
// never aborting without a verdict.

#include "bench/support/verdict.hpp"

#include <unistd.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::bench {

// The program browser/host/tests/chromium_instance.hpp starts.
inline constexpr const char* kBenchChromium = "/usr/bin/chromium";

// Why the browser side cannot run here, or nothing.
inline std::optional<std::string> missing_browser() {
  if (::access(kBenchChromium, X_OK) != 0) return std::string("Chromium is not installed at ") + kBenchChromium;
  return std::nullopt;
}

// Every figure of the bench missed for `why`; the exit code to return.
inline int judge_none_measured(std::initializer_list<std::string_view> figures, std::string_view why) {
  for (std::string_view figure : figures) judge_unmeasured(figure, why);
  return verdict_exit_code();
}

}  // namespace tarvo::bench
