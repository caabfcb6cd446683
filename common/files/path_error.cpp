/*
 * Turns the error number of a failed path operation into a short phrase for the reader and logs
 * the path with the system's cause on the way. The switch groups numbers that mean the same to a
 * reader; an empty answer from it is the signal to fall back to the system's text.
 */
#include "common/files/path_error.hpp"

#include "common/logging/logging.hpp"
#include "common/os_error.hpp"
#include "common/text/unicode.hpp"

#include <cerrno>
#include <string_view>

namespace tarvo::common {

namespace {

std::string_view path_error_words(int error_number) {
  switch (error_number) {
    case ENAMETOOLONG: return "the path is too long";
    case ENOENT: return "no such file or folder";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "it is a folder";
    case ELOOP: return "the path has too many links";
    case EEXIST: return "it already exists";
    case ENOTEMPTY: return "the folder is not empty";
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EROFS: return "the disk is read-only";
    case EINVAL: return "a name in the path is not valid";
    case EBUSY:
    case ETXTBSY: return "it is in use";
    case EMFILE:
    case ENFILE: return "too many files are open";
    case EIO: return "the disk could not be read or written";
    default: return {};
  }
}

}  // namespace

std::string path_error_text(const std::filesystem::path& path, int error_number) {
  std::string cause = os_error_text(error_number);
  // A path's native bytes need not be UTF-8, hence the conversion. The log line keeps the system's
  // cause, which the chosen words below drop.
  logger("tarvo::files")->info("{}: {}", lossy_utf8(path.native()), cause);
  const std::string_view words = path_error_words(error_number);
  return words.empty() ? cause : std::string(words);
}

}  // namespace tarvo::common
