/*
 * Decides from the path text alone, without touching the disk, by cutting out the file name, then
 * its extension, and comparing that with a fixed list.
 */
#include "assistant/turn/office_deliverable.hpp"

#include <algorithm>
#include <array>

#include "common/text/ascii.hpp"

namespace tarvo::assistant {
namespace {

constexpr std::array<std::string_view, 4> kDeliverableExtensions = {"pdf", "docx", "pptx", "xlsx"};

}  // namespace

bool is_office_deliverable(std::string_view path) {
  // The directory part goes first, so the dot in "/a.pdf/readme" is not taken for an extension.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  const std::string_view extension = name.substr(dot + 1);
  return std::any_of(kDeliverableExtensions.begin(), kDeliverableExtensions.end(),
                     [&](std::string_view wanted) { return common::ascii_iequals(extension, wanted); });
}

}  // namespace tarvo::assistant
