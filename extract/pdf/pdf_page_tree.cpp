// The page tree walked depth first in kid order, as qpdf's own getAllPages
// walks it, without recursion: a node with a /Kids array is a branch, any
// other dictionary a page, and a kid that is no dictionary is passed by
// (a tree of such kids alone is damaged).
// A page named twice is a page twice (qpdf copies it); a branch reached
// twice is damage, as qpdf finds it.

#include "extract/pdf/pdf_page_tree.hpp"

#include <fmt/format.h>
#include <qpdf/QPDFObjGen.hh>

#include <cstddef>
#include <exception>
#include <set>

namespace tarvo::extract {
namespace {

// Deeper than any real document nests its pages.
constexpr std::size_t kMaxPageTreeLevels = 256;

struct Branch {
  QPDFObjectHandle kids;
  int count = 0;
  int next = 0;
};

std::string unreadable(std::string_view why) { return fmt::format("{}: {}", kPdfPageTreeUnreadable, why); }

// The branch's kids, charged for the references the reader parsed.
tl::expected<Branch, std::string> open_branch(QPDFObjectHandle kids, PdfMemory& memory) {
  Branch branch{kids, kids.getArrayNItems(), 0};
  if (auto charged = memory.charge(static_cast<std::uint64_t>(branch.count) * kPdfKidBytes); !charged) {
    return tl::unexpected(std::move(charged.error()));
  }
  return branch;
}

tl::expected<std::vector<QPDFObjectHandle>, std::string> walk(QPDF& reader, PdfMemory& memory) {
  std::vector<QPDFObjectHandle> pages;
  // The trailer's /Root, as the reader's getRoot reads it, minus its repairs.
  QPDFObjectHandle root = reader.getTrailer().getKey("/Root").getKey("/Pages");
  if (!root.isDictionary()) return tl::unexpected(unreadable("the catalog names no page tree"));
  std::set<QPDFObjGen> branches;
  std::vector<Branch> path;
  std::size_t passed_by = 0;
  const auto enter = [&](QPDFObjectHandle node) -> tl::expected<void, std::string> {
    if (node.isIndirect() && !branches.insert(node.getObjGen()).second) {
      return tl::unexpected(unreadable("a branch of the tree is reached twice (a loop or a shared branch)"));
    }
    if (path.size() == kMaxPageTreeLevels) return tl::unexpected(unreadable("the tree nests too deep"));
    auto branch = open_branch(node.getKey("/Kids"), memory);
    if (!branch) return tl::unexpected(std::move(branch.error()));
    path.push_back(std::move(*branch));
    return {};
  };
  if (!root.getKey("/Kids").isArray()) return pages;
  if (auto entered = enter(root); !entered) return tl::unexpected(std::move(entered.error()));
  while (!path.empty()) {
    Branch& branch = path.back();
    if (branch.next == branch.count) {
      path.pop_back();
      continue;
    }
    // Charged before the reader resolves the kid, whatever it turns out
    // to be.
    if (auto charged = memory.charge(kPdfPageNodeBytes); !charged) return tl::unexpected(std::move(charged.error()));
    QPDFObjectHandle kid = branch.kids.getArrayItem(branch.next++);
    if (!kid.isDictionary()) {
      ++passed_by;
      continue;
    }
    if (kid.getKey("/Kids").isArray()) {
      if (auto entered = enter(kid); !entered) return tl::unexpected(std::move(entered.error()));
    } else {
      pages.push_back(kid);
    }
  }
  // Kids were named and none could be read (the reader gave up on objects
  // nested too deep, or that are damaged): the pages are there but unread.
  if (pages.empty() && passed_by > 0) return tl::unexpected(unreadable("none of its pages can be read"));
  return pages;
}

}  // namespace

tl::expected<std::vector<QPDFObjectHandle>, std::string> read_page_tree(QPDF& reader, PdfMemory& memory) {
  try {
    return walk(reader, memory);
  } catch (const std::exception& error) {
    return tl::unexpected(unreadable(error.what()));
  }
}

}  // namespace tarvo::extract
