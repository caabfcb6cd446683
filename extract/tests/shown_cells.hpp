/*
 * Turns a table of format codes, stored numbers and expected texts into the parts of a small
 * spreadsheet package. The position in the table ties everything together: entry i becomes row i +
 * 1, cell style i and, unless it names a built-in format, number format 164 + i. A caller finds
 * the cell of an entry again by passing the same index to shown_cell_reference(). The expected
 * texts do not go into the package, so they stay on the comparing side.
 */
#pragma once

// A workbook of cells in AM/PM time formats and scientific formats, each
// with the text LibreOffice 7.4 shows for it: the reader's test checks the
// reader against the texts, the corpus test LibreOffice itself.

#include "extract/tests/zip_builder.hpp"

#include <iterator>
#include <string>
#include <vector>

namespace tarvo::extract::testing {

// Code and value are text because both are pasted into XML. The value goes into the cell as
// spelled, neither escaped nor rounded, so it must be a plain number such as 1e-12 or
// 0.30000000000000004.
struct ShownCell {
  std::string code;  // a built-in format's id when it starts with "#id "
  const char* value;
  const char* shown;
};

// Several entries sit on an edge. 0.999999 of a day is 86399.9 seconds, and its minutes are cut,
// not rounded, so it stays 11:59 PM. 0.25 in 0E+00 is 2.5E-01 and rounds up to 3E-01. With
// built-in format 48 the exponent moves in steps of three, so 12345.678 shows as 12.3E+3. Adding
// or moving an entry needs no other edit here, as rows, styles and format ids follow from the
// position.
inline const ShownCell kShownCells[] = {
    {"h:mm AM/PM", "0", "12:00 AM"},
    {"h:mm AM/PM", "0.75", "6:00 PM"},
    {"h:mm AM/PM", "0.5", "12:00 PM"},
    {"h:mm AM/PM", "0.999999", "11:59 PM"},
    {"h:mm:ss AM/PM", "0.0416666666666667", "1:00:00 AM"},
    {"hh:mm AM/PM", "0.25", "06:00 AM"},
    {"h:mm am/pm", "0.75", "6:00 PM"},
    {"h:mm A/P", "0.75", "6:00 p"},
    {"[$-409]h:mm:ss AM/PM", "0.001", "12:01:26 AM"},
    {"#id 18", "0.75", "6:00 PM"},
    {"#id 19", "0.0416666666666667", "1:00:00 AM"},
    {"yyyy-mm-dd h:mm AM/PM", "45000.75", "2023-03-15 6:00 PM"},
    {"0.00E+000", "1e-12", "1.00E-012"},
    {"0.00E+000", "12345.678", "1.23E+004"},
    {"0.00E+000", "0", "0.00E+000"},
    {"0.00E+000", "-0.000123", "-1.23E-004"},
    {"#id 11", "0.5", "5.00E-01"},
    {"#id 11", "1.5E+300", "1.50E+300"},
    {"0E+00", "0.25", "3E-01"},
    {"0E+00", "0.75", "8E-01"},
    {"#id 48", "0.5", "500.0E-3"},
    {"#id 48", "12345.678", "12.3E+3"},
    {"#id 48", "1E+100", "10.0E+99"},
    {"#id 48", "123456789", "123.5E+6"},
    {"0.00E-00", "0.5", "5.00E-01"},
    {"0.00E-00", "12345.678", "1.23E04"},
    {"#,##0.00E+00", "0.5", "5,000.00E-04"},
    {"0.0#E+00", "0.0416666666666667", "4.17E-02"},
    {"0.0#E+00", "-1.5", "-1.5E+00"},
    {"00.00E+00", "1e-12", "01.00E-12"},
    {"00.00E+00", "0.30000000000000004", "30.00E-02"},
    {"0.##E+00", "0", "0E+00"},
    {"0.##E+00", "0.95", "9.5E-01"},
    {"0.00E+0", "99999", "1.00E+5"},
    {"#0.0E+0", "9.9999", "10.0E+0"},
    {"0.00E+00;[Red]-0.00E+00", "-0.5", "-5.00E-01"},
    {"\"x\"0.0E+00", "-0.5", "-x5.0E-01"},
    {"0.00e+00", "0.5", "5.00e-01"},
};

// Column A, one row per cell.
inline std::string shown_cell_reference(std::size_t index) { return "A" + std::to_string(index + 1); }

// A whole package, as LibreOffice opens it: types, relationships, the
// workbook, its styles (one cell style per cell) and its one sheet.
inline std::vector<ZipPart> shown_cells_workbook() {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  // Serves twice: as the namespace behind the r: prefix in the workbook, and as the stem of the
  // relationship types, which append /officeDocument, /worksheet or /styles.
  const std::string relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string formats;
  std::string styles;
  std::string rows;
  for (std::size_t i = 0; i < std::size(kShownCells); ++i) {
    const ShownCell& cell = kShownCells[i];
    // Custom number formats start at 164; lower ids belong to built-in ones. Entries that repeat a
    // code still get an id each, so the first four, all h:mm AM/PM, take 164 to 167.
    std::string id = std::to_string(164 + i);
    if (cell.code.starts_with("#id ")) {
      // Drops the four characters of the marker, so "#id 18" gives 18. No numFmt is written for
      // it: the reader has to know the built-in format from its id alone.
      id = cell.code.substr(4);
    } else {
      std::string escaped;
      // The code lands in an attribute held in double quotes, so a quote in it would end the
      // attribute early. Only quotes are replaced; a code in the table must not contain an
      // ampersand or a less-than sign.
      for (const char c : cell.code) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
      formats += "<numFmt numFmtId=\"" + id + "\" formatCode=\"" + escaped + "\"/>";
    }
    // One xf per entry, even where formats repeat, keeps the style index equal to the table index.
    // The zero ids point at the single empty font, fill and border in the styles part.
    styles += "<xf numFmtId=\"" + id + "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/>";
    // Rows count from 1 but styles from 0: entry 11 is cell A12 with s="11". The cell states no
    // type, which makes its content a number, and only numbers take these formats.
    rows += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"" + shown_cell_reference(i) + "\" s=\"" +
            std::to_string(i) + "\"><v>" + cell.value + "</v></c></row>";
  }
  // The names must agree across parts: rId1 in the workbook is resolved through its .rels part,
  // whose targets are relative to xl/. The children of styleSheet stand in the order the schema
  // fixes, with numFmts first and cellXfs after cellStyleXfs.
  return {
    {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
       "PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
       "PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>"},
    {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
           relationships + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
    {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" +
                              relationships + "\"><sheets><sheet name=\"Shown\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "</sheets></workbook>"},
    {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
           relationships + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
           relationships + "/styles\" Target=\"styles.xml\"/></Relationships>"},
    {"xl/styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + main + "\"><numFmts>" +
                            formats + "</numFmts><fonts count=\"1\"><font/></fonts><fills count=\"1\"><fill/></fills>"
                            "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
                            "<cellXfs>" + styles + "</cellXfs></styleSheet>"},
    {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + main +
                                       "\"><sheetData>" + rows + "</sheetData></worksheet>"},
  };
}

}  // namespace tarvo::extract::testing
