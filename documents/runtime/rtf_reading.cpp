// One pass over the bytes, a group a stack entry: a group takes its
// parent's destination unless a destination word names its own, so text in
// groups nested inside a field's instruction is still instruction, and a
// table's or a picture's groups are never shown. Past the nesting bound the
// groups are only counted, to name how deep the text goes. Text bytes,
// written plain or as "\'hh", are read in the code page in force where
// they stand, as LibreOffice reads them: the document's until a font with
// a code page of its own is chosen ("\fN"), the default font's after
// "\plain", each group's choice undone when it closes.

#include "documents/runtime/rtf_reading.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/runtime/rtf_code_pages.hpp"
#include "documents/runtime/soffice_input_gate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

namespace tarvo::documents {
namespace {

enum class Destination { kBody, kHidden, kInstruction, kObjectClass, kObjectData, kTemplate };

// The destinations a reader does not see as body text, named without "\*".
constexpr std::array<std::string_view, 27> kHiddenDestinations = {
    "fonttbl", "colortbl",  "stylesheet", "info",    "pict",    "listtable", "listoverridetable",
    "revtbl",  "filetbl",   "header",     "headerl", "headerr", "headerf",   "footer",
    "footerl", "footerr",   "footerf",    "footnote", "annotation", "atnid",  "atnauthor",
    "xe",      "tc",        "txe",        "rxe",     "pntext",  "pntxtb"};

// Destinations LibreOffice skips after "\\*". Inside an instruction a
// "\\*" before a word it knows (a font, a formatting word) is passed over
// and the text after it is still instruction, while one before a word it
// does not know hides its group.
constexpr std::array<std::string_view, 10> kStarredDestinations = {
    "bkmkstart", "bkmkend", "fldtype", "datafield", "formfield", "generator", "themedata", "datastore",
    "latentstyles", "xmlnstbl"};

// The field instructions that load a picture or text by address.
constexpr std::array<std::string_view, 6> kLoadingFields = {"INCLUDEPICTURE", "INCLUDETEXT", "IMPORT",
                                                            "LINK",           "DDE",         "DDEAUTO"};

// The fonts a document may declare: word processors write a few hundred.
constexpr std::size_t kMaxRtfFonts = 65'536;
// The characters of all its field instructions together: a reference
// manager's citations run to a few megabytes.
constexpr std::size_t kMaxInstructionCharacters = std::size_t{16} << 20;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Group {
  Destination destination = Destination::kBody;
  bool star = false;           // "\*" seen: the next word names a destination
  int unicode_skip = 1;        // "\ucN": characters after "\uN" that stand in for it
  int code_page = -1;          // its font's, or the document's when -1
  bool font_table = false;     // inside "\fonttbl": "\fN" declares a font
  bool starred = false;        // inside an instruction, after a "\*" it passed over
  std::size_t field = SIZE_MAX;   // the instruction this group's text goes to
  std::size_t object = SIZE_MAX;  // the object group this group lies in
  std::size_t data_start = 0;     // where an object's data begins
};

// A character of an instruction and the bytes that wrote it.
// Twelve bytes a character, so that the instructions' characters, bound
// together, stay a small multiple of the text.
struct Written {
  char32_t character;
  std::uint32_t start;
  std::uint8_t length;
  bool starred;  // written in a group "\\*" opened inside the instruction
};

struct Instruction {
  std::vector<Written> characters;
};

struct Object {
  std::string class_name;
  // Its link words ("\objlink", "\objautlink") and its data's bytes.
  std::vector<std::pair<std::size_t, std::size_t>> links;
  std::vector<std::pair<std::size_t, std::size_t>> data;
};

// The reading: what a caller sees of each kind of token.
class RtfWalk {
 public:
  explicit RtfWalk(std::string_view text) : text_(text) {}

  void run();

  std::string shown;
  std::vector<Instruction> instructions;
  std::vector<Object> objects;
  std::vector<std::pair<std::size_t, std::size_t>> templates;  // the word's bytes
  std::size_t deepest = 0;
  bool too_many_fonts = false;
  bool instructions_too_long = false;

 private:
  Group& top() { return stack_.back(); }
  int code_page() { return top().code_page >= 0 ? top().code_page : document_page_; }
  int font_page(long font) const;
  bool take_skip();
  void text_byte(unsigned char byte, std::size_t start, std::size_t end);
  void flush();
  void font_word(std::string_view word, std::optional<long> parameter);
  void character(char32_t c, std::size_t start, std::size_t end);
  void control_word(std::string_view word, std::optional<long> parameter, std::size_t start, std::size_t end);
  void open_group();
  void close_group(std::size_t at);

  std::string_view text_;
  std::vector<Group> stack_ = {Group{}};
  std::size_t depth_ = 0;
  int pending_skip_ = 0;
  long high_surrogate_ = 0;
  std::size_t instruction_characters_ = 0;
  RtfCodePages pages_;
  int document_page_ = kRtfDefaultCodePage;
  std::optional<long> default_font_;
  std::map<long, int> fonts_;
  long font_entry_ = 0;
  // a double-byte character's lead byte waiting for its trail, and where
  // it was written
  std::optional<unsigned char> lead_;
  std::size_t lead_start_ = 0;
};

int RtfWalk::font_page(long font) const {
  const auto found = fonts_.find(font);
  return found == fonts_.end() ? -1 : found->second;
}

bool RtfWalk::take_skip() {
  if (pending_skip_ == 0) return false;
  --pending_skip_;
  return true;
}

// Every byte of text counts once for "\uN"'s skip, whichever character it
// is part of, and meets the bytes before it in the code page in force.
void RtfWalk::text_byte(unsigned char byte, std::size_t start, std::size_t end) {
  if (take_skip()) return;
  const int page = code_page();
  if (lead_) {
    const unsigned char lead = *std::exchange(lead_, std::nullopt);
    character(pages_.pair(page, lead, byte), lead_start_, end);
    return;
  }
  char32_t read = 0;
  switch (pages_.first(page, byte, read)) {
    case RtfByte::kCharacter:
      character(read, start, end);
      break;
    case RtfByte::kLead:
      lead_ = byte;
      lead_start_ = start;
      break;
    case RtfByte::kInvalid:
      character(0xFFFD, start, end);
      break;
  }
}

// Anything but text ends a run of bytes: a lead byte left waiting is none.
void RtfWalk::flush() {
  if (!lead_) return;
  lead_.reset();
  character(0xFFFD, lead_start_, lead_start_ + 1);
}

// The font table's words: which font an entry declares and its code page.
void RtfWalk::font_word(std::string_view word, std::optional<long> parameter) {
  if (!parameter) return;
  if (word == "f") {
    font_entry_ = *parameter;
    return;
  }
  std::optional<int> page;
  if (word == "fcharset") page = rtf_charset_code_page(*parameter);
  if (word == "cpg" && *parameter > 0 && *parameter < 65'536) page = static_cast<int>(*parameter);
  if (!page) return;
  if (fonts_.size() >= kMaxRtfFonts && !fonts_.contains(font_entry_)) {
    too_many_fonts = true;
    return;
  }
  fonts_[font_entry_] = *page;
}

void RtfWalk::character(char32_t c, std::size_t start, std::size_t end) {
  if (depth_ > kMaxRtfNesting) return;
  Group& group = top();
  switch (group.destination) {
    case Destination::kBody:
      common::append_utf8(shown, c);
      break;
    case Destination::kInstruction:
      if (group.field >= instructions.size()) break;
      if (++instruction_characters_ > kMaxInstructionCharacters || end > UINT32_MAX) {
        instructions_too_long = true;
        break;
      }
      instructions[group.field].characters.push_back(
          {c, static_cast<std::uint32_t>(start), static_cast<std::uint8_t>(std::min<std::size_t>(end - start, 255)),
           group.starred});
      break;
    case Destination::kObjectClass:
      if (group.object < objects.size() && c < 0x80) objects[group.object].class_name += static_cast<char>(c);
      break;
    default:
      break;
  }
}

void RtfWalk::control_word(std::string_view word, std::optional<long> parameter, std::size_t start, std::size_t end) {
  flush();
  if (depth_ > kMaxRtfNesting) return;
  Group& group = top();
  const bool star = group.star;
  group.star = false;
  if (group.font_table) font_word(word, parameter);
  if (word == "u" && parameter) {
    const long value = *parameter < 0 ? *parameter + 65536 : *parameter;
    const long high = std::exchange(high_surrogate_, 0);
    if (value >= 0xD800 && value < 0xDC00) {
      // a character past the first plane, written as two escapes
      high_surrogate_ = value;
    } else if (value >= 0xDC00 && value < 0xE000) {
      character(high != 0 ? static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (value - 0xDC00)) : 0xFFFD,
                start, end);
    } else {
      character(value > 0 && value <= 0x10FFFF ? static_cast<char32_t>(value) : 0xFFFD, start, end);
    }
    pending_skip_ = group.unicode_skip;
    return;
  }
  pending_skip_ = 0;
  if (word == "uc" && parameter) {
    group.unicode_skip = static_cast<int>(std::clamp(*parameter, 0L, 8L));
    return;
  }
  // the document's code page, a font's and the default font's
  if (word == "ansicpg" && parameter && *parameter > 0 && *parameter < 65'536) {
    document_page_ = static_cast<int>(*parameter);
  } else if (word == "ansi" || word == "mac" || word == "pc" || word == "pca") {
    document_page_ = word == "ansi" ? 1252 : word == "mac" ? 10000 : word == "pc" ? 437 : 850;
  } else if (word == "deff" && parameter) {
    default_font_ = *parameter;
  } else if (word == "fonttbl") {
    group.font_table = true;
  } else if (word == "f" && parameter && !group.font_table) {
    group.code_page = font_page(*parameter);
  } else if (word == "plain") {
    group.code_page = default_font_ ? font_page(*default_font_) : -1;
  }
  if (word == "fldinst") {
    group.destination = Destination::kInstruction;
    group.field = instructions.size();
    instructions.emplace_back();
    return;
  }
  if (word == "object") {
    group.object = objects.size();
    objects.emplace_back();
    return;
  }
  if ((word == "objlink" || word == "objautlink") && group.object < objects.size()) {
    objects[group.object].links.emplace_back(start, end);
    return;
  }
  if (word == "objclass" && star) {
    group.destination = Destination::kObjectClass;
    return;
  }
  if (word == "objdata" && star) {
    group.destination = Destination::kObjectData;
    group.data_start = end;
    return;
  }
  if (word == "template" && star) {
    group.destination = Destination::kTemplate;
    templates.emplace_back(start, end);
    return;
  }
  if (word == "fldrslt" || word == "result") {
    group.destination = Destination::kBody;
    return;
  }
  // a destination of its own, inside an instruction too: its text is none
  // of the instruction's
  const auto listed = [&](const auto& words) { return std::find(words.begin(), words.end(), word) != words.end(); };
  // "\\*\\ud", a Unicode text beside its ANSI one, LibreOffice shows too
  if (listed(kHiddenDestinations) ||
      (star && word != "ud" && (group.destination != Destination::kInstruction || listed(kStarredDestinations)))) {
    group.destination = Destination::kHidden;
    return;
  }
  // whether LibreOffice passes over this "\\*" depends on whether it knows
  // the word: the instruction is judged both with and without what follows
  if (star) group.starred = true;
  if (group.destination != Destination::kBody) return;
  if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row") {
    shown += '\n';
  } else if (word == "tab" || word == "cell") {
    shown += '\t';
  }
}

void RtfWalk::open_group() {
  flush();
  deepest = std::max(deepest, ++depth_);
  if (depth_ > kMaxRtfNesting) return;
  Group child = top();
  child.star = false;
  stack_.push_back(child);
}

void RtfWalk::close_group(std::size_t at) {
  flush();
  if (depth_ == 0) return;
  if (depth_-- > kMaxRtfNesting) return;
  const Group closed = top();
  stack_.pop_back();
  if (closed.destination == Destination::kObjectData && closed.object < objects.size() &&
      top().destination != Destination::kObjectData) {
    objects[closed.object].data.emplace_back(closed.data_start, at);
  }
}

void RtfWalk::run() {
  const std::size_t size = text_.size();
  for (std::size_t at = 0; at < size;) {
    const char c = text_[at];
    if (c == '{') {
      open_group();
      ++at;
    } else if (c == '}') {
      close_group(at);
      ++at;
    } else if (c == '\r' || c == '\n') {
      ++at;
    } else if (c != '\\') {
      const auto byte = static_cast<unsigned char>(c);
      if (!lead_ && rtf_takes_raw_trail(code_page(), byte) && at + 1 < size) {
        // its trail byte is text whatever it is, a brace or backslash too
        text_byte(byte, at, at + 1);
        text_byte(static_cast<unsigned char>(text_[at + 1]), at + 1, at + 2);
        at += 2;
        continue;
      }
      text_byte(byte, at, at + 1);
      ++at;
    } else if (at + 1 >= size) {
      ++at;
    } else if (is_letter(text_[at + 1])) {
      const std::size_t start = at;
      std::size_t name_end = at + 1;
      while (name_end < size && is_letter(text_[name_end])) ++name_end;
      std::size_t number_end = name_end;
      if (number_end < size && text_[number_end] == '-') ++number_end;
      while (number_end < size && is_digit(text_[number_end]) && number_end - name_end < 11) ++number_end;
      std::optional<long> parameter;
      long value = 0;
      if (std::from_chars(text_.data() + name_end, text_.data() + number_end, value).ec == std::errc{}) {
        parameter = value;
      } else {
        number_end = name_end;
      }
      const std::string_view word = text_.substr(at + 1, name_end - at - 1);
      at = number_end;
      if (at < size && text_[at] == ' ') ++at;
      if (word == "bin" && parameter && *parameter > 0) {
        // binary data, which may hold braces and backslashes of its own
        flush();
        at += std::min<std::size_t>(static_cast<std::size_t>(*parameter), size - at);
        continue;
      }
      control_word(word, parameter, start, name_end);
    } else if (text_[at + 1] == '\'' && at + 3 < size && hex_value(text_[at + 2]) >= 0 &&
               hex_value(text_[at + 3]) >= 0) {
      const auto byte = static_cast<unsigned char>(hex_value(text_[at + 2]) * 16 + hex_value(text_[at + 3]));
      text_byte(byte, at, at + 4);
      at += 4;
    } else {
      const char symbol = text_[at + 1];
      flush();
      if (symbol != '*' && take_skip()) {
        at += 2;
        continue;
      }
      if (symbol == '*') {
        if (depth_ <= kMaxRtfNesting) top().star = true;
      } else if (symbol == '\\' || symbol == '{' || symbol == '}') {
        character(char32_t(symbol), at, at + 2);
      } else if (symbol == '~') {
        character(U' ', at, at + 2);
      } else if (symbol == '_') {
        character(U'-', at, at + 2);
      }
      at += 2;
    }
  }
  flush();
}

// The instruction's keyword and where it was written, and the rest.
struct Parsed {
  std::string keyword;
  std::string argument;
};

Parsed parse_instruction(const Instruction& instruction, bool with_starred) {
  Parsed parsed;
  const auto& chars = instruction.characters;
  const auto letter = [&](std::size_t i) {
    return chars[i].character < 0x80 && is_letter(static_cast<char>(chars[i].character));
  };
  const auto read = [&](std::size_t i) { return with_starred || !chars[i].starred; };
  std::size_t i = 0;
  // LibreOffice finds the field's name past whatever precedes it (spaces,
  // a stray character a code page made of a lead byte)
  while (i < chars.size() && (!read(i) || !letter(i))) ++i;
  for (; i < chars.size() && (!read(i) || letter(i)); ++i) {
    if (read(i)) parsed.keyword += static_cast<char>(chars[i].character);
  }
  std::string rest;
  for (; i < chars.size(); ++i) {
    if (read(i)) common::append_utf8(rest, chars[i].character);
  }
  // the first argument, quoted or not, with its doubled backslashes
  std::string_view view = common::trim_white_space_view(rest);
  if (view.starts_with('"')) {
    const std::size_t close = view.find('"', 1);
    view = view.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    view = view.substr(0, view.find_first_of(" \t"));
  }
  for (std::size_t at = 0; at < view.size(); ++at) {
    parsed.argument += view[at];
    if (view[at] == '\\' && at + 1 < view.size() && view[at + 1] == '\\') ++at;
  }
  return parsed;
}

bool loads_from_outside(const Parsed& parsed) {
  const bool loads = std::any_of(kLoadingFields.begin(), kLoadingFields.end(),
                                 [&](std::string_view known) { return common::ascii_iequals(known, parsed.keyword); });
  // a linked application's file is always outside; a picture or text
  // named by a path inside the document's folder finds nothing there
  const bool linked = common::ascii_iequals(parsed.keyword, "LINK") || common::ascii_iequals(parsed.keyword, "DDE") ||
                      common::ascii_iequals(parsed.keyword, "DDEAUTO");
  return loads && (linked || leads_outside(parsed.argument));
}

void overwrite(std::string& text, std::size_t start, std::size_t end, char with) {
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(start), text.begin() + static_cast<std::ptrdiff_t>(end), with);
}

std::string shown_address(std::string_view address) {
  return std::string(common::scalar_prefix(common::lossy_utf8(common::trim_white_space_view(address)), 200));
}

// One reading of the text with what it loads made inert.
tl::expected<GatedRtf, std::string> gate_rtf_once(std::string text) {
  RtfWalk walk(text);
  walk.run();
  if (walk.deepest > kMaxRtfNesting) {
    return tl::unexpected(fmt::format("it nests groups {} deep, past {}, the deepest a document is opened with",
                                      walk.deepest, kMaxRtfNesting));
  }
  if (walk.instructions_too_long) {
    return tl::unexpected(fmt::format("its field instructions hold more than {} characters, past what a document "
                                      "is opened with",
                                      kMaxInstructionCharacters));
  }
  if (walk.too_many_fonts) {
    return tl::unexpected(fmt::format("it declares more than {} fonts, past what a document is opened with",
                                      kMaxRtfFonts));
  }
  GatedRtf gated;
  for (const Instruction& instruction : walk.instructions) {
    std::optional<Parsed> loading;
    for (const bool with_starred : {true, false}) {
      Parsed parsed = parse_instruction(instruction, with_starred);
      if (loads_from_outside(parsed)) {
        loading = std::move(parsed);
        break;
      }
    }
    if (!loading) continue;
    gated.left_out.push_back(common::ascii_lower(loading->keyword) + " " + shown_address(loading->argument));
    // the instruction becomes one LibreOffice does not know, its address
    // gone with it, since LibreOffice writes the instruction on into what it
    // saves
    for (const Written& written : instruction.characters) {
      overwrite(text, written.start, written.start + written.length, 'X');
    }
  }
  for (const Object& object : walk.objects) {
    if (object.links.empty()) continue;
    gated.left_out.push_back("linked object " + shown_address(object.class_name));
    // "\objlink" becomes a word LibreOffice does not know, its data blanks
    for (const auto& [start, end] : object.links) overwrite(text, start + 1, end, 'x');
    for (const auto& [start, end] : object.data) overwrite(text, start, end, ' ');
  }
  for (const auto& [start, end] : walk.templates) {
    gated.left_out.emplace_back("template");
    overwrite(text, start + 1, end, 'x');
  }
  gated.text = std::move(text);
  return gated;
}

}  // namespace

// An instruction made inert can leave fields nested in it to read as
// instructions of their own, so the text is read again until a reading
// takes nothing more out; a text that still loads something after a few
// readings, or that a reading no longer changes, is refused.
tl::expected<GatedRtf, std::string> gate_rtf(std::string text) {
  constexpr int kMaxReadings = 16;
  GatedRtf gated{std::move(text), {}};
  for (int reading = 0; reading < kMaxReadings; ++reading) {
    auto once = gate_rtf_once(gated.text);
    if (!once) return tl::unexpected(std::move(once).error());
    if (once->left_out.empty()) return gated;
    if (once->text == gated.text) break;
    gated.left_out.insert(gated.left_out.end(), std::make_move_iterator(once->left_out.begin()),
                          std::make_move_iterator(once->left_out.end()));
    gated.text = std::move(once->text);
  }
  return tl::unexpected(std::string(kRtfFieldsNotInert));
}

std::string rtf_shown_text(std::string_view text) {
  RtfWalk walk(text);
  walk.run();
  return std::move(walk.shown);
}

}  // namespace tarvo::documents
