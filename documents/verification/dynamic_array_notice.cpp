// The sheets are found as the workbook lists them (xl/workbook.xml and its
// relationships); a formula's function names are the words before "(" with
// the "_xlfn." and "_xlws." prefixes a writer adds taken off.

#include "documents/verification/dynamic_array_notice.hpp"

#include "common/files/zip.hpp"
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

constexpr std::size_t kPartLimit = std::size_t{256} << 20;
// The functions LibreOffice 24.8 brought; no earlier version knows them.
constexpr std::array<std::string_view, 9> kDynamicArrayFunctions = {
    "FILTER", "LET", "RANDARRAY", "SEQUENCE", "SORT", "SORTBY", "UNIQUE", "XLOOKUP", "XMATCH"};
constexpr int kFirstMajor = 24;
constexpr int kFirstMinor = 8;

std::optional<std::string> read_part(const common::ZipArchive& package, std::string_view name) {
  const auto index = package.find(name);
  if (!index) return std::nullopt;
  auto bytes = package.read_entry(*index, kPartLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The first dynamic-array function the formula calls, if any.
std::optional<std::string_view> called_function(std::string_view formula) {
  for (std::size_t at = 0; at < formula.size();) {
    if (formula[at] == '"') {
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
    if (at >= formula.size() || formula[at] != '(') continue;
    std::string name(formula.substr(start, at - start));
    for (std::string_view prefix : {"_xlfn.", "_xlws."}) {
      if (name.starts_with(prefix)) name.erase(0, prefix.size());
    }
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return std::toupper(static_cast<unsigned char>(c)); });
    const auto found = std::find(kDynamicArrayFunctions.begin(), kDynamicArrayFunctions.end(), name);
    if (found != kDynamicArrayFunctions.end()) return *found;
  }
  return std::nullopt;
}

std::string quoted_sheet(std::string_view name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  });
  if (plain) return std::string(name);
  std::string out = "'";
  for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

tl::expected<DynamicArrayCells, std::string> dynamic_array_cells(const fs::path& xlsx, std::size_t limit) {
  auto package = common::ZipArchive::open_file(xlsx);
  if (!package) return tl::unexpected("invalid workbook: " + package.error().message);
  const auto workbook_xml = read_part(*package, "xl/workbook.xml");
  const auto relations_xml = read_part(*package, "xl/_rels/workbook.xml.rels");
  DynamicArrayCells cells;
  if (!workbook_xml || !relations_xml) return cells;
  pugi::xml_document workbook;
  pugi::xml_document relations;
  if (!workbook.load_buffer(workbook_xml->data(), workbook_xml->size()) ||
      !relations.load_buffer(relations_xml->data(), relations_xml->size())) {
    return cells;
  }
  std::map<std::string, std::string> targets;
  for (pugi::xml_node relation : relations.child("Relationships").children("Relationship")) {
    std::string target = relation.attribute("Target").value();
    target = target.starts_with('/') ? target.substr(1) : "xl/" + target;
    targets[relation.attribute("Id").value()] = std::move(target);
  }
  for (pugi::xml_node sheet : workbook.child("workbook").child("sheets").children("sheet")) {
    const auto target = targets.find(sheet.attribute("r:id").value());
    if (target == targets.end()) continue;
    const auto sheet_xml = read_part(*package, target->second);
    pugi::xml_document part;
    if (!sheet_xml || !part.load_buffer(sheet_xml->data(), sheet_xml->size())) continue;
    const std::string prefix = quoted_sheet(sheet.attribute("name").value()) + "!";
    for (pugi::xml_node row : part.child("worksheet").child("sheetData").children("row")) {
      for (pugi::xml_node cell : row.children("c")) {
        const pugi::xml_node formula = cell.child("f");
        if (!formula) continue;
        std::optional<std::string_view> function = called_function(formula.text().get());
        if (!function && !cell.attribute("cm")) continue;
        ++cells.total;
        if (cells.listed.size() < limit) {
          cells.listed.push_back(
              {prefix + cell.attribute("r").value(), std::string(function.value_or("dynamic array"))});
        }
      }
    }
  }
  return cells;
}

std::optional<std::string> libreoffice_version(const fs::path& soffice, const fs::path& home) {
  static std::mutex guard;
  static std::map<fs::path, std::optional<std::string>> known;
  std::lock_guard lock(guard);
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
  if (std::sscanf(std::string(version).c_str(), "%d.%d", &major, &minor) < 1) return false;
  return major > kFirstMajor || (major == kFirstMajor && minor >= kFirstMinor);
}

std::string dynamic_array_notice(const DynamicArrayCells& cells, std::string_view version) {
  if (cells.total == 0) return {};
  std::string listed;
  for (const DynamicArrayCell& cell : cells.listed) {
    listed += fmt::format("{}{} ({})", listed.empty() ? "" : ", ", cell.reference, cell.function);
  }
  if (cells.total > cells.listed.size()) listed += fmt::format(" and {} more", cells.total - cells.listed.size());
  return fmt::format(
      "{} cell{} use{} dynamic-array functions that this machine's LibreOffice {} cannot compute, so the rendered "
      "pages show #NAME? or a wrong value there: {}. Tell the user these cells compute only in a spreadsheet program "
      "that has dynamic arrays (LibreOffice 24.8 or later, or another program with dynamic arrays).",
      cells.total, cells.total == 1 ? "" : "s", cells.total == 1 ? "s" : "", version, listed);
}

}  // namespace tarvo::documents
