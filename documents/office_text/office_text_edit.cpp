// Replacements are spliced into the raw XML by byte offset, last first, so
// bytes outside the changed runs' content (and the tags that gain
// xml:space="preserve") are never touched. Every edited part is read again
// before the package is written, so a splice can never leave broken XML.

#include "documents/office_text/office_text_edit.hpp"

#include "documents/office_text/office_package.hpp"
#include "documents/office_text/office_text_inspect.hpp"
#include "documents/office_text/text_blocks.hpp"
#include "documents/records/record_checks.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "common/text/replace_all.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kEditedPartLimit = 33'554'432;
// Measured in bytes of UTF-8, not in characters, for both the searched text and its replacement.
constexpr std::size_t kReplacementTextLimit = 1'000'000;
constexpr std::uint64_t kOccurrenceLimit = 10'000;
constexpr std::string_view kReviewRequired =
    "Original object XML, images, themes, relationships and formatting runs were preserved. Replacement text inherits "
    "the first matched run style. Font changes, layout reflow and new paragraphs are outside this text-only tool. "
    "Render and inspect every affected page; longer text can overflow. Office signatures are not preserved.";

// A half-open byte range of the original XML and what takes its place. Equal start and end insert
// without removing anything.
struct Splice {
  std::size_t start;
  std::size_t end;
  std::string bytes;
};

// Tells whether the text begins or ends with white space, which word processors may drop from a
// text element unless it carries xml:space="preserve". Empty text has no edge and gives false.
bool edge_is_white_space(const std::string& text) {
  if (text.empty()) return false;
  std::size_t at = 0;
  if (common::is_white_space(common::next_scalar(text, at))) return true;
  // Steps back over UTF-8 continuation bytes to the start of the last character: for text ending
  // in "é" (C3 A9) it moves from A9 to C3, so that a whole scalar is decoded.
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  return common::is_white_space(common::next_scalar(text, last));
}

// Makes the run's opening tag keep its spaces, by queuing a splice and not by changing the XML. It
// relies on raw_start being the first byte after the tag's ">".
tl::expected<void, std::string> preserve_spaces(std::string_view xml, const TextRun& run, std::vector<Splice>& splices) {
  const std::size_t open = run.raw_start == 0 ? std::string_view::npos : xml.rfind('<', run.raw_start - 1);
  if (open == std::string_view::npos) return tl::unexpected(std::string("Missing text element start"));
  const std::string tag(xml.substr(open, run.raw_start - open));
  // An attribute set to "default" is switched to "preserve", and one that already preserves needs
  // no splice. A second xml:space attribute would make the XML malformed, so one is inserted only
  // where none exists.
  if (tag.find("xml:space") != std::string::npos) {
    std::string changed = common::replace_all(tag, "xml:space=\"default\"", "xml:space=\"preserve\"");
    changed = common::replace_all(std::move(changed), "xml:space='default'", "xml:space='preserve'");
    if (changed != tag) splices.push_back({open, run.raw_start, std::move(changed)});
  } else {
    // raw_start - 1 is the position of ">", so the attribute lands inside the tag: <w:t> becomes
    // <w:t xml:space="preserve">.
    splices.push_back({run.raw_start - 1, run.raw_start - 1, " xml:space=\"preserve\""});
  }
  return {};
}

std::string edit_failure(std::uint64_t total, std::uint64_t expected) {
  return "Exact text replacement matched " + std::to_string(total) + " occurrences, expected " +
         std::to_string(expected) + "; no document was written. Inspect the source and use part to narrow the selection";
}

}  // namespace

// Searches the joined text of each block, so a match may span several runs, but not two blocks.
// With runs "ab" and "cd", replacing "bc" by "X" matches bytes 1 to 3: the first run becomes "aX",
// the second loses its "c" and becomes "d". The caller must pass a nonempty `from`, since the
// search advances by its length.
tl::expected<ExactTextReplacement, std::string> replace_exact_text(std::string_view xml, std::string_view from,
                                                                   std::string_view to) {
  auto blocks = read_text_blocks(xml);
  if (!blocks) return tl::unexpected(blocks.error());
  const std::uint64_t growth = to.size() > from.size() ? to.size() - from.size() : 0;
  std::uint64_t projected = xml.size();
  std::uint64_t count = 0;
  std::vector<Splice> splices;
  for (const TextBlock& block : *blocks) {
    const std::string text = block.text();
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    // Matches do not overlap, because the search resumes behind the last one: "aa" is found once
    // in "aaa".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size()))
      matches.emplace_back(at, at + from.size());
    if (matches.empty()) continue;
    const std::uint64_t added = growth == 0 ? 0 : matches.size() * growth;
    // Only growth is counted, and the sum stops at UINT64_MAX instead of wrapping. Four matches
    // that each turn 3 bytes into 5 add 8. Testing this first refuses an oversized result before
    // its text is built.
    projected = added > UINT64_MAX - projected ? UINT64_MAX : projected + added;
    if (projected > kEditedPartLimit) return tl::unexpected(std::string("Edited XML part exceeds 32 MiB"));
    count += matches.size();
    std::size_t s = 0;
    for (const TextRun& run : block.runs) {
      const std::size_t e = s + run.text.size();
      std::string changed = run.text;
      bool touched = false;
      // Goes from the last match to the first, because the offsets refer to the run's original
      // text and an edit at the back leaves the earlier ones valid.
      for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const auto [ms, me] = *it;
        // Both ranges are half-open, so a match that ends exactly where the run starts does not
        // touch it.
        if (!(ms < e && me > s)) continue;
        touched = true;
        const std::size_t cut_end = std::min(me, e) - s;
        // The match began in an earlier run, which already received the replacement; here only its
        // remaining bytes are removed.
        if (ms < s) {
          changed.erase(0, cut_end);
        } else {
          changed.replace(ms - s, cut_end - (ms - s), to);
        }
      }
      if (touched) {
        // Checked on the changed text, since a cut can leave a space at the edge that used to lie
        // inside the run: removing "a" from "a b" leaves " b".
        if (edge_is_white_space(changed)) {
          if (auto preserved = preserve_spaces(xml, run, splices); !preserved) return tl::unexpected(preserved.error());
        }
        // The whole content of a touched run is written anew from its plain text, so it has to be
        // escaped again; "&" goes back as "&amp;".
        splices.push_back({run.raw_start, run.raw_end, common::xml_escape(changed)});
      }
      s = e;
    }
  }
  // All offsets refer to the original XML. Sorting by start and applying from the back keeps every
  // splice still to come at its right place; the tag splice of a run ends no later than its
  // content begins.
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.start < b.start; });
  std::string out(xml);
  for (auto it = splices.rbegin(); it != splices.rend(); ++it) out.replace(it->start, it->end - it->start, it->bytes);
  return ExactTextReplacement{std::move(out), count};
}

tl::expected<nlohmann::json, std::string> office_text_edit(const fs::path& source, const fs::path& destination,
                                                           bool overwrite, const std::vector<Replacement>& replacements) {
  const std::string format = office_text_format(source);
  const std::string destination_extension = destination.extension().string();
  if (format.empty() || !common::ascii_iequals(destination_extension, "." + format)) {
    return tl::unexpected(std::string(
        "Text-preserving edits require matching .docx or .pptx source and destination; this is not a converter or a "
        "spreadsheet editor"));
  }
  if (replacements.empty() || replacements.size() > 100)
    return tl::unexpected(std::string("Supply 1..100 exact text replacements"));
  std::error_code error;
  // What is found here is handed to rewrite_office_package at the end: an empty destination
  // fingerprint states that nothing was there when the edit began.
  const bool destination_exists = fs::exists(fs::symlink_status(destination, error));
  if (destination_exists && !overwrite) return tl::unexpected(std::string(kRevisionTargetExists));
  // Taken before the package is read, so that a change to the source during reading or editing
  // shows up as a mismatch before the write.
  auto source_fingerprint = file_content_fingerprint(source);
  if (!source_fingerprint) return tl::unexpected(source_fingerprint.error());
  std::optional<std::string> destination_fingerprint;
  if (destination_exists) {
    auto taken = file_content_fingerprint(destination);
    if (!taken) return tl::unexpected(taken.error());
    destination_fingerprint = std::move(*taken);
  }
  auto package = read_office_package(source);
  if (!package) return tl::unexpected(package.error());
  if (package_has_xml_signatures(*package)) return tl::unexpected(std::string(kSignedPackage));

  std::uint64_t package_size = 0;
  for (const auto& [name, bytes] : *package) package_size += bytes.size();
  // A part changed by several replacements is reported once, in sorted order.
  std::set<std::string> modified;
  nlohmann::json counts = nlohmann::json::array();
  // Controls are refused above; the noncharacters XML cannot hold either
  // (U+FFFE, U+FFFF) are left out by the escaping, and the result says so.
  common::UnfitXmlCharacters unfit;
  // Replacements run in order, and each sees the results of those before it. In a text "A B",
  // turning "A" into "B" and then "B" into "C" needs an expected count of 2 for the second.
  for (const Replacement& replacement : replacements) {
    if (replacement.from.empty() || replacement.from.size() > kReplacementTextLimit ||
        replacement.to.size() > kReplacementTextLimit || replacement.expected_occurrences < 1 ||
        replacement.expected_occurrences > kOccurrenceLimit ||
        replacement.to.find_first_of("\t\n\r") != std::string::npos) {
      return tl::unexpected(std::string(
          "Use nonempty from, positive expected_occurrences, and single-paragraph to text (no tabs/newlines); "
          "preserve semantic paragraphs and tables"));
    }
    if (has_control_chars(replacement.to))
      return tl::unexpected(std::string("Replacement includes unsupported XML control characters"));
    unfit.add(replacement.to);
    std::uint64_t total = 0;
    // New XML waits here until all parts are counted, because the total can be judged only over
    // all of them.
    std::vector<std::pair<std::string, std::string>> pending;
    for (const auto& [name, bytes] : *package) {
      if (!is_office_text_part(format, name) || (replacement.part && name != *replacement.part)) continue;
      if (!common::is_valid_utf8(bytes)) return tl::unexpected(std::string("Office XML must be UTF-8"));
      auto replaced = replace_exact_text(bytes, replacement.from, replacement.to);
      if (!replaced) return tl::unexpected(replaced.error());
      total += replaced->count;
      if (replaced->count > 0) pending.emplace_back(name, std::move(replaced->xml));
    }
    // A mismatch gives up the whole edit: earlier replacements exist only in memory, and no file
    // has been touched yet.
    if (total != replacement.expected_occurrences)
      return tl::unexpected(edit_failure(total, replacement.expected_occurrences));
    for (auto& [name, xml] : pending) {
      // The lookup cannot miss, since pending names come from this package and no part is removed
      // in between.
      std::string& current = package->find(name)->second;
      // The old size is part of package_size, so the subtraction cannot wrap: a package of 1000
      // bytes whose part grows from 200 to 260 becomes 1060.
      const std::uint64_t next = package_size - current.size() + xml.size();
      if (next > kOfficePackageByteLimit) return tl::unexpected(std::string(kEditedPackageTooLarge));
      // A splice must leave well-formed XML with the same blocks; reading
      // the part again proves it before anything is written.
      if (auto reread = read_text_blocks(xml); !reread) return tl::unexpected(reread.error());
      package_size = next;
      modified.insert(name);
      current = std::move(xml);
    }
    counts.push_back(total);
  }
  auto written = rewrite_office_package(source, destination, overwrite, *source_fingerprint, destination_fingerprint,
                                        std::move(*package));
  if (!written) return tl::unexpected(written.error());
  const std::string path = common::lossy_utf8(destination.native());
  nlohmann::json result{{"path", path},
                        {"bytes", *written},
                        {"replacements", std::move(counts)},
                        {"modified_parts", modified},
                        {"preserved_other_parts", true},
                        {"document_qa_required", true},
                        {"review_required", kReviewRequired},
                        {"artifacts", nlohmann::json::array({path})}};
  // The member is present only when some character was left out, so its absence means the
  // replacement texts were written in full.
  if (unfit.count > 0) result["unsupported_characters"] = nlohmann::json::array({unfit.note("dropped")});
  return result;
}

}  // namespace tarvo::documents
