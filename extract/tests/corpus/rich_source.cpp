// The rich document in LibreOffice's flat XML forms.

#include "extract/tests/corpus/rich_source.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace tarvo::extract::testing {

namespace {

// Generates the sample document as text, presentation, spreadsheet and XHTML chapters, all around
// the same generated prose. The prose comes from fixed word lists by index arithmetic, with no
// randomness, so every call returns the same paragraphs and the forms can be compared with each
// other. Each form escapes the prose and sets it into hand-written XML, adding features of its own
// such as notes, tabs, dates or footnotes. The word lists, the paragraph count and the divisors
// used by the forms depend on each other, so a change to one reaches all of them.
constexpr std::array<std::string_view, 48> kWords = {
    "harbour",  "survey",   "quay",      "ferry",    "tide",     "ramp",     "berth",    "lighthouse",
    "pilot",    "anchor",   "mooring",   "crane",    "dredging", "channel",  "buoy",     "breakwater",
    "vessel",   "cargo",    "container", "inspector", "schedule", "weather",  "storm",    "current",
    "depth",    "sounding", "chart",     "beacon",   "signal",   "rope",     "winch",    "gangway",
    "custom",   "ledger",   "manifest",  "tonnage",  "draught",  "keel",     "rudder",   "hull",
    "paint",    "rust",     "repair",    "welding",  "timber",   "concrete", "ladder",   "fender"};
// Small words set between the nouns, so that the paragraphs look a little more like sentences.
constexpr std::array<std::string_view, 8> kJoiners = {"the", "near", "with", "after", "before", "under", "beside",
                                                      "across"};

// The forms divide this evenly: 4 headed parts of 12, 16 slides of 3 and 2 chapters of 24.
constexpr std::size_t kProseParagraphs = 48;
constexpr std::size_t kWordsPerParagraph = 20;

// Covers element text only. Quotes are left alone, so the result does not belong inside an
// attribute value.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

constexpr std::string_view kNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// Leaves office:document open; each caller appends its styles and body and closes the element
// itself.
std::string document_open(std::string_view mime) {
  return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document {} office:version=\"1.3\" "
                     "office:mimetype=\"{}\">",
                     kNamespaces, mime);
}

}  // namespace

// Paragraph 0 begins "Harbour survey quay after ferry tide ramp", with a joiner in every fourth
// place and nouns taken in order elsewhere.
std::vector<std::string> rich_prose() {
  std::vector<std::string> paragraphs;
  std::size_t next = 0;
  for (std::size_t p = 0; p < kProseParagraphs; ++p) {
    std::string text;
    for (std::size_t w = 0; w < kWordsPerParagraph; ++w) {
      if (!text.empty()) text += ' ';
      // Only nouns advance next, 15 for each paragraph of 20 words. The joiner depends on
      // paragraph and place, so it changes from one paragraph to the next.
      text += (w % 4 == 3) ? kJoiners[(p + w) % kJoiners.size()] : kWords[next++ % kWords.size()];
    }
    // The first word is always a noun from the list, and those are plain lowercase ASCII, so the
    // arithmetic is enough: h becomes H.
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    paragraphs.push_back(text + '.');
    // Skips 0 to 4 extra nouns. A constant step of 15 through 48 nouns would bring paragraphs back
    // to the same starting noun after 16 of them.
    next += p % 5;
  }
  return paragraphs;
}

std::string rich_text_source() {
  const std::vector<std::string> prose = rich_prose();
  std::string body;
  body += "<text:h text:style-name=\"Heading_20_1\" text:outline-level=\"1\">Harbour inspection report</text:h>";
  // The comment sits in the middle of a sentence, directly after "quay", so a reader has to keep
  // its text from breaking up or joining the words around it.
  body += "<text:p>The inspection covered the northern quay<office:annotation><dc:creator>Marta Keel</dc:creator>"
          "<dc:date>2023-03-15T10:00:00</dc:date><text:p>Check the tide tables again</text:p></office:annotation>"
          " and the ferry ramps.</text:p>";
  // Nothing but the break stands between the two words; a reader that drops it yields "DocsAdded".
  // The tabs in the next paragraph test the same.
  body += "<text:p>Docs<text:line-break/>Added after the break.</text:p>";
  body += "<text:p>Column<text:tab/>separated<text:tab/>values here.</text:p>";
  // The note's body is nested inside the paragraph that cites it, with more of the sentence
  // following.
  body += "<text:p>A footnote follows this sentence<text:note text:note-class=\"footnote\"><text:note-citation>1"
          "</text:note-citation><text:note-body><text:p>Measured at low water.</text:p></text:note-body></text:note>"
          " here.</text:p>";
  for (std::size_t i = 0; i < prose.size(); ++i) {
    // Paragraphs 0, 12, 24 and 36 get a heading, giving parts 1 to 4.
    if (i % 12 == 0) {
      body += fmt::format("<text:h text:style-name=\"Heading_20_2\" text:outline-level=\"2\">Findings part {}"
                          "</text:h>",
                          i / 12 + 1);
    }
    body += "<text:p>" + escaped(prose[i]) + "</text:p>";
  }
  // Follows the level 2 headings directly, so the outline skips level 3 and a reader has to cope
  // with the gap.
  body += "<text:h text:style-name=\"Heading_20_4\" text:outline-level=\"4\">Defects list</text:h>";
  body += "<text:list><text:list-item><text:p>Rusted bollards near berth seven</text:p></text:list-item>"
          "<text:list-item><text:p>Cracked paving stones</text:p></text:list-item>"
          "<text:list-item><text:p>Missing ladder rungs</text:p></text:list-item></text:list>";
  // A small table of plain text cells. TRUE is a word here, not a boolean value, in contrast to
  // the spreadsheet's typed cells.
  body += "<table:table table:name=\"Measurements\"><table:table-column table:number-columns-repeated=\"3\"/>"
          "<table:table-row><table:table-cell><text:p>Berth</text:p></table:table-cell><table:table-cell>"
          "<text:p>Depth</text:p></table:table-cell><table:table-cell><text:p>Inspected</text:p></table:table-cell>"
          "</table:table-row><table:table-row><table:table-cell><text:p>Seven</text:p></table:table-cell>"
          "<table:table-cell><text:p>Twelve metres</text:p></table:table-cell><table:table-cell><text:p>TRUE"
          "</text:p></table:table-cell></table:table-row></table:table>";
  // Looks like a date and a boolean but is ordinary prose, which should come through as written.
  body += "<text:p>Completed on 2023-03-15 and approved TRUE by the board.</text:p>";
  // The heading styles declare their outline levels to match the headings in the body. Header and
  // footer text lives in the master page, outside the body, where page-based and flowing formats
  // may treat it differently.
  return document_open("application/vnd.oasis.opendocument.text") +
         "<office:styles>"
         "<style:style style:name=\"Heading_20_1\" style:display-name=\"Heading 1\" style:family=\"paragraph\" "
         "style:default-outline-level=\"1\"/>"
         "<style:style style:name=\"Heading_20_2\" style:display-name=\"Heading 2\" style:family=\"paragraph\" "
         "style:default-outline-level=\"2\"/>"
         "<style:style style:name=\"Heading_20_4\" style:display-name=\"Heading 4\" style:family=\"paragraph\" "
         "style:default-outline-level=\"4\"/>"
         "</office:styles>"
         "<office:automatic-styles><style:page-layout style:name=\"pm1\"><style:header-style/><style:footer-style/>"
         "</style:page-layout></office:automatic-styles>"
         "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\">"
         "<style:header><text:p>Quarterly harbour survey header</text:p></style:header>"
         "<style:footer><text:p>Confidential footer lighthouse</text:p></style:footer>"
         "</style:master-page></office:master-styles>"
         "<office:body><office:text>" +
         body + "</office:text></office:body></office:document>";
}

// The first slide's notes, which its exports keep and its slides' PDF does
// not show.
constexpr std::string_view kSpeakerNotes =
    "<presentation:notes><draw:frame presentation:class=\"notes\" svg:x=\"2cm\" svg:y=\"14cm\" "
    "svg:width=\"17cm\" svg:height=\"10cm\"><draw:text-box><text:p>Speaker reminder</text:p>"
    "</draw:text-box></draw:frame></presentation:notes>";

// Makes 16 slides, each with a title and a bullet list of three paragraphs.
std::string rich_presentation_source() {
  const std::vector<std::string> prose = rich_prose();
  std::string pages;
  constexpr std::size_t kParagraphsPerSlide = 3;
  for (std::size_t slide = 0; slide * kParagraphsPerSlide < prose.size(); ++slide) {
    std::string items;
    // The second bound ends the slide, the first guards a last slide with fewer paragraphs left.
    for (std::size_t i = slide * kParagraphsPerSlide; i < prose.size() && i < (slide + 1) * kParagraphsPerSlide;
         ++i) {
      items += "<text:list-item><text:p>" + escaped(prose[i]) + "</text:p></text:list-item>";
    }
    // Only the first slide has the tab, which again is all that separates two words.
    if (slide == 0) items += "<text:list-item><text:p>Column<text:tab/>separated values</text:p></text:list-item>";
    // Argument 0 is the slide number counted from 1 and serves both the page name and the title.
    // Argument 2 is the notes element on the first slide and empty on the others.
    pages += fmt::format(
        "<draw:page draw:name=\"page{0}\" draw:master-page-name=\"Default\">"
        "<draw:frame presentation:class=\"title\" svg:x=\"1cm\" svg:y=\"1cm\" svg:width=\"24cm\" svg:height=\"3cm\">"
        "<draw:text-box><text:p>Survey slide {0}</text:p></draw:text-box></draw:frame>"
        "<draw:frame presentation:class=\"outline\" svg:x=\"1cm\" svg:y=\"4.5cm\" svg:width=\"24cm\" "
        "svg:height=\"13cm\"><draw:text-box><text:list>{1}</text:list></draw:text-box></draw:frame>"
        "{2}</draw:page>",
        slide + 1, items, slide == 0 ? kSpeakerNotes : "");
  }
  return document_open("application/vnd.oasis.opendocument.presentation") +
         "<office:master-styles><style:master-page style:name=\"Default\"/></office:master-styles>"
         "<office:body><office:presentation>" +
         pages + "</office:presentation></office:body></office:document>";
}

// Builds one sheet with a header row and a row for each paragraph, covering text, date, boolean
// and number cells. Typed cells carry the value in an attribute and its display form as text, and
// the two have to agree.
std::string rich_spreadsheet_source() {
  const std::vector<std::string> prose = rich_prose();
  std::string rows =
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Berth</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>Inspected on</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>Approved</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>Depth</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>Remark</text:p></table:table-cell></table:table-row>";
  for (std::size_t i = 0; i < prose.size(); ++i) {
    // Stays within 1 to 28, so every date exists in March; row 29 starts again at day 1.
    const unsigned day = static_cast<unsigned>(i % 28 + 1);
    // False for rows 1, 4, 7 and so on, so both values occur early in the sheet.
    const bool approved = i % 3 != 0;
    // The first data row reads Berth1, 2023-03-01, FALSE, 10 and the first paragraph. The day is
    // padded to two digits, as an ISO date needs, and the berth is written without a space, so it
    // counts as a single word.
    rows += fmt::format(
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Berth{0}</text:p></table:table-cell>"
        "<table:table-cell table:style-name=\"iso\" office:value-type=\"date\" office:date-value=\"2023-03-{1:02}\">"
        "<text:p>2023-03-{1:02}</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"{2}\"><text:p>{3}</text:p>"
        "</table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"{4}\"><text:p>{4}</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>{5}</text:p></table:table-cell></table:table-row>",
        i + 1, day, approved ? "true" : "false", approved ? "TRUE" : "FALSE", 10 + i, escaped(prose[i]));
  }
  // The cell style named by the date cells points to a date format of year, month and day with
  // dashes. It keeps the dates shown in that form instead of one chosen by locale.
  return document_open("application/vnd.oasis.opendocument.spreadsheet") +
         "<office:automatic-styles>"
         "<number:date-style style:name=\"isodate\"><number:year number:style=\"long\"/><number:text>-</number:text>"
         "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
         "</number:date-style>"
         "<style:style style:name=\"iso\" style:family=\"table-cell\" style:data-style-name=\"isodate\"/>"
         "</office:automatic-styles>"
         "<office:body><office:spreadsheet><table:table table:name=\"Inspections\">"
         "<table:table-column table:number-columns-repeated=\"5\"/>" +
         rows + "</table:table></office:spreadsheet></office:body></office:document>";
}

// Chapter 1 holds paragraphs 0 to 23 and chapter 2 holds 24 to 47. The halves cover all the prose
// because the count is even.
std::vector<std::string> rich_chapters() {
  const std::vector<std::string> prose = rich_prose();
  std::vector<std::string> chapters;
  const std::size_t half = prose.size() / 2;
  for (std::size_t c = 0; c < 2; ++c) {
    std::string body = fmt::format("<h1>Chapter {}</h1>", c + 1);
    for (std::size_t i = c * half; i < (c + 1) * half; ++i) body += "<p>" + escaped(prose[i]) + "</p>";
    // Each chapter is a complete XHTML document. Its title element is text too, so the word
    // "Chapter" there is also picked up by a tool that reads all elements.
    chapters.push_back("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                       "<head><title>Chapter</title></head><body>" +
                       body + "</body></html>");
  }
  return chapters;
}

}  // namespace tarvo::extract::testing
