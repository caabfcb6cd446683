// A single-byte code page is read through a table iconv fills once; a
// double-byte one a character at a time, as its bytes arrive, so each
// character knows the bytes it came from. A code page iconv does not know
// is read as Windows-1252, the RTF default.

#include "documents/runtime/rtf_code_pages.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace tarvo::documents {
namespace {

constexpr std::pair<long, int> kCharsets[] = {
    {0, 1252},    {2, kRtfSymbolCodePage}, {77, 10000}, {78, 10001}, {79, 10003}, {80, 10008}, {81, 10002},
    {83, 10005},  {84, 10004}, {85, 10006}, {86, 10081}, {87, 10021}, {88, 10029}, {89, 10007},
    {128, 932},   {129, 949},  {130, 1361}, {134, 936},  {136, 950},  {161, 1253}, {162, 1254},
    {163, 1258},  {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},  {238, 1250},
    {254, 437},   {255, 850}};

constexpr std::pair<int, const char*> kIconvNames[] = {
    {10000, "MACINTOSH"}, {10001, "SHIFT_JIS"}, {10002, "BIG5"},   {10003, "EUC-KR"},
    {10007, "MAC-CYRILLIC"}, {10008, "GB2312"}, {10029, "MAC-CENTRALEUROPE"}, {1361, "JOHAB"}};

constexpr int kDoubleByte[] = {932, 936, 949, 950, 1361, 10001, 10002, 10003, 10008};

std::string iconv_name(int code_page) {
  for (const auto& [page, name] : kIconvNames) {
    if (page == code_page) return name;
  }
  return fmt::format("CP{}", code_page);
}

// The one character `bytes` spell through iconv, if they spell exactly one.
std::optional<char32_t> one_character(iconv_t descriptor, std::string_view bytes) {
  ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::uint32_t character = 0;
  char* out = reinterpret_cast<char*>(&character);
  std::size_t out_left = sizeof character;
  if (::iconv(descriptor, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) || in_left != 0) {
    return std::nullopt;
  }
  // Hebrew's and Vietnamese's pages hold a letter back for the marks that
  // may follow it until told the text ends
  if (out_left != 0) ::iconv(descriptor, nullptr, nullptr, &out, &out_left);
  if (out_left != 0) return std::nullopt;
  return static_cast<char32_t>(character);
}

}  // namespace

std::optional<int> rtf_charset_code_page(long charset) {
  for (const auto& [set, page] : kCharsets) {
    if (set == charset) return page;
  }
  return std::nullopt;
}

bool rtf_double_byte(int code_page) {
  for (const int page : kDoubleByte) {
    if (page == code_page) return true;
  }
  return false;
}

bool rtf_takes_raw_trail(int code_page, unsigned char byte) {
  return code_page == 932 && ((byte >= 0x80 && byte <= 0x9F) || byte >= 0xE0);
}

RtfCodePages::~RtfCodePages() {
  for (auto& [number, page] : pages_) {
    if (page.descriptor != reinterpret_cast<iconv_t>(-1)) ::iconv_close(page.descriptor);
  }
}

RtfCodePages::Page& RtfCodePages::page(int code_page) {
  const auto found = pages_.find(code_page);
  if (found != pages_.end()) return found->second;
  Page& made = pages_[code_page];
  if (code_page == kRtfSymbolCodePage) {
    for (std::size_t byte = 0; byte < 128; ++byte) made.single[byte] = static_cast<char32_t>(0xF080 + byte);
    return made;
  }
  // UTF-32 in this machine's order, without a byte-order mark
  iconv_t descriptor = ::iconv_open("UTF-32LE", iconv_name(code_page).c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) descriptor = ::iconv_open("UTF-32LE", "CP1252");
  made.descriptor = descriptor;
  made.double_byte = rtf_double_byte(code_page) && descriptor != reinterpret_cast<iconv_t>(-1);
  if (made.double_byte) return made;
  for (std::size_t byte = 0; byte < 128; ++byte) {
    const char single = static_cast<char>(0x80 + byte);
    const auto read = descriptor == reinterpret_cast<iconv_t>(-1)
                          ? std::nullopt
                          : one_character(descriptor, std::string_view(&single, 1));
    made.single[byte] = read.value_or(0xFFFD);
  }
  return made;
}

RtfByte RtfCodePages::first(int code_page, unsigned char byte, char32_t& character) {
  // seven-bit bytes are ASCII in every code page read here; a symbol
  // font's are kept as letters too, so an instruction written in one is
  // judged by what it spells
  if (byte < 0x80) {
    character = byte;
    return RtfByte::kCharacter;
  }
  Page& read = page(code_page);
  if (!read.double_byte) {
    character = read.single[byte - 0x80];
    return RtfByte::kCharacter;
  }
  const char single = static_cast<char>(byte);
  ::iconv(read.descriptor, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(&single);
  std::size_t in_left = 1;
  std::uint32_t one = 0;
  char* out = reinterpret_cast<char*>(&one);
  std::size_t out_left = sizeof one;
  if (::iconv(read.descriptor, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1) && out_left == 0) {
    character = static_cast<char32_t>(one);
    return RtfByte::kCharacter;
  }
  return errno == EINVAL ? RtfByte::kLead : RtfByte::kInvalid;
}

char32_t RtfCodePages::pair(int code_page, unsigned char lead, unsigned char trail) {
  Page& read = page(code_page);
  if (!read.double_byte) return 0xFFFD;
  const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  return one_character(read.descriptor, std::string_view(bytes, 2)).value_or(0xFFFD);
}

}  // namespace tarvo::documents
