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

namespace tarvo::assistant::testing {

// Converts `file` into `out` (call it under ASSERT_NO_FATAL_FAILURE).
inline void convert(const std::filesystem::path& file, std::string_view to, const std::filesystem::path& out,
                    const std::filesystem::path& profile) {
  auto run = platform::run_child_process(
      {"/usr/bin/soffice",
       {"-env:UserInstallation=file://" + profile.string(), "--headless", "--convert-to", std::string(to), "--outdir",
        out.string(), file.string()},
       platform::child_environment({{"HOME", profile.parent_path().string()}}),
       std::chrono::seconds(120)});
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
}

// The text of a PDF, or an empty text when pdftotext fails.
inline std::string pdf_text(const std::filesystem::path& pdf) {
  auto run = platform::run_child_process(
      {"/usr/bin/pdftotext", {pdf.string(), "-"}, platform::child_environment({}), std::chrono::seconds(60)});
  return run && run->succeeded() ? run->stdout_bytes : std::string();
}

}  // namespace tarvo::assistant::testing
