// The sheets are found as the workbook lists them (xl/workbook.xml and its
// relationships), in the user's workbook for the formulas and in
// LibreOffice's save of it for the values it computed; a cell it marks
// t="e" holds the error it shows.

#include "documents/verification/dynamic_array_notice.hpp"

#include "common/files/zip.hpp"
#include "platform/files/private_temp_dir.hpp"
#include "platform/process/child_process.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

// Finds the formula cells that LibreOffice shows as errors, or whose function it does not
// recognise, and words them as a notice. One walk over a workbook's formula cells tells whether
// there are any, collects the user's formulas, and reads LibreOffice's recalculated copy. The last
// two results are joined by the "Sheet1!B2" string, so both walks must build it alike. The version
// is asked separately and changes only the notice's wording, not which cells are listed.
constexpr std::size_t kPartLimit = std::size_t{256} << 20;
// Counted in bytes with the leading "=" included; the ellipsis comes on top.
constexpr std::size_t kShownFormulaLength = 60;
constexpr int kFirstMajor = 24;
constexpr int kFirstMinor = 8;

// A missing entry and one that fails to read both come back as none, so callers cannot tell them
// apart.
std::optional<std::string> read_part(const common::ZipArchive& package, std::string_view name) {
  const auto index = package.find(name);
  if (!index) return std::nullopt;
  auto bytes = package.read_entry(*index, kPartLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string quoted_sheet(std::string_view name) {
  // An empty name needs its own test, since all_of is true of an empty range. Bytes from 0x80 up
  // belong to UTF-8 characters beyond ASCII and pass as plain: "Übersicht" stays bare, "Q1 Data"
  // is quoted.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  });
  if (plain) return std::string(name);
  std::string out = "'";
  // An apostrophe inside the quotes is doubled: Bob's becomes 'Bob''s'.
  for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Calls `visit(reference, cell)` for every formula cell of every sheet, in
// the workbook's sheet order; an error when the package cannot be opened.
template <typename Visit>
tl::expected<void, std::string> for_each_formula_cell(const fs::path& xlsx, Visit&& visit) {
  auto package = common::ZipArchive::open_file(xlsx);
  if (!package) return tl::unexpected("invalid workbook: " + package.error().message);
  const auto workbook_xml = read_part(*package, "xl/workbook.xml");
  const auto relations_xml = read_part(*package, "xl/_rels/workbook.xml.rels");
  // Only a package that cannot be opened is an error; without these two parts, or when they do not
  // parse, the walk succeeds with no visit, as for a workbook without formulas.
  if (!workbook_xml || !relations_xml) return {};
  pugi::xml_document workbook;
  pugi::xml_document relations;
  if (!workbook.load_buffer(workbook_xml->data(), workbook_xml->size()) ||
      !relations.load_buffer(relations_xml->data(), relations_xml->size())) {
    return {};
  }
  std::map<std::string, std::string> targets;
  for (pugi::xml_node relation : relations.child("Relationships").children("Relationship")) {
    std::string target = relation.attribute("Target").value();
    // Targets are relative to xl/ unless they begin with a slash, and package entries carry no
    // leading slash: "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" both become
    // "xl/worksheets/sheet1.xml".
    target = target.starts_with('/') ? target.substr(1) : "xl/" + target;
    targets[relation.attribute("Id").value()] = std::move(target);
  }
  for (pugi::xml_node sheet : workbook.child("workbook").child("sheets").children("sheet")) {
    const auto target = targets.find(sheet.attribute("r:id").value());
    if (target == targets.end()) continue;
    const auto sheet_xml = read_part(*package, target->second);
    pugi::xml_document part;
    // One unreadable sheet is passed over and the others are still visited.
    if (!sheet_xml || !part.load_buffer(sheet_xml->data(), sheet_xml->size())) continue;
    const std::string prefix = quoted_sheet(sheet.attribute("name").value()) + "!";
    for (pugi::xml_node row : part.child("worksheet").child("sheetData").children("row")) {
      for (pugi::xml_node cell : row.children("c")) {
        // The test is for the element, not its text, so a cell that shares another's formula
        // through an empty <f> counts too. The node belongs to `part`, which dies with this sheet:
        // a visitor must copy what it wants to keep.
        if (cell.child("f")) visit(prefix + cell.attribute("r").value(), cell);
      }
    }
  }
  return {};
}

// The first function the formula calls whose name this LibreOffice saved
// with lower-case letters: it writes every function it knows in capitals,
// and keeps a name it does not know as it found it, lower-cased.
std::string unknown_function(std::string_view formula) {
  for (std::size_t at = 0; at < formula.size();) {
    if (formula[at] == '"') {
      // Words in a string literal are not calls. A doubled quote inside one ends a literal and at
      // once opens the next, so the skipping stays in step.
      const std::size_t close = formula.find('"', at + 1);
      at = close == std::string_view::npos ? formula.size() : close + 1;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(formula[at])) && formula[at] != '_') {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < formula.size() &&
           (std::isalnum(static_cast<unsigned char>(formula[at])) || formula[at] == '_' || formula[at] == '.')) {
      ++at;
    }
    // Without a parenthesis right after it, the word is a reference or a constant, such as B2 or
    // TRUE; `at` is already past it.
    if (at >= formula.size() || formula[at] != '(') continue;
    std::string name(formula.substr(start, at - start));
    // The prefixes must go before the letter test, because their own small letters would make a
    // known function look unknown. The order handles both together: "_xlfn._xlws.filter" becomes
    // "filter".
    for (std::string_view prefix : {"_xlfn.", "_xlws."}) {
      if (name.starts_with(prefix)) name.erase(0, prefix.size());
    }
    // A known name is passed over and the scan goes on into its arguments: SUM(unique(A1:A3))
    // gives "UNIQUE".
    if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) continue;
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return std::toupper(static_cast<unsigned char>(c)); });
    return name;
  }
  return {};
}

// The formula as a reader writes it: "=" first, without the prefixes a
// writer adds to newer functions, cut short when long.
std::string shown_formula(std::string formula) {
  for (std::string_view prefix : {"_xlfn.", "_xlws."}) {
    for (std::size_t at = formula.find(prefix); at != std::string::npos; at = formula.find(prefix, at))
      formula.erase(at, prefix.size());
  }
  std::string shown = "=" + formula;
  if (shown.size() > kShownFormulaLength) {
    // Steps back from a UTF-8 continuation byte to the start of its character, so that none is
    // split: if byte 60 is the second byte of "é", the cut falls at 59.
    std::size_t cut = kShownFormulaLength;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "\u2026";
  }
  return shown;
}

}  // namespace

bool workbook_has_formulas(const fs::path& xlsx) {
  bool found = false;
  (void)for_each_formula_cell(xlsx, [&](const std::string&, pugi::xml_node) { found = true; });
  return found;
}

tl::expected<ShownErrorCells, std::string> recalculated_error_cells(const fs::path& xlsx, SofficeConversion run,
                                                                    std::size_t limit) {
  // Kept from the user's file because LibreOffice's save may spell an unknown function
  // differently.
  std::map<std::string, std::string> formulas;
  auto read = for_each_formula_cell(
      xlsx, [&](const std::string& reference, pugi::xml_node cell) { formulas[reference] = cell.child("f").text().get(); });
  if (!read) return tl::unexpected(read.error());
  auto work = platform::PrivateTempDir::create("tv-recalc-");
  if (!work) return tl::unexpected("create recalculation folder: " + work.error());
  std::error_code error;
  // Input and output are both called book.xlsx, so the output needs its own folder.
  const fs::path out = work->path() / "out";
  if (fs::create_directory(out, error); error) return tl::unexpected("create recalculation folder: " + error.message());
  run.input = work->path() / "book.xlsx";
  if (fs::copy_file(xlsx, run.input, error); error) return tl::unexpected("copy workbook: " + error.message());
  run.target_format = "xlsx:Calc MS Excel 2007 XML";
  run.output_folder = out;
  auto ran = soffice_command_env(run);
  if (!ran) return tl::unexpected(ran.error());
  // Success is judged by the saved file; the exit code only goes into the message.
  if (!fs::is_regular_file(out / "book.xlsx", error)) {
    return tl::unexpected(fmt::format("LibreOffice did not recalculate the workbook (exit {}): {}", ran->exit_code,
                                      ran->stderr_bytes));
  }
  ShownErrorCells cells;
  auto recalculated = for_each_formula_cell(out / "book.xlsx", [&](const std::string& reference, pugi::xml_node cell) {
    const bool error = std::string_view(cell.attribute("t").value()) == "e";
    std::string unknown = unknown_function(cell.child("f").text().get());
    if (!error && unknown.empty()) return;
    // Counted before the limit is applied: with a limit of 5 and 8 such cells, 5 are listed and
    // the notice adds "and 3 more".
    ++cells.total;
    if (cells.listed.size() >= limit) return;
    const auto original = formulas.find(reference);
    cells.listed.push_back({reference, cell.child("v").text().get(),
                            shown_formula(original != formulas.end() ? original->second : cell.child("f").text().get()),
                            std::move(unknown)});
  });
  if (!recalculated) return tl::unexpected(recalculated.error());
  return cells;
}

std::optional<std::string> libreoffice_version(const fs::path& soffice, const fs::path& home) {
  static std::mutex guard;
  static std::map<fs::path, std::optional<std::string>> known;
  // Held while the program runs, so a second caller waits for the answer instead of starting
  // another run.
  std::lock_guard lock(guard);
  // A stored none is found as well, so a failed question is not asked again in this process.
  if (const auto found = known.find(soffice); found != known.end()) return found->second;
  auto run = platform::run_child_process(
      {soffice,
       {"--version"},
       platform::child_environment({{"HOME", home.string()},
                                    {"XDG_CONFIG_HOME", (home / "xdg-config").string()},
                                    {"XDG_CACHE_HOME", (home / "xdg-cache").string()}}),
       std::chrono::seconds(30)});
  std::optional<std::string> version;
  if (run && run->succeeded()) {
    // "LibreOffice 7.4.7.2 40(Build:2)"
    const std::string& out = run->stdout_bytes;
    const std::size_t space = out.find(' ');
    if (space != std::string::npos) {
      const std::size_t end = out.find_first_of(" \n", space + 1);
      version = out.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
    }
  }
  known[soffice] = version;
  return version;
}

bool computes_dynamic_arrays(std::string_view version) {
  int major = 0;
  int minor = 0;
  // One number is enough: "25" passes, "24" leaves the minor at 0 and does not, and an empty
  // version gives false.
  if (std::sscanf(std::string(version).c_str(), "%d.%d", &major, &minor) < 1) return false;
  return major > kFirstMajor || (major == kFirstMajor && minor >= kFirstMinor);
}

std::string error_cells_notice(const ShownErrorCells& cells, std::string_view version) {
  if (cells.total == 0) return {};
  std::string listed;
  for (const ShownErrorCell& cell : cells.listed) {
    const std::string lacking = cell.unknown_function.empty() ? "" : ", lacking " + cell.unknown_function;
    // One entry reads "Sheet1!B2 (#NAME?, lacking XLOOKUP from =XLOOKUP(A1,C:C,D:D))".
    listed += fmt::format("{}{} ({}{} from {})", listed.empty() ? "" : ", ", cell.reference,
                          cell.shown.empty() ? "empty" : cell.shown, lacking, cell.formula);
  }
  if (cells.total > cells.listed.size()) listed += fmt::format(" and {} more", cells.total - cells.listed.size());
  const std::string_view lacks =
      computes_dynamic_arrays(version) ? "" : " (dynamic-array functions came in LibreOffice 24.8)";
  return fmt::format(
      "{} cell{} cannot be computed by this machine's LibreOffice {}: after recalculating the workbook it shows an "
      "error there, or a wrong value where it lacks a function the formula calls, and the rendered pages show the "
      "same: {}. Tell the user that a cell lacking a function{} computes only in a spreadsheet program that has it, "
      "and fix any other error before delivery.",
      cells.total, cells.total == 1 ? "" : "s", version, listed, lacks);
}

}  // namespace tarvo::documents
