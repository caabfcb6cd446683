/*
 * Runs LibreOffice up to three times into one output folder and judges each step by the files
 * found there, not by the exit code. Each finished run is turned into text for the attempt log,
 * and a separate, shorter wording of how a run ended is offered for users. The steps depend on
 * their order: the ODT route is tried only after the direct run left no PDF, and its last step
 * reads the file the step before it wrote.
 */
#include "documents/verification/conversion_chain.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAttemptLineLimit = 2000;

// The extension is passed without its dot, so "pdf" matches a four-byte ".PDF" or ".pdf".
bool has_extension(const fs::path& path, std::string_view extension) {
  const std::string text = path.extension().string();
  return text.size() == extension.size() + 1 && common::is_valid_utf8(text) &&
         common::ascii_iequals(std::string_view(text).substr(1), extension);
}

std::string end_text(const platform::ChildRun& run, std::chrono::milliseconds deadline) {
  switch (run.end) {
    case platform::ChildEnd::Exited:
      return fmt::format("exit code: {}", run.exit_code);
    case platform::ChildEnd::Signalled:
      // the bounds soffice runs under end it by these signals
      if (run.signal == SIGXFSZ) {
        // The bounds are in bytes; shifting by 20 gives MiB, so 2147483648 reads as 2048.
        return fmt::format("signal: {} (past the output bound of {} MiB)", run.signal, kSofficeOutputBound >> 20);
      }
      // The signal alone does not tell a crash from a failed allocation, so the text names both
      // causes.
      if (run.signal == SIGABRT || run.signal == SIGSEGV) {
        return fmt::format("signal: {} (a fault, or the memory bound of {} MiB reached)", run.signal,
                           kSofficeMemoryBound >> 20);
      }
      return fmt::format("signal: {}", run.signal);
    case platform::ChildEnd::TimedOut:
      // The cast drops fractions: a deadline of 1500 ms reads as 1 s.
      return fmt::format("timed out after {} s", std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
  }
  return {};
}

}  // namespace

bool is_nonempty_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Only the last extension goes: "report.v2.docx" gives "report.v2". The conversion builds its
// expected output names from this, and run folders are named with it.
std::string document_stem(const fs::path& document) {
  const std::string stem = document.filename().stem().string();
  return common::is_valid_utf8(stem) ? stem : "document";
}

std::optional<fs::path> find_converted_pdf(const fs::path& expected, const fs::path& output_folder) {
  if (is_nonempty_file(expected)) return expected;
  std::error_code error;
  fs::directory_iterator entries(output_folder, error);
  if (error) return std::nullopt;
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : entries) {
    // Any non-empty PDF here is accepted whatever its name, so the output folder must not hold
    // unrelated ones.
    if (has_extension(entry.path(), "pdf") && is_nonempty_file(entry.path())) found.push_back(entry.path());
  }
  if (found.empty()) return std::nullopt;
  // Directory order is unspecified; taking the smallest path gives the same choice for the same
  // files.
  return *std::min_element(found.begin(), found.end());
}

std::string soffice_end_text(const platform::ChildRun& run, std::chrono::milliseconds deadline) {
  switch (run.end) {
    case platform::ChildEnd::Exited:
      // This wording fits only when no output was found, as the exit code alone does not show
      // that.
      if (run.exit_code == 0) return "it ended without writing one";
      return fmt::format("it stopped with exit code {}", run.exit_code);
    case platform::ChildEnd::Signalled:
      return "it was stopped by " + end_text(run, deadline);
    case platform::ChildEnd::TimedOut:
      return fmt::format("it did not finish in {} s", std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
  }
  return {};
}

std::string describe_conversion_attempt(std::string_view label, const platform::ChildRun& run,
                                        std::chrono::milliseconds deadline) {
  const std::string line = fmt::format("{} exit={} stdout={} stderr={}", label, end_text(run, deadline),
                                       common::trim_white_space(common::lossy_utf8(run.stdout_bytes)),
                                       common::trim_white_space(common::lossy_utf8(run.stderr_bytes)));
  // The limit applies to the whole line, so long standard output can push standard error out of
  // it.
  return std::string(common::scalar_prefix(line, kAttemptLineLimit));
}

tl::expected<ConversionOutcome, std::string> convert_document_to_pdf(const ConversionInputs& inputs) {
  const std::string stem = document_stem(inputs.document);
  const fs::path expected_pdf = inputs.output_folder / (stem + ".pdf");
  const fs::path expected_odt = inputs.output_folder / (stem + ".odt");
  ConversionOutcome outcome;
  bool timed_out = false;
  // Returns an error only when the command gives no finished run. A non-zero exit, a signal or a
  // time-out still counts as a finished run, and the caller then looks for the file.
  auto run = [&](std::string_view label, const fs::path& input, const char* format) -> tl::expected<void, std::string> {
    // Each run works on a fresh copy, so settings from one conversion do not carry over to the
    // next.
    SofficeConversion conversion = inputs.environment;
    conversion.input = input;
    conversion.target_format = format;
    conversion.output_folder = inputs.output_folder;
    auto finished = soffice_command_env(conversion);
    if (!finished) return tl::unexpected(finished.error());
    if (!outcome.attempt_log.empty()) outcome.attempt_log += "\n";
    outcome.attempt_log += describe_conversion_attempt(label, *finished, conversion.deadline);
    // Each run overwrites this, but it is read only after the direct one.
    timed_out = finished->end == platform::ChildEnd::TimedOut;
    return {};
  };
  if (auto direct = run("DOCX->PDF", inputs.document, "pdf"); !direct) return tl::unexpected(direct.error());
  outcome.pdf = find_converted_pdf(expected_pdf, inputs.output_folder);
  // a document LibreOffice could not convert in its time would only spend
  // that time again on the way through ODT
  if (outcome.pdf || timed_out || !has_extension(inputs.document, "docx")) return outcome;
  if (auto to_odt = run("DOCX->ODT", inputs.document, "odt"); !to_odt) return tl::unexpected(to_odt.error());
  // Without an ODT there is nothing to convert further; the outcome has no PDF, but its log
  // describes both runs.
  if (!is_nonempty_file(expected_odt)) return outcome;
  // The input is now the ODT, whose stem is the document's, so report.odt should again give
  // report.pdf and the same expected path serves.
  if (auto to_pdf = run("ODT->PDF", expected_odt, "pdf"); !to_pdf) return tl::unexpected(to_pdf.error());
  outcome.pdf = find_converted_pdf(expected_pdf, inputs.output_folder);
  return outcome;
}

}  // namespace tarvo::documents
