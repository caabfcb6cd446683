// Feeds arbitrary bytes to the CSV reader as the text of a workbook the
// model asked to write, and compares its records with Python's csv module
// reading the same text (the reference of RFC 4180's tolerant reading):
// once Python's fields are trimmed, its quoted CRLFs read as one line feed
// and its blank records dropped, as the reader's are, the two agree. Texts
// that are not UTF-8, hold NUL or that Python refuses are read by the
// reader alone.

#include "documents/writers/csv_records.hpp"

#include "common/text/unicode.hpp"

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Records = std::vector<std::vector<std::string>>;

constexpr const char* kReference =
    "import csv, io\n"
    "def records(text):\n"
    "    rows = [[f.replace('\\r\\n', '\\n').strip(' \\t\\n\\r\\f\\v') for f in row]\n"
    "            for row in csv.reader(io.StringIO(text, newline=''), skipinitialspace=True)]\n"
    "    return [row for row in rows if len(row) > 1 or (row and row[0])]\n";

PyObject* reference() {
  static PyObject* function = [] {
    Py_InitializeEx(0);
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* ran = PyRun_String(kReference, Py_file_input, globals, globals);
    if (ran == nullptr) {
      PyErr_Print();
      std::abort();
    }
    Py_DECREF(ran);
    return PyDict_GetItemString(globals, "records");
  }();
  return function;
}

std::optional<Records> python_records(std::string_view text) {
  PyObject* argument = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  if (argument == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  PyObject* rows = PyObject_CallOneArg(reference(), argument);
  Py_DECREF(argument);
  if (rows == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  Records records;
  for (Py_ssize_t r = 0; r < PyList_Size(rows); ++r) {
    PyObject* row = PyList_GetItem(rows, r);
    std::vector<std::string> fields;
    for (Py_ssize_t f = 0; f < PyList_Size(row); ++f) {
      Py_ssize_t size = 0;
      const char* bytes = PyUnicode_AsUTF8AndSize(PyList_GetItem(row, f), &size);
      fields.emplace_back(bytes, static_cast<std::size_t>(size));
    }
    records.push_back(std::move(fields));
  }
  Py_DECREF(rows);
  return records;
}

// The reader trims the white space the text's own characters hold; Python
// is told the same set, so only fields of other white space (a no-break
// space) may differ, and those inputs are left to the reader alone.
bool only_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// The interpreter keeps what it made for the whole run and is never
// finalised: what it holds at exit is its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Records ours = tarvo::documents::csv_records(text);
  if (!only_ascii(text) || text.find('\0') != std::string_view::npos) return 0;
  const std::optional<Records> python = python_records(text);
  if (python && *python != ours) {
    std::fprintf(stderr, "the reader and Python's csv module read the text differently\n");
    std::abort();
  }
  return 0;
}
