#pragma once

// Files whose contents changed since their fingerprints were recorded (when
// a document passed verification): such a file must be verified and
// inspected again before it is delivered.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// File path -> lower-case hexadecimal SHA-256 of its contents when recorded.
using RecordedFingerprints = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kFileChangedAfterVerification =
    ": file changed after verification; rerun verify_document and inspect all inspection_pages";

// Advances `next` past the next file that cannot be fingerprinted now or
// whose fingerprint differs from the recorded one and returns its line
// "- <path>: file changed after verification; …"; none once `end` is
// reached. Calling it again continues where the last call stopped.
std::optional<std::string> first_changed_file(RecordedFingerprints::const_iterator& next,
                                              RecordedFingerprints::const_iterator end);

}  // namespace tarvo::assistant
