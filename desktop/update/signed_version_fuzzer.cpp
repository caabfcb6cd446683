// Feeds arbitrary bytes to the reader of the version an update signature's
// trusted comment names, and to the check that it is the offered release's.
//
// The version read is the value of the first tab-separated field that
// begins with "version:", inside the comment and without a tab, and there
// is none when that value is empty or no field begins so. The check accepts
// exactly the comments whose version reads as the offered one in its
// canonical form, refuses the others with the missing-version text or a
// text naming both versions, and is the same twice.

#include "desktop/update/update_signature.hpp"
#include "desktop/update/update_version.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace desktop = tarvo::desktop;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\ninput: %.*s\n", what, static_cast<int>(input.size() < 300 ? input.size() : 300),
               input.data());
  std::abort();
}

// The first field naming a version, by a walk of its own.
std::optional<std::string_view> first_version_field(std::string_view comment) {
  std::size_t start = 0;
  while (start <= comment.size()) {
    std::size_t end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(start, end - start);
    if (field.starts_with("version:")) return field.substr(8);
    start = end + 1;
  }
  return std::nullopt;
}

void check(std::string_view comment, std::string_view release) {
  const auto read = desktop::signed_version(comment);
  const auto field = first_version_field(comment);
  const bool expected = field && !field->empty();
  if (read.has_value() != expected) fail("a version read where none is, or missed", comment);
  if (read) {
    if (read->data() != field->data() || read->size() != field->size()) fail("another version than the first", comment);
    if (read->find('\t') != std::string_view::npos) fail("a version across fields", comment);
  }
  const auto checked = desktop::check_signed_version(comment, release);
  const auto again = desktop::check_signed_version(comment, release);
  if (checked.has_value() != again.has_value() || (!checked && checked.error() != again.error())) {
    fail("the check differs from one call to the next", comment);
  }
  const auto parsed = read ? desktop::parse_semantic_version(*read) : std::nullopt;
  const bool names_release = parsed && desktop::to_string(*parsed) == release;
  if (checked.has_value() != names_release) fail("a comment accepted for another release, or refused for its own", comment);
  if (!checked) {
    if (!read) {
      if (checked.error() != desktop::kSignedVersionMissing) fail("a missing version refused with another text", comment);
    } else if (checked.error() != "The update signature was made for version " + std::string(*read) +
                                      ", not for the offered version " + std::string(release) + ".") {
      fail("another version refused with another text", comment);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, "1.2.3");
  // The release each comment's own version reads as.
  if (const auto read = desktop::signed_version(input)) {
    if (const auto parsed = desktop::parse_semantic_version(*read)) check(input, desktop::to_string(*parsed));
  }
  return 0;
}
