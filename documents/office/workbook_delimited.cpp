// The CSV filter's options, in LibreOffice's order: field separator, text
// delimiter ("), character set (76, UTF-8), first line, column formats,
// language, quoted fields as text, special numbers, cell contents as shown,
// formulas, trim spaces, sheet (1, the first). Text is quoted only where it
// holds the separator, a quote or a line break, with quotes doubled.

#include "documents/office/workbook_delimited.hpp"

#include "common/files/regular_file.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/runtime_missing.hpp"
#include "documents/runtime/soffice_command.hpp"
#include "documents/runtime/warm_soffice_profile.hpp"
#include "documents/verification/conversion_chain.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <fmt/format.h>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDelimitedLimit = std::size_t{1} << 30;

}  // namespace

tl::expected<std::string, std::string> workbook_first_sheet_delimited(const fs::path& workbook, char separator) {
  const DocumentRuntimeStatus runtime = document_runtime_resolve();
  if (!runtime.soffice) return tl::unexpected(libreoffice_missing(kDelimitedJob));
  auto lease = lease_soffice_profile();
  if (!lease) return tl::unexpected(lease.error());
  const SofficeProfile& profile = lease->profile();
  auto work = platform::PrivateTempDir::create("tv-csv-");
  if (!work) return tl::unexpected("create conversion folder: " + work.error());
  const fs::path out = work->path() / "out";
  std::error_code error;
  if (fs::create_directory(out, error); error) return tl::unexpected("create conversion folder: " + error.message());
  // a copy under a fixed name, so the output's name is known whatever the
  // workbook is called
  const fs::path input = work->path() / ("book" + workbook.extension().string());
  if (fs::copy_file(workbook, input, error); error) return tl::unexpected("copy workbook: " + error.message());
  const std::string format =
      fmt::format("csv:Text - txt - csv (StarCalc):{},34,76,1,,0,false,true,true,false,false,1", int{separator});
  SofficeConversion conversion =
      soffice_conversion(profile, *runtime.soffice, runtime.fontconfig.value_or(""), input, format, out);
  conversion.shown_as = workbook.filename().string();
  auto run = soffice_command_env(conversion);
  if (!run) return tl::unexpected(run.error());
  // LibreOffice names a one-sheet export after the input, some versions
  // with the sheet's name added: the folder holds that one file
  fs::path written;
  for (const fs::directory_entry& entry : fs::directory_iterator(out, error)) {
    if (entry.path().extension() == ".csv") written = entry.path();
  }
  auto text = common::read_regular_file(written, kDelimitedLimit);
  if (written.empty() || !text) {
    lease->spoil();
    return tl::unexpected(fmt::format("LibreOffice did not convert {} to {}: {}.", workbook.filename().string(),
                                      separator == '\t' ? "TSV" : "CSV", soffice_end_text(*run, kRendererDeadline)));
  }
  return std::move(*text);
}

}  // namespace tarvo::documents
