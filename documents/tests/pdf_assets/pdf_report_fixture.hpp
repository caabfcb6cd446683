#pragma once

// PDF reports for the image tools' tests, made once per test program with
// LibreOffice from HTML pages the test writes: 12 pages whose first page
// shows a 64 x 48 JPEG, a 40 x 40 PNG and a 20 x 20 JPEG; 5 plain pages;
// 20 plain pages; and the 12-page report encrypted with a user password.

#include <filesystem>

namespace tarvo::documents::testing {

struct PdfReports {
  std::filesystem::path twelve_pages;
  std::filesystem::path five_pages;
  std::filesystem::path twenty_pages;
  std::filesystem::path encrypted;
};

// Fails the calling test when LibreOffice cannot make them.
const PdfReports& pdf_reports();

}  // namespace tarvo::documents::testing
