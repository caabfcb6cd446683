#pragma once

// The rendered pages of a presentation's last visual check, handed to the
// windows only after proving that they still belong to the presentation as
// it is now and that every page lies in the check's own QA folder.

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kMissingDeckDirectory = "Missing deck directory";
inline constexpr std::string_view kPreviewOutsideQaDirectory = "Preview is outside the presentation QA directory";
inline constexpr std::string_view kInvalidPresentationReceipt = "Invalid presentation receipt";
inline constexpr std::string_view kPresentationChanged = "Presentation has changed since its preview";
inline constexpr std::string_view kNoRenderedPages = "No rendered pages";
inline constexpr std::string_view kInvalidPreviewSequence = "Invalid preview sequence";
inline constexpr std::string_view kInvalidPreviewPath = "Invalid preview path";
inline constexpr std::string_view kInvalidPreviewPage = "Invalid preview page";

// The receipt and the page list are bounded before any page is examined.
inline constexpr std::size_t kMaxPresentationReceiptBytes = 1'048'576;
inline constexpr std::size_t kMaxPreviewPages = 512;

// The path with every link followed, as the system resolves it for an
// existing file or folder ("final path"), or the system's text for why it
// cannot, such as "No such file or directory (os error 2)".
tl::expected<std::filesystem::path, std::string> resolve_final_path(const std::filesystem::path& path);

// `deck` is the canonical path of a ".pptx" file and `qa_dir` its QA folder,
// a run folder directly in the program's folder of document checks
// (documents/verification/check_folders.hpp). Checks `receipt.json` there (a
// plain file, no link, at most 1 MiB): its path must name the deck and its
// fingerprint the deck's content. Answers the canonical paths of its pages,
// which must be "page-1.png", "page-2.png", ... in that folder, in order.
// Fails with one of the texts above, the system's text for a file that
// cannot be resolved or read, or the JSON reader's text.
tl::expected<std::vector<std::filesystem::path>, std::string> presentation_preview_pages(
    const std::filesystem::path& deck, const std::filesystem::path& qa_dir);

}  // namespace tarvo::assistant
