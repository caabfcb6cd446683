#pragma once

// What the model and the user read when an operation on a path fails: the
// program's own words for the causes path operations give ("the path is
// too long", "no such file or folder", "permission denied", ...), not the
// system's texts. The system's cause, with its number, goes to the log.

#include <filesystem>
#include <string>

namespace tarvo::common {

// The words for `error_number`; a cause outside the classes a path
// operation gives keeps the system's text (os_error_text). The path and
// os_error_text(error_number) are logged.
std::string path_error_text(const std::filesystem::path& path, int error_number);

}  // namespace tarvo::common
