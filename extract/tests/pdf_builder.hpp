#pragma once

// Small PDF files made by the tests with qpdf: pages with the content and
// resources a case needs (or content that does not decode), encryption,
// resources inherited from the page tree, and an outline of bookmarks.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract::testing {

// A font whose glyph widths the reader does not know (it states none and is
// no standard font), so the text operators alone part its text.
inline constexpr std::string_view kWinAnsiFonts =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /SurveySans /Encoding /WinAnsiEncoding >> >> >>";

struct Page {
  std::string content;
  std::string resources = std::string(kWinAnsiFonts);
  // Content that does not decode: a Flate stream of bytes that are not Flate data.
  bool broken = false;
};

// One outline entry, listed flat in outline order: an entry of level n + 1
// right after one of level n is its first child.
struct Bookmark {
  std::string title;
  std::uint32_t level = 1;
  // The page its destination names, from 1; nothing gives an entry
  // without a destination.
  std::optional<std::uint32_t> page;
};

struct Options {
  bool encrypted = false;
  // The pages' resources go to the page tree's root instead of the pages.
  bool inherited = false;
  std::vector<Bookmark> outline = {};
};

// A PDF literal string: parentheses and backslashes escaped.
inline std::string pdf_string(std::string_view text) {
  std::string out = "(";
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(')');
  return out;
}

// Content that shows each line in font F1, one text line after another.
inline std::string text_content(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 12 Tf";
  for (std::size_t i = 0; i < lines.size(); ++i) content += (i == 0 ? " " : " T* ") + pdf_string(lines[i]) + " Tj";
  return content + " ET";
}

namespace detail {

inline void link_outline(QPDF& pdf, const std::vector<Bookmark>& bookmarks,
                         const std::vector<QPDFObjectHandle>& pages) {
  QPDFObjectHandle root = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
  // The open entry at each level, the outline root first.
  std::vector<QPDFObjectHandle> open = {root};
  for (const Bookmark& bookmark : bookmarks) {
    const std::size_t depth = std::max<std::size_t>(bookmark.level, 1);
    open.resize(std::min(open.size(), depth + 1));
    while (open.size() < depth + 1) open.push_back(open.back());
    QPDFObjectHandle parent = open[depth - 1];
    QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(bookmark.title));
    item.replaceKey("/Parent", parent);
    if (bookmark.page) {
      QPDFObjectHandle destination = QPDFObjectHandle::newArray();
      destination.appendItem(pages.at(*bookmark.page - 1));
      destination.appendItem(QPDFObjectHandle::newName("/Fit"));
      item.replaceKey("/Dest", destination);
    }
    if (parent.hasKey("/Last")) {
      QPDFObjectHandle last = parent.getKey("/Last");
      last.replaceKey("/Next", item);
      item.replaceKey("/Prev", last);
    } else {
      parent.replaceKey("/First", item);
    }
    parent.replaceKey("/Last", item);
    open.resize(depth);
    open.push_back(item);
  }
  pdf.getRoot().replaceKey("/Outlines", root);
}

}  // namespace detail

inline void write_pdf(const std::filesystem::path& path, const std::vector<Page>& pages, Options options = {}) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.emptyPDF();
  std::vector<QPDFObjectHandle> page_objects;
  for (const Page& page : pages) {
    QPDFObjectHandle contents = QPDFObjectHandle::newStream(&pdf, page.content);
    if (page.broken) {
      contents.replaceStreamData("not flate data", QPDFObjectHandle::newName("/FlateDecode"),
                                 QPDFObjectHandle::newNull());
    }
    QPDFObjectHandle dictionary = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    dictionary.replaceKey("/Contents", pdf.makeIndirectObject(contents));
    QPDFObjectHandle resources = QPDFObjectHandle::parse(page.resources);
    if (options.inherited) {
      pdf.getRoot().getKey("/Pages").replaceKey("/Resources", resources);
    } else {
      dictionary.replaceKey("/Resources", resources);
    }
    page_objects.push_back(pdf.makeIndirectObject(dictionary));
    pdf.addPage(page_objects.back(), false);
  }
  if (!options.outline.empty()) detail::link_outline(pdf, options.outline, page_objects);
  QPDFWriter writer(pdf, path.c_str());
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setCompressStreams(false);
  if (options.encrypted) {
    writer.setR6EncryptionParameters("", "owner secret", true, true, true, true, true, true, qpdf_r3p_full, true);
  }
  writer.write();
}

}  // namespace tarvo::extract::testing
