#pragma once

#include <string>

namespace tarvo::common {

// The system's text for an errno value, in the one form every error of the
// kit uses: "<description> (os error <number>)", for example
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace tarvo::common
