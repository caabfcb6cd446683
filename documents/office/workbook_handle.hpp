#pragma once

// An open libxlsxwriter workbook that is closed (and so saved) when its
// handle ends, unless the caller closes it first to learn the save's result;
// and the writer's error as the text the tools pass on.

#include <tl/expected.hpp>
#include <xlsxwriter.h>

#include <memory>
#include <string>

namespace tarvo::documents {

struct WorkbookCloser {
  void operator()(lxw_workbook* workbook) const {
    if (workbook != nullptr) workbook_close(workbook);
  }
};
using WorkbookHandle = std::unique_ptr<lxw_workbook, WorkbookCloser>;

inline tl::unexpected<std::string> xlsx_writer_error(lxw_error error) {
  return tl::unexpected(std::string(lxw_strerror(error)));
}

}  // namespace tarvo::documents
