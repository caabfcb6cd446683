/*
 * Walks the catalogue one step per call and skips definitions that `admitted` turns down. The
 * caller's allowed list is tested first and can only narrow the fixed retry set, never widen it.
 */
#include "assistant/chat/ppt_resume/retry_tools.hpp"

#include <algorithm>
#include <string_view>

namespace tarvo::assistant {
namespace {

constexpr std::string_view kAlwaysOffered[] = {"view_image",         "update_plan",          "verify_document",
                                               "edit_presentation",  "inspect_pdf_images",   "inspect_presentation",
                                               "get_workspace_summary"};
constexpr std::string_view kImageSourcingTools[] = {"discover_image_sources", "download_image"};
constexpr std::string_view kCreateTool = "create_presentation";

bool listed(std::span<const std::string_view> names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool PresentationRetryTools::admitted(const std::string& name) const {
  if (allowed_ && std::find(allowed_->begin(), allowed_->end(), name) == allowed_->end()) return false;
  if (listed(kAlwaysOffered, name)) return true;
  // Returning here keeps the image tools under their own flag alone; a name in no list falls
  // through to the create test and is refused.
  if (listed(kImageSourcingTools, name)) return image_sourcing_;
  return name == kCreateTool && !exclude_create_;
}

const ToolDefinition* PresentationRetryTools::next() {
  while (position_ < catalogue_.size()) {
    // The position moves on before the test, so neither a skipped nor a returned definition comes
    // up again. The pointer leads into the caller's catalogue, which must outlive it.
    const ToolDefinition& definition = catalogue_[position_++];
    if (admitted(definition.name)) return &definition;
  }
  return nullptr;
}

}  // namespace tarvo::assistant
