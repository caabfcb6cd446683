// The page images of a presentation's last visual check, proven to belong to
// the presentation as it is now; see presentation_preview.hpp.

#include "assistant/document_answers/presentation_preview.hpp"

#include "documents/files/file_fingerprint.hpp"
#include "documents/verification/check_folders.hpp"
#include "common/text/ascii.hpp"
#include "common/json/json_reader.hpp"
#include "common/os_error.hpp"
#include "common/files/regular_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <system_error>
#include <utility>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReceiptName = "receipt.json";
constexpr std::string_view kDeckExtension = ".pptx";
constexpr std::string_view kPageExtension = ".png";
// The number is written without padding, so page 1 is "page-1" and not "page-01".
constexpr std::string_view kPageStem = "page-{}";

tl::unexpected<std::string> failure(std::string_view text) { return tl::unexpected(std::string(text)); }

// Compares the ending without regard to ASCII case, so "Talk.PPTX" passes. The strict size test
// rejects a bare ".pptx" and also keeps the substr offset from wrapping around on shorter names.
bool is_deck_name(const fs::path& deck) {
  const std::string name = deck.filename().string();
  return name.size() > kDeckExtension.size() &&
         common::ascii_iequals(std::string_view(name).substr(name.size() - kDeckExtension.size()), kDeckExtension);
}

// The receipt as the check left it: a plain file in the folder itself, not
// a link that could point anywhere, and small enough to read whole.
tl::expected<nlohmann::json, std::string> read_receipt(const fs::path& qa_dir) {
  const fs::path path = qa_dir / kReceiptName;
  std::error_code error;
  // symlink_status describes a link itself instead of its target, so a linked receipt fails the
  // regular file test below. The open also asks not to follow links, as the entry could change
  // between the two calls.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error) return tl::unexpected(common::os_error_text(error.value()));
  if (!fs::is_regular_file(status)) return failure(kInvalidPresentationReceipt);
  auto file = common::OpenRegularFile::open_no_follow(path);
  if (!file) return tl::unexpected(std::move(file.error().message));
  if (file->size() > kMaxPresentationReceiptBytes) return failure(kInvalidPresentationReceipt);
  // What comes in decides, not the size reported at the open.
  auto text = file->read_up_to(kMaxPresentationReceiptBytes + 1);
  if (!text) return tl::unexpected(std::move(text.error().message));
  // Asking for one byte more than the limit makes an oversized file visible: 1048576 bytes are
  // accepted, while 1048577 bytes show that there is too much.
  if (text->size() > kMaxPresentationReceiptBytes) return failure(kInvalidPresentationReceipt);
  // When a key is repeated, the last value counts for every check that follows.
  auto receipt = common::parse_json(*text, {.duplicate_keys = common::DuplicateKeys::kKeepLast});
  if (!receipt) return tl::unexpected(receipt.error().message());
  return std::move(*receipt);
}

// Null for a missing key and also for a receipt that is not an object, so callers need no check of
// their own. The pointer refers into `receipt` and is valid only while that lives unchanged.
const nlohmann::json* member(const nlohmann::json& receipt, std::string_view name) {
  if (!receipt.is_object()) return nullptr;
  const auto found = receipt.find(name);
  return found == receipt.end() ? nullptr : &*found;
}

// The run folders are the program's own, so their place no longer says
// which deck was checked: the receipt's path does.
bool names_deck(const nlohmann::json& receipt, const fs::path& deck) {
  const nlohmann::json* recorded = member(receipt, "path");
  if (recorded == nullptr || !recorded->is_string()) return false;
  // The recorded path is resolved but `deck` is compared as given, so a deck path that is not
  // canonical would not match. A recorded path that no longer resolves counts as naming another
  // deck.
  auto resolved = resolve_final_path(fs::path(recorded->get_ref<const std::string&>()));
  return resolved && resolved->native() == deck.native();
}

bool is_run_folder(const fs::path& resolved_qa) {
  const auto checks = documents::document_checks_folder();
  if (!checks) return false;
  auto resolved_checks = resolve_final_path(*checks);
  // Both sides are resolved before the exact comparison, so links in either path do not matter.
  // With checks in "/data/checks", "/data/checks/run1" passes, but "/data/checks" itself and
  // "/data/checks/run1/sub" do not.
  return resolved_checks && resolved_qa.parent_path().native() == resolved_checks->native();
}

// A missing or non-text fingerprint is reported like a differing one, as neither proves the pages
// current. Failing to compute the deck's fingerprint keeps its own error text.
tl::expected<void, std::string> check_fingerprint(const nlohmann::json& receipt, const fs::path& deck) {
  const nlohmann::json* recorded = member(receipt, "fingerprint");
  if (recorded == nullptr || !recorded->is_string()) return failure(kPresentationChanged);
  auto current = documents::file_content_fingerprint(deck);
  if (!current) return tl::unexpected(std::move(current.error()));
  if (recorded->get_ref<const std::string&>() != *current) return failure(kPresentationChanged);
  return {};
}

// A count that is absent or not a number does not contradict the list and is accepted.
bool page_count_matches(const nlohmann::json* page_count, std::size_t pages) {
  if (page_count == nullptr || !page_count->is_number()) return true;
  // Unsigned has to be tested first, because the JSON library's integer test is true for unsigned
  // values as well.
  if (page_count->is_number_unsigned()) return page_count->get<std::uint64_t>() == pages;
  if (page_count->is_number_integer()) {
    const auto count = page_count->get<std::int64_t>();
    // The sign is checked before the cast, which would turn -1 into a huge positive count.
    return count >= 0 && static_cast<std::uint64_t>(count) == pages;
  }
  // A fractional notation still matches when its value is whole: 3.0 equals three pages, 3.5 does
  // not.
  return page_count->get<double>() == static_cast<double>(pages);
}

// The page at `position` (from 1): "page-{position}.png" directly in the QA
// folder, once its links are followed.
tl::expected<fs::path, std::string> checked_page(const nlohmann::json& element, std::size_t position,
                                                 const fs::path& qa_dir) {
  if (!element.is_string()) return failure(kInvalidPreviewPath);
  auto page = resolve_final_path(fs::path(element.get_ref<const std::string&>()));
  if (!page) return page;
  // Judged on the resolved path, so a link in the folder that leads to a file elsewhere is
  // refused.
  const bool in_folder = page->parent_path().native() == qa_dir.native();
  // Unlike the deck's extension, this match is exact, so "page-1.PNG" fails, and so does
  // "page-2.png" in first place.
  const bool named = page->extension().native() == kPageExtension &&
                     page->stem().native() == fmt::format(kPageStem, position);
  if (!in_folder || !named) return failure(kInvalidPreviewPage);
  return page;
}

}  // namespace

tl::expected<fs::path, std::string> resolve_final_path(const fs::path& path) {
  std::error_code error;
  // canonical needs the path to exist. The error_code overload reports a failure as a value where
  // the other one would throw.
  fs::path resolved = fs::canonical(path, error);
  if (error) return tl::unexpected(common::os_error_text(error.value()));
  return resolved;
}

tl::expected<std::vector<fs::path>, std::string> presentation_preview_pages(const fs::path& deck,
                                                                           const fs::path& qa_dir) {
  // Looks at the path's text only. A bare "talk.pptx" has no parent and "/" has no relative part,
  // so both stop here.
  if (!deck.has_parent_path() || !deck.has_relative_path()) return failure(kMissingDeckDirectory);
  auto resolved_qa = resolve_final_path(qa_dir);
  if (!resolved_qa) return tl::unexpected(std::move(resolved_qa.error()));
  if (!is_deck_name(deck) || !is_run_folder(*resolved_qa)) return failure(kPreviewOutsideQaDirectory);

  auto receipt = read_receipt(*resolved_qa);
  if (!receipt) return tl::unexpected(std::move(receipt.error()));
  // The deck's name is settled before its fingerprint is computed, so a receipt for another deck
  // is refused without reading this one's content.
  if (!names_deck(*receipt, deck)) return failure(kPreviewOutsideQaDirectory);
  if (auto fresh = check_fingerprint(*receipt, deck); !fresh) return tl::unexpected(std::move(fresh.error()));

  const nlohmann::json* pages = member(*receipt, "pages");
  if (pages == nullptr || !pages->is_array()) return failure(kNoRenderedPages);
  // Both limits are applied before memory is reserved or a page is looked up on disk.
  if (pages->size() > kMaxPreviewPages || !page_count_matches(member(*receipt, "page_count"), pages->size())) {
    return failure(kInvalidPreviewSequence);
  }
  std::vector<fs::path> found;
  found.reserve(pages->size());
  for (std::size_t index = 0; index < pages->size(); ++index) {
    // Array positions start at 0 and page names at 1. One bad page fails the whole call, so a
    // partial list is never returned.
    auto page = checked_page((*pages)[index], index + 1, *resolved_qa);
    if (!page) return tl::unexpected(std::move(page.error()));
    found.push_back(std::move(*page));
  }
  return found;
}

}  // namespace tarvo::assistant
