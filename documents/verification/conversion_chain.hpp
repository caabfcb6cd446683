#pragma once

// Turns an office document into a PDF with LibreOffice: one direct
// conversion and, for Word documents, the fallback through ODT. Only a
// non-empty PDF on disk counts as success; every run leaves one line in the
// attempt log that the gate quotes when nothing came out.

#include "documents/runtime/soffice_command.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::documents {

// Everything but the input, the target format and the output folder is
// passed unchanged to every run.
struct ConversionInputs {
  SofficeConversion environment;  // its input and target format are set per run
  std::filesystem::path document;
  std::filesystem::path output_folder;
};

struct ConversionOutcome {
  std::optional<std::filesystem::path> pdf;
  std::string attempt_log;  // one line per run, joined by "\n"
};

// Fails only when LibreOffice cannot be started.
tl::expected<ConversionOutcome, std::string> convert_document_to_pdf(const ConversionInputs& inputs);

// The expected PDF when it is a non-empty file, else the first non-empty
// "*.pdf" of the folder (any case) in path order.
std::optional<std::filesystem::path> find_converted_pdf(const std::filesystem::path& expected,
                                                        const std::filesystem::path& output_folder);

// "{label} exit={end} stdout={out} stderr={err}", trimmed, at most 2000
// characters. The end reads "exit code: 1", "signal: 9" or "timed out after
// 120 s".
std::string describe_conversion_attempt(std::string_view label, const platform::ChildRun& run,
                                        std::chrono::milliseconds deadline);

// How a run that wrote nothing ended, for a user, without what LibreOffice
// printed (a crash prints its stack): "it stopped with exit code 1", "it
// was stopped by signal 6 (a fault, or the memory bound of 2048 MiB
// reached)", "it did not finish in 120 s", or "it ended without writing
// one" when it said it succeeded.
std::string soffice_end_text(const platform::ChildRun& run, std::chrono::milliseconds deadline);

// A status query that follows links reports a regular file of at least one byte.
bool is_nonempty_file(const std::filesystem::path& path);

// The file name without its last extension ("document" when not UTF-8); a
// name whose only dot leads keeps it.
std::string document_stem(const std::filesystem::path& document);

}  // namespace tarvo::documents
