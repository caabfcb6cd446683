#pragma once

// The executor of read_file. By `path`: a file inside the authorised roots,
// read as UTF-8 text with an optional window of lines when its extension is
// text-like, its extracted text otherwise. By `file_id`: the body the file
// index stored for a file of the turn's own workspace. Every mode returns at
// most `max_chars` characters (8000 unless given) and says whether it cut.
//
// A text file is read in pieces: only the part of the window that is
// returned is kept, while every line is still counted for `total_lines`.
// Only regular files are read; a FIFO, socket or device is refused at once.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::uint64_t kReadFileDefaultMaxChars = 8000;
inline constexpr std::string_view kProvidePathOrFileId = "provide either `path` or `file_id`";

// Whether the file at `path` is read as text rather than extracted: no
// extension, an empty one, one that is not UTF-8, or one of the text-like
// extensions (compared with ASCII letters lower-cased).
bool is_text_like_path(std::string_view path);

// {"path", "mode": "text", "body", "total_lines", "lines_returned",
// "truncated"}, {"path", "mode": "extracted", "body", "lossy": true,
// "truncated"} or {"path", "mode": "indexed", "body", "truncated"}; or the
// text of the first failure.
tl::expected<nlohmann::json, std::string> run_read_file(store::Connection& connection,
                                                        const nlohmann::json& arguments);

}  // namespace tarvo::assistant
