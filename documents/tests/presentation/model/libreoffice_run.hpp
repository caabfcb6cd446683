#pragma once

// LibreOffice and poppler as the tests run them: soffice headless with a
// profile and a home folder of the test's own, pdftotext for what a page
// shows.

#include "platform/process/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents::testing {

// Converts `file` into `out` (call it under ASSERT_NO_FATAL_FAILURE), read
// with the import filter `filter` when one is given. The profile's folder,
// which the test owns, is LibreOffice's home and runtime folder; the run is
// waited for, so the test may remove the folder afterwards.
inline void convert(const std::filesystem::path& file, std::string_view to, const std::filesystem::path& out,
                    const std::filesystem::path& profile, std::string_view filter = {}) {
  std::vector<std::string> arguments = {"-env:UserInstallation=file://" + profile.string(), "--headless"};
  if (!filter.empty()) arguments.push_back("--infilter=" + std::string(filter));
  for (std::string argument : {std::string("--convert-to"), std::string(to), std::string("--outdir"), out.string(),
                               file.string()})
    arguments.push_back(std::move(argument));
  const std::string home = profile.parent_path().string();
  auto run = platform::run_child_process(
      {"/usr/bin/soffice", arguments,
       platform::child_environment({{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"XDG_CONFIG_HOME", home + "/config"},
                                    {"XDG_CACHE_HOME", home + "/cache"}}),
       std::chrono::seconds(120)});
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
}

// The text of a PDF, or an empty text when pdftotext fails.
inline std::string pdf_text(const std::filesystem::path& pdf) {
  auto run = platform::run_child_process(
      {"/usr/bin/pdftotext", {pdf.string(), "-"}, platform::child_environment({}), std::chrono::seconds(60)});
  return run && run->succeeded() ? run->stdout_bytes : std::string();
}

}  // namespace tarvo::documents::testing
