#pragma once

// PDFs made to hurt the reader's object model, written byte for byte: a
// page tree whose every branch names the next one twice (2^40 pages on
// paper), a page tree that loops, a cross-reference section whose /Prev
// points at itself, a page dictionary nested a million arrays deep, and a
// document of many pages that share one content stream. Each shows the text
// "bombtext" on its one real page, so a reading that gets the text is told
// from one that gets the syntax.

#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tarvo::testing {

inline constexpr int kBombContent = 90;
inline constexpr int kBombFont = 91;

// The objects of `objects` (number to body) with their cross-reference
// table and trailer; the catalog is object 1.
inline std::string raw_pdf(const std::map<int, std::string>& objects, bool prev_points_at_itself = false) {
  std::string out = "%PDF-1.7\n";
  std::map<int, std::size_t> offsets;
  for (const auto& [number, body] : objects) {
    offsets[number] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
  }
  const std::size_t xref = out.size();
  const int last = objects.rbegin()->first;
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", last + 1);
  for (int number = 1; number <= last; ++number) {
    const auto at = offsets.find(number);
    out += at == offsets.end() ? std::string("0000000000 65535 f \n") : fmt::format("{:010} 00000 n \n", at->second);
  }
  const std::string prev = prev_points_at_itself ? fmt::format(" /Prev {}", xref) : std::string();
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n", last + 1, prev, xref);
  return out;
}

inline std::string bomb_page(int parent, const std::string& extra = std::string()) {
  return fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                     "/Resources << /Font << /F1 {} 0 R >> >>{} >>",
                     parent, kBombContent, kBombFont, extra);
}

// The catalog, the content stream and its font.
inline std::map<int, std::string> bomb_base() {
  const std::string content = "BT /F1 12 Tf 72 700 Td (bombtext) Tj ET";
  return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {kBombContent, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content)},
          {kBombFont, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}};
}

inline std::string doubling_page_tree_pdf(int levels = 40) {
  auto objects = bomb_base();
  for (int node = 2; node < 2 + levels; ++node) {
    objects[node] = fmt::format("<< /Type /Pages /Kids [{0} 0 R {0} 0 R] /Count 2 >>", node + 1);
  }
  objects[2 + levels] = bomb_page(1 + levels);
  return raw_pdf(objects);
}

inline std::string page_tree_loop_pdf() {
  auto objects = bomb_base();
  objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  objects[3] = "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>";
  objects[4] = bomb_page(2);
  return raw_pdf(objects);
}

inline std::string one_page_objects_pdf(const std::string& page_extra, bool prev_points_at_itself) {
  auto objects = bomb_base();
  objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  objects[3] = bomb_page(2, page_extra);
  return raw_pdf(objects, prev_points_at_itself);
}

inline std::string self_prev_pdf() { return one_page_objects_pdf("", true); }

inline std::string deep_nesting_pdf(std::size_t depth = 1'000'000) {
  return one_page_objects_pdf(" /Nested " + std::string(depth, '[') + std::string(depth, ']'), false);
}

// `pages` pages that all show the one content stream.
inline std::string many_pages_pdf(int pages) {
  auto objects = bomb_base();
  std::string kids;
  kids.reserve(static_cast<std::size_t>(pages) * 10);
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 100 + i);
  objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  for (int i = 0; i < pages; ++i) objects[100 + i] = bomb_page(2);
  return raw_pdf(objects);
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tarvo::testing
