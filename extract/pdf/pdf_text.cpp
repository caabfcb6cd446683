#include "extract/pdf/pdf_text.hpp"

#include "common/logging/logging.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/symbol_characters.hpp"
#include "common/text/unicode.hpp"
#include "extract/pdf/pdf_content.hpp"
#include "extract/pdf/pdf_page_tree.hpp"
#include "extract/pdf/pdf_reading_order.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <utility>

namespace tarvo::extract {
namespace {

constexpr std::size_t kMaxPdfText = 0x20000;
constexpr std::size_t kRawChunkBytes = 65536;
constexpr std::size_t kRawBufferBytes = std::size_t{4} << 20;
constexpr std::size_t kMinRawRun = 4;
// A page tree deeper than this is damaged; its upper resources are not read.
constexpr std::size_t kMaxPageTreeDepth = 256;
constexpr char32_t kReplacement = 0xFFFD;
// Graphics states saved deeper than this are not kept; hostile content of
// millions of "q" costs no more.
constexpr std::size_t kMaxSavedStates = 256;

// Every handle to one object, direct or indirect, shares the reader's object
// behind it; its address stays put while the document lives.
const void* identity_of(QPDFObjectHandle& object) { return object.getObjectPtr(); }

// Resource name to font dictionary: the page's own fonts, then those of its
// ancestors in the page tree under names the page does not define.
std::map<std::string, QPDFObjectHandle> page_fonts(QPDFObjectHandle page) {
  std::map<std::string, QPDFObjectHandle> fonts;
  std::set<QPDFObjGen> seen;
  QPDFObjectHandle node = page;
  for (std::size_t depth = 0; depth < kMaxPageTreeDepth && node.isDictionary(); ++depth) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    QPDFObjectHandle resources = node.getKey("/Resources");
    QPDFObjectHandle font_dictionary = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle();
    if (font_dictionary.isDictionary()) {
      for (const std::string& name : font_dictionary.getKeys()) {
        QPDFObjectHandle font = font_dictionary.getKey(name);
        if (font.isDictionary()) fonts.emplace(name, font);
      }
    }
    node = node.getKey("/Parent");
  }
  return fonts;
}

std::optional<float> number_of(QPDFObjectHandle& object) {
  if (object.isInteger()) return static_cast<float>(object.getIntValue());
  if (object.isReal()) return static_cast<float>(object.getNumericValue());
  return std::nullopt;
}

void break_line(std::string& text) {
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
}

std::uint64_t count_replacements(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (common::next_scalar(text, i) == kReplacement) ++count;
  }
  return count;
}

bool only_blank_or_replacement(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = common::next_scalar(text, i);
    if (c != kReplacement && !common::is_white_space(c)) return false;
  }
  return true;
}

void show_operands(std::string& text, const FontDecoder* decoder, const std::vector<QPDFObjectHandle>& operands,
                   std::uint64_t& replacement_characters, std::size_t depth) {
  for (QPDFObjectHandle operand : operands) {
    if (operand.isInteger()) {
      if (operand.getIntValue() < -100) text.push_back(' ');
    } else if (operand.isReal()) {
      if (static_cast<float>(operand.getNumericValue()) < -100.0F) text.push_back(' ');
    } else if (operand.isString()) {
      const std::string decoded = decode_text_string(decoder, operand.getStringValue());
      replacement_characters += count_replacements(decoded);
      text += decoded;
    } else if (operand.isArray() && depth < kMaxOperandArrayDepth) {
      show_operands(text, decoder, operand.getArrayAsVector(), replacement_characters, depth + 1);
      text.push_back(' ');
    }
  }
}

bool ends_with_white_space(std::string_view text) {
  return !text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t');
}

std::optional<TextPosition::Matrix> matrix_of(std::vector<QPDFObjectHandle>& operands) {
  if (operands.size() < 6) return std::nullopt;
  TextPosition::Matrix matrix{};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::optional<float> value = number_of(operands[i]);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    matrix[i] = *value;
  }
  return matrix;
}

// The operators of one page's content, applied as the reader hands them
// over; everything that is not a text operator is passed by.
//
// Where the glyph widths of the fonts are known, the text position is
// followed, and a move parts the text by how far it goes: a line break only
// for more than half the font size across the line (a raised or lowered
// letter stays in its word), a space only for a gap along it that no glyph
// fills. Where they are not, every vertical "Td" and every "ET" breaks the
// line and a string array ends with a space.
class PageTextBuilder {
 public:
  PageTextBuilder(std::map<std::string, PageFont> fonts, std::uint64_t& replacement_characters,
                  std::uint64_t& content_objects)
      : fonts_(std::move(fonts)), replacement_characters_(replacement_characters), content_objects_(content_objects) {}

  // Operands wait for their operator, in the page's next stream as well;
  // false once the document's budget of content objects is spent.
  bool take(QPDFObjectHandle object) {
    if (!object.isOperator()) {
      operands_.push_back(std::move(object));
    } else {
      run(object.getOperatorValue());
      operands_.clear();
    }
    return ++content_objects_ < kMaxPdfContentObjects;
  }

  std::string take_text() {
    finish_line();
    return std::move(text_);
  }

 private:
  void run(const std::string& op) {
    if (op == "Tf") {
      select_font();
    } else if (op == "Tj" || op == "TJ") {
      show(operands_);
    } else if (op == "'") {
      next_line();
      show(operands_);
    } else if (op == "\"") {
      if (operands_.size() > 2) {
        word_spacing_ = number_of(operands_[0]).value_or(word_spacing_);
        character_spacing_ = number_of(operands_[1]).value_or(character_spacing_);
      }
      next_line();
      if (operands_.size() > 2) show({operands_.begin() + 2, operands_.end()});
    } else if (op == "T*") {
      position_.move_line(0, -leading_);
      end_line();
    } else if (op == "ET") {
      // Where the position is followed, the next text object's place says
      // whether a line or a word ends here: a glyph set in a text object of
      // its own stays in its word.
      if (!position_.has_end()) end_line();
    } else if (op == "Td" || op == "TD") {
      move_line(op == "TD");
    } else if (op == "Tm") {
      if (const auto matrix = matrix_of(operands_)) {
        position_.set_matrix(*matrix);
        moved_ = position_.has_end();
      }
    } else if (op == "BT") {
      position_.begin_text();
      moved_ = position_.has_end();
    } else if (op == "cm") {
      if (const auto matrix = matrix_of(operands_)) {
        position_.concat(*matrix);
        moved_ = position_.has_end();
      }
    } else if (op == "q") {
      save_state();
    } else if (op == "Q") {
      restore_state();
    } else {
      set_text_state(op);
    }
  }

  // The graphics state that q saves: the placement on the page and the text
  // state, which a glyph drawn inside q ... Q does not leave behind.
  struct SavedState {
    TextPosition::Matrix transformation;
    PageFont font;
    float font_size;
    float character_spacing;
    float word_spacing;
    float horizontal_scale;
    float leading;
  };

  void save_state() {
    if (saved_.size() >= kMaxSavedStates) {
      ++unsaved_;
      return;
    }
    saved_.push_back({.transformation = position_.transformation(),
                      .font = current_font_,
                      .font_size = font_size_,
                      .character_spacing = character_spacing_,
                      .word_spacing = word_spacing_,
                      .horizontal_scale = horizontal_scale_,
                      .leading = leading_});
  }

  void restore_state() {
    if (unsaved_ > 0) {
      --unsaved_;
      return;
    }
    if (saved_.empty()) return;
    const SavedState& state = saved_.back();
    position_.set_transformation(state.transformation);
    current_font_ = state.font;
    font_size_ = state.font_size;
    character_spacing_ = state.character_spacing;
    word_spacing_ = state.word_spacing;
    horizontal_scale_ = state.horizontal_scale;
    leading_ = state.leading;
    saved_.pop_back();
  }

  void set_text_state(const std::string& op) {
    if (operands_.empty()) return;
    const std::optional<float> value = number_of(operands_.front());
    if (!value || !std::isfinite(*value)) return;
    if (op == "Tc") character_spacing_ = *value;
    if (op == "Tw") word_spacing_ = *value;
    if (op == "Tz") horizontal_scale_ = *value / 100.0F;
    if (op == "TL") leading_ = *value;
  }

  void move_line(bool sets_leading) {
    if (operands_.size() < 2) return;
    const std::optional<float> horizontal = number_of(operands_[0]);
    const std::optional<float> vertical = number_of(operands_[1]);
    if (!vertical) return;
    if (horizontal && std::isfinite(*horizontal) && std::isfinite(*vertical)) {
      position_.move_line(*horizontal, *vertical);
      if (sets_leading) leading_ = -*vertical;
      if (position_.has_end()) {
        moved_ = true;
        return;
      }
    }
    if (!(*vertical == 0.0F)) end_line();
  }

  void next_line() {
    position_.move_line(0, -leading_);
    end_line();
  }

  void select_font() {
    current_font_ = PageFont{};
    if (operands_.size() > 1) font_size_ = number_of(operands_[1]).value_or(0);
    if (operands_.empty() || !operands_.front().isName()) return;
    if (auto found = fonts_.find(operands_.front().getName()); found != fonts_.end()) current_font_ = found->second;
  }

  bool tracked() const {
    return current_font_.widths != nullptr && current_font_.widths->known() && std::isfinite(font_size_) &&
           font_size_ != 0.0F;
  }

  // Parts the text from what came before by how far the position moved and
  // where the next string, of `advance`, will reach.
  void place(float advance) {
    if (!moved_) return;
    moved_ = false;
    switch (position_.join(advance)) {
      case TextJoin::LineBreak:
        end_line();
        break;
      case TextJoin::Space:
        if (!text_.empty() && !ends_with_white_space(text_)) text_.push_back(' ');
        break;
      case TextJoin::None:
        break;
    }
  }

  // A line whose strings were all placed is read in the order they stand
  // when it holds right-to-left letters.
  void finish_line() {
    if (line_placed_) put_line_in_reading_order(text_, line_start_, line_strings_);
    line_strings_.clear();
    line_placed_ = true;
  }

  void end_line() {
    finish_line();
    break_line(text_);
    line_start_ = text_.size();
  }

  void show(const std::vector<QPDFObjectHandle>& operands) {
    if (!tracked()) {
      line_placed_ = false;
      place(0);
      show_text_operands(text_, current_font_.decoder, operands, replacement_characters_);
      position_.forget_end();
      return;
    }
    // Only a move since the last string needs to know where this one reaches.
    place(moved_ ? first_string_advance(operands, 0).value_or(0) : 0);
    show_tracked(operands, 0);
    position_.mark_end(std::fabs(font_size_));
  }

  std::optional<float> first_string_advance(const std::vector<QPDFObjectHandle>& operands, std::size_t depth) const {
    for (QPDFObjectHandle operand : operands) {
      if (operand.isString()) return string_advance(operand.getStringValue());
      if (operand.isArray() && depth < kMaxOperandArrayDepth) {
        if (auto advance = first_string_advance(operand.getArrayAsVector(), depth + 1)) return advance;
      }
    }
    return std::nullopt;
  }

  void show_tracked(const std::vector<QPDFObjectHandle>& operands, std::size_t depth) {
    for (QPDFObjectHandle operand : operands) {
      if (operand.isInteger() || operand.isReal()) {
        const float kerning = *number_of(operand);
        if (kerning < -100.0F) text_.push_back(' ');
        if (std::isfinite(kerning)) position_.advance(-kerning / 1000.0F * font_size_ * horizontal_scale_);
      } else if (operand.isString()) {
        const std::string bytes = operand.getStringValue();
        std::string decoded = decode_text_string(current_font_.decoder, bytes);
        replacement_characters_ += count_replacements(decoded);
        // The same glyphs drawn again where they were drawn (bold as a
        // typewriter strikes it) read once.
        const bool overprint = position_.overprints_last_start(std::fabs(font_size_)) && decoded == last_shown_;
        PlacedString placed{.start = position_.along_page(),
                            .begin = text_.size(),
                            .word_gap = kWordGapEms * position_.em_on_page(std::fabs(font_size_))};
        if (!overprint) text_ += decoded;
        last_shown_ = std::move(decoded);
        position_.advance(string_advance(bytes));
        if (!overprint && text_.size() > placed.begin) {
          placed.end = position_.along_page();
          placed.finish = text_.size();
          line_strings_.push_back(placed);
        }
      } else if (operand.isArray() && depth < kMaxOperandArrayDepth) {
        show_tracked(operand.getArrayAsVector(), depth + 1);
      }
    }
  }

  float string_advance(std::string_view bytes) const {
    const GlyphWidths& widths = *current_font_.widths;
    const std::size_t step = widths.code_bytes();
    float advance = 0;
    for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
      std::uint32_t code = 0;
      for (std::size_t j = 0; j < step; ++j) code = (code << 8) | static_cast<unsigned char>(bytes[i + j]);
      advance += widths.width(code) / 1000.0F * font_size_ + character_spacing_;
      if (step == 1 && code == ' ') advance += word_spacing_;
    }
    return advance * horizontal_scale_;
  }

  std::map<std::string, PageFont> fonts_;
  std::uint64_t& replacement_characters_;
  std::uint64_t& content_objects_;
  std::vector<QPDFObjectHandle> operands_;
  PageFont current_font_;
  float font_size_ = 0;
  float character_spacing_ = 0;
  float word_spacing_ = 0;
  float horizontal_scale_ = 1;
  float leading_ = 0;
  TextPosition position_;
  // The position moved since the last string shown.
  bool moved_ = false;
  // The text of the last string shown where the position is followed.
  std::string last_shown_;
  std::vector<SavedState> saved_;
  // The strings of the line being read, where each stands, and whether
  // every string of it was placed; where in the text the line begins.
  std::vector<PlacedString> line_strings_;
  bool line_placed_ = true;
  std::size_t line_start_ = 0;
  // The q operators past kMaxSavedStates, whose Q restore nothing.
  std::size_t unsaved_ = 0;
  std::string text_;
};

// The streams the page's /Contents names, in order.
std::vector<QPDFObjectHandle> content_parts(QPDFObjectHandle page) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  std::vector<QPDFObjectHandle> parts;
  if (contents.isArray()) {
    parts = contents.getArrayAsVector();
  } else if (!contents.isNull()) {
    parts.push_back(contents);
  }
  return parts;
}

// Whether reading the page's content would hand its builder anything, or
// fail: a page whose streams were all read before, by it or by another
// page, shows nothing more.
bool has_content_to_read(const std::vector<QPDFObjectHandle>& parts, const PdfStreamReader& streams) {
  return std::any_of(parts.begin(), parts.end(), [&](QPDFObjectHandle part) {
    return !part.isStream() || !streams.read_before(part);
  });
}

// The page's content streams not read before, in order, handed to the
// page's text builder.
tl::expected<void, PdfError> read_content(std::vector<QPDFObjectHandle>& parts, PdfStreamReader& streams, QPDF& reader,
                                          PageTextBuilder& builder) {
  for (QPDFObjectHandle& part : parts) {
    if (!part.isStream()) return tl::unexpected(PdfError{"page content is not a stream"});
    if (!streams.first_reading(part)) continue;
    // One stream decoded at a time, and read where it was decoded: a page
    // costs its largest stream, not all its streams joined.
    auto decoded = streams.decode(part, kMaxPdfContentStreamBytes);
    if (!decoded) return tl::unexpected(PdfError{"page content could not be decoded"});
    if (!read_content_objects(decoded->bytes, reader,
                              [&](QPDFObjectHandle object) { return builder.take(std::move(object)); })) {
      break;
    }
  }
  return {};
}

ExtractionError io_error(const common::FileReadError& error) { return ExtractionError::io(error.message); }

// The printable runs of a file the reader could not load.
tl::expected<std::string, ExtractionError> raw_pdf_text(const std::filesystem::path& path) {
  auto file = common::OpenRegularFile::open_no_follow(path);
  if (!file) return tl::unexpected(io_error(file.error()));
  std::string bytes;
  while (bytes.size() <= kRawBufferBytes) {
    auto chunk = file->read_up_to(kRawChunkBytes);
    if (!chunk) return tl::unexpected(io_error(chunk.error()));
    if (chunk->empty()) break;
    bytes += *chunk;
  }
  std::string text;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\n' || (byte >= 0x20 && byte <= 0x7E)) continue;
    if (i - run_start >= kMinRawRun) {
      text.append(bytes, run_start, i - run_start);
      text.push_back(' ');
    }
    run_start = i + 1;
  }
  if (bytes.size() - run_start >= kMinRawRun) text.append(bytes, run_start, bytes.size() - run_start);
  return text;
}

bool is_encrypted(QPDF& reader) {
  QPDFObjectHandle encrypt = reader.getTrailer().getKey("/Encrypt");
  return encrypt.isIndirect() && encrypt.isDictionary();
}

}  // namespace

void show_text_operands(std::string& text, const FontDecoder* decoder, const std::vector<QPDFObjectHandle>& operands,
                        std::uint64_t& replacement_characters) {
  show_operands(text, decoder, operands, replacement_characters, 0);
}

tl::expected<PdfDocument, PdfError> load_pdf_document(const std::filesystem::path& path) {
  auto file = common::OpenRegularFile::open_no_follow(path);
  if (!file) return tl::unexpected(PdfError{file.error().message});
  if (file->size() > kMaxLoadedPdfBytes) return tl::unexpected(PdfError{"PDF file exceeds the 100 MiB load limit"});
  // One byte more than the size tells a file that grew since the open.
  auto bytes = file->read_up_to(static_cast<std::size_t>(file->size()) + 1);
  if (!bytes) return tl::unexpected(PdfError{bytes.error().message});
  if (bytes->size() > kMaxLoadedPdfBytes) return tl::unexpected(PdfError{"PDF file exceeds the 100 MiB load limit"});

  PdfDocument document;
  document.memory_ = std::make_unique<PdfMemory>();
  document.bytes_ = std::make_unique<std::string>(std::move(*bytes));
  try {
    document.reader_ = std::make_unique<QPDF>();
    document.reader_->setSuppressWarnings(true);
    const std::string display = path.string();
    document.reader_->processMemoryFile(display.c_str(), document.bytes_->data(), document.bytes_->size());
  } catch (const std::exception& error) {
    return tl::unexpected(PdfError{error.what()});
  }
  auto pages = read_page_tree(*document.reader_, *document.memory_);
  if (!pages) return tl::unexpected(PdfError{std::move(pages.error()), true});
  document.pages_ = std::move(*pages);
  return document;
}

tl::expected<std::string, PdfError> PdfTextExtractor::page_text(std::uint32_t page_number) {
  const std::vector<QPDFObjectHandle>& pages = document_.pages();
  if (page_number == 0 || page_number > pages.size()) {
    ++failed_pages_;
    return tl::unexpected(PdfError{"page " + std::to_string(page_number) + " not found"});
  }
  auto text = read_page(pages[page_number - 1]);
  if (!text) ++failed_pages_;
  return text;
}

tl::expected<std::string, PdfError> PdfTextExtractor::read_page(QPDFObjectHandle page) {
  if (exhausted()) return tl::unexpected(PdfError{"the document's extraction budget is spent"});
  std::vector<QPDFObjectHandle> parts;
  std::map<std::string, PageFont> fonts;
  try {
    parts = content_parts(page);
    // A page with nothing left to show has its fonts left unread: a long
    // document whose pages all show one stream costs its page objects, not
    // a font set-up for each.
    if (!has_content_to_read(parts, streams_)) return std::string();
    for (auto& [name, font] : page_fonts(page)) {
      auto [entry, added] = decoders_.try_emplace(identity_of(font));
      if (added) {
        entry->second.decoder = build_font_decoder(font, streams_);
        entry->second.widths = GlyphWidths::of_font(font, entry->second.decoder);
        if (entry->second.decoder.uncertain) ++uncertain_fonts_;
      }
      fonts.emplace(name, PageFont{.decoder = &entry->second.decoder, .widths = &entry->second.widths});
    }
  } catch (const std::exception& error) {
    return tl::unexpected(PdfError{error.what()});
  }

  PageTextBuilder builder(std::move(fonts), replacement_characters_, content_objects_);
  try {
    auto read = read_content(parts, streams_, document_.reader(), builder);
    if (!read) return tl::unexpected(std::move(read).error());
  } catch (const std::exception& error) {
    return tl::unexpected(PdfError{error.what()});
  }
  std::string text = common::with_drawn_symbols(builder.take_text());
  if (only_blank_or_replacement(text)) text.clear();
  return text;
}

void PdfTextExtractor::warn_if_incomplete(const std::filesystem::path& path) const {
  if (uncertain_fonts_ == 0 && replacement_characters_ == 0 && failed_pages_ == 0) return;
  common::logger(kPdfTextLogTarget)
      ->warn("{} path={} uncertain_fonts={} replacement_characters={} failed_pages={}", kPdfTextIncomplete,
             path.string(), uncertain_fonts_, replacement_characters_, failed_pages_);
}

tl::expected<std::string, ExtractionError> extract_pdf_text(const std::filesystem::path& path) {
  auto document = load_pdf_document(path);
  if (!document && document.error().opened) {
    common::logger(kPdfTextLogTarget)
        ->warn("{} path={} reason={}", kPdfIndexedByName, path.string(), document.error().message);
    return tl::unexpected(ExtractionError::parse(std::move(document.error().message)));
  }
  if (!document) return raw_pdf_text(path);
  try {
    if (is_encrypted(document->reader())) return std::string();
  } catch (const std::exception&) {
    return std::string();
  }

  PdfTextExtractor extractor(*document);
  std::string output;
  for (std::uint32_t page = 1; page <= extractor.page_count(); ++page) {
    if (extractor.exhausted()) break;
    auto text = extractor.page_text(page);
    if (!text || common::trim_white_space_view(*text).empty()) continue;
    output += *text;
    output.push_back('\n');
    if (output.size() >= kMaxPdfText) break;
  }
  extractor.warn_if_incomplete(path);
  return output;
}

}  // namespace tarvo::extract
