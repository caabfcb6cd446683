// The reader parses a file from outside, so it runs as LibreOffice does:
// inside bubblewrap with no network and nothing of the user's but the one
// file, read-only, under a bound of its memory, its time and what it
// prints. The package is read whole (its headers, notes and comments too),
// since the reader prints every text the old file holds.

#include "documents/verification/legacy_words_audit.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/runtime/soffice_command.hpp"
#include "documents/verification/converted_output_audit.hpp"
#include "extract/structured/structured_document.hpp"
#include "platform/confinement/bubblewrap.hpp"
#include "platform/process/child_process.hpp"
#include "platform/session/program_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// Where the reader finds the file in its view.
constexpr std::string_view kReadFile = "/input";
constexpr std::size_t kReaderOutputLimit = std::size_t{256} << 20;

struct LegacyReader {
  std::string_view extension;
  std::string_view program;
  // Its arguments before the file: UTF-8 out, lines not wrapped.
  std::array<std::string_view, 3> arguments;
};

// catdoc's catppt is no reader of a deck: it finds no text in the decks
// LibreOffice writes, placeholders' or text boxes', and Debian has no other.
constexpr LegacyReader kReaders[] = {{"doc", "catdoc", {"-d", "utf-8", "-w"}},
                                     {"xls", "xls2csv", {"-d", "utf-8", "-q0"}}};

const LegacyReader* reader_of(std::string_view extension) {
  for (const LegacyReader& reader : kReaders) {
    if (reader.extension == extension) return &reader;
  }
  return nullptr;
}

// The view from nothing: the system's programs and their data read-only,
// the file, and the reader's own folder when it lives elsewhere.
std::vector<std::string> confined_arguments(const fs::path& program, const fs::path& source) {
  std::vector<std::string> args = {fmt::format("--data={}", kLegacyReaderMemory), "--", platform::kBubblewrapProgram,
                                   "--unshare-all", "--die-with-parent", "--new-session", "--ro-bind", "/usr", "/usr"};
  append_system_folder_binds(args);
  args.insert(args.end(), {"--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache", "--dev", "/dev"});
  if (!program.string().starts_with("/usr/")) {
    const std::string folder = program.parent_path().string();
    args.insert(args.end(), {"--ro-bind", folder, folder});
  }
  args.insert(args.end(), {"--ro-bind", source.string(), std::string(kReadFile), "--chdir", "/", "--",
                           program.string()});
  return args;
}

// Word's field instructions, which catdoc prints with their results (it
// reads the field marks as spaces), and those of them whose first argument
// is a bare name (a bookmark, a sequence, a merge field).
constexpr std::string_view kFieldNames[] = {
    "HYPERLINK", "PAGE",      "NUMPAGES", "SECTIONPAGES", "TOC",       "TC",      "INDEX",    "XE",
    "DATE",      "TIME",      "CREATEDATE", "SAVEDATE",   "PRINTDATE", "FILENAME", "AUTHOR",  "TITLE",
    "SUBJECT",   "KEYWORDS",  "NUMWORDS", "EQ",           "SYMBOL",    "FORMTEXT", "FORMCHECKBOX",
    "FORMDROPDOWN", "INCLUDEPICTURE", "INCLUDETEXT", "LINK", "EMBED", "SHAPE", "MACROBUTTON", "ADVANCE",
    "REF", "PAGEREF", "NOTEREF", "SEQ", "MERGEFIELD", "STYLEREF", "DOCPROPERTY", "SET", "ASK", "FILLIN", "IF"};
constexpr std::string_view kNamedFields[] = {"REF",       "PAGEREF",     "NOTEREF", "SEQ",  "MERGEFIELD",
                                             "STYLEREF", "DOCPROPERTY", "SET",     "ASK"};

template <std::size_t N>
bool one_of(const std::string_view (&names)[N], std::string_view word) {
  return std::find(std::begin(names), std::end(names), word) != std::end(names);
}

// The text without the instructions of its fields: a field's name and the
// quoted values, switches and bare name after it, so that only what a
// reader sees is counted.
std::string without_field_instructions(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t at = 0;
  const auto token_end = [&](std::size_t from) {
    if (from < text.size() && text[from] == '"') {
      const std::size_t close = text.find('"', from + 1);
      return close == std::string_view::npos ? text.size() : close + 1;
    }
    std::size_t end = from;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n' && text[end] != '\t') ++end;
    return end;
  };
  while (at < text.size()) {
    const std::size_t end = token_end(at);
    const std::string_view token = text.substr(at, end - at);
    const bool starts_word = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n' || text[at - 1] == '\t';
    if (end == at || !starts_word || !one_of(kFieldNames, token)) {
      kept.append(text.substr(at, std::max<std::size_t>(end - at, 1)));
      at = std::max(end, at + 1);
      continue;
    }
    // the instruction's arguments, on its line
    bool named = one_of(kNamedFields, token);
    at = end;
    for (;;) {
      std::size_t next = at;
      while (next < text.size() && text[next] == ' ') ++next;
      if (next >= text.size()) break;
      const char first = text[next];
      const bool argument = first == '"' || first == '\\' || (named && first != '\n' && first != '\t');
      if (!argument) break;
      named = false;
      at = token_end(next);
      // a switch's value follows it, quoted, or bare after "\\*"
      if (first == '\\') {
        const bool format = text.substr(next, at - next) == "\\*";
        std::size_t value = at;
        while (value < text.size() && text[value] == ' ') ++value;
        if (value < text.size() && (text[value] == '"' || (format && text[value] != '\n'))) at = token_end(value);
      }
    }
  }
  return kept;
}

tl::expected<std::string, std::string> legacy_text(const LegacyReader& reader, const fs::path& source,
                                                   std::string_view shown_as) {
  const auto program = platform::find_program_on_path(reader.program);
  if (!program) {
    return tl::unexpected(fmt::format("{} cannot be checked word for word: its reader {} (Debian's catdoc) is not "
                                      "installed",
                                      shown_as, reader.program));
  }
  std::vector<std::string> arguments = confined_arguments(*program, source);
  for (const std::string_view argument : reader.arguments) {
    if (!argument.empty()) arguments.emplace_back(argument);
  }
  arguments.emplace_back(kReadFile);
  platform::ChildCommand command{kLimitProgram, std::move(arguments), platform::child_environment({}),
                                 kLegacyReaderDeadline, kReaderOutputLimit};
  auto run = platform::run_child_process(command);
  if (!run) return tl::unexpected(fmt::format("start {} to check {}: {}", reader.program, shown_as, run.error()));
  if (run->output_cut) {
    return tl::unexpected(fmt::format("{} printed more than {} MiB of {}'s text, past what is checked", reader.program,
                                      kReaderOutputLimit >> 20, shown_as));
  }
  if (run->end == platform::ChildEnd::TimedOut) {
    return tl::unexpected(fmt::format("{} did not read {} within {} s", reader.program, shown_as,
                                      std::chrono::duration_cast<std::chrono::seconds>(kLegacyReaderDeadline).count()));
  }
  if (!run->succeeded()) {
    const std::string_view said = common::trim_white_space_view(run->stderr_bytes);
    return tl::unexpected(fmt::format("{} could not read {}{}{}", reader.program, shown_as, said.empty() ? "" : ": ",
                                      said.substr(0, 200)));
  }
  return reader.extension == "doc" ? without_field_instructions(run->stdout_bytes) : std::move(run->stdout_bytes);
}

tl::expected<std::string, std::string> package_text(const fs::path& package) {
  auto units = extract::extract_structured_units(package);
  if (!units) {
    if (units.error().detail == extract::kNoReadableContent) return std::string();
    return tl::unexpected(units.error().message());
  }
  std::string text;
  for (const extract::StructuredUnit& unit : units->units) {
    text += unit.body;
    text += '\n';
  }
  return text;
}

}  // namespace

std::optional<std::string_view> legacy_text_reader(std::string_view extension) {
  const LegacyReader* reader = reader_of(extension);
  if (reader == nullptr) return std::nullopt;
  return reader->program;
}

tl::expected<std::optional<std::string>, std::string> audit_legacy_package(const fs::path& source,
                                                                          const fs::path& package,
                                                                          std::string_view shown_as) {
  std::string extension = common::ascii_lower(source.extension().string());
  if (!extension.empty()) extension.erase(0, 1);
  const LegacyReader* reader = reader_of(extension);
  if (reader == nullptr) return std::nullopt;
  auto expected = legacy_text(*reader, source, shown_as);
  if (!expected) return tl::unexpected(expected.error());
  auto text = package_text(package);
  if (!text) return tl::unexpected(fmt::format("read LibreOffice's package of {}: {}", shown_as, text.error()));
  const std::string what = fmt::format("{} package", package.extension().string().substr(1));
  return lost_words(*expected, *text, what, shown_as);
}

}  // namespace tarvo::documents
