/*
 * Builds the text shown for an extraction failure, with the error's kind deciding whether its
 * detail gets a prefix.
 */
#include "extract/extraction_error.hpp"

namespace tarvo::extract {

std::string ExtractionError::message() const {
  switch (kind) {
    case Kind::Io:
    case Kind::Deadline:
      return detail;
    case Kind::Zip:
      return "zip error: " + detail;
    case Kind::Parse:
      return "document parse error: " + detail;
  }
  return detail;
}

}  // namespace tarvo::extract
