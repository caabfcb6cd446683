/*
 * Compares files with their recorded fingerprints one at a time, the caller's iterator keeping the
 * place between calls.
 */
#include "assistant/chat/delivery/changed_files.hpp"

#include "documents/files/file_fingerprint.hpp"

namespace tarvo::assistant {

std::optional<std::string> first_changed_file(RecordedFingerprints::const_iterator& next,
                                              RecordedFingerprints::const_iterator end) {
  while (next != end) {
    const auto& [path, recorded] = *next;
    // Advanced before the early return, so the following call does not report this file again.
    ++next;
    const auto current = documents::file_content_fingerprint(path);
    if (!current || *current != recorded) return "- " + path + std::string(kFileChangedAfterVerification);
  }
  return std::nullopt;
}

}  // namespace tarvo::assistant
