/*
 * Reads one file in one of three ways and returns its text cut to a number of characters. A path
 * is authorised first, then its extension sends it either to read_text, which streams the file, or
 * to read_extracted, which converts the whole document; a file id takes the body stored in the
 * index instead. In read_text the same pieces go to the line window and to the UTF-8 check, and
 * the window decides when reading stops. Failures come back as text for the caller.
 */
#include "assistant/chat/executors/read_file_executor.hpp"

#include "documents/files/authorized_roots.hpp"
#include "assistant/chat/arguments/executor_arguments.hpp"
#include "assistant/chat/executors/read_window.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "common/files/path_error.hpp"
#include "common/text/ascii.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/unicode.hpp"
#include "extract/document_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace tarvo::assistant {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A read that failed on the system's side in the program's words; a refusal
// of the file itself as the reader worded it.
std::string read_failure_text(const fs::path& path, const common::FileReadError& error) {
  return error.os_error != 0 ? common::path_error_text(path, error.os_error) : error.message;
}

// Entries must be lower case, since the extension is lowered before the search; their order does
// not matter. Names such as makefile match here only as extensions, as in rules.makefile: a bare
// Makefile or .gitignore already counts as having none.
constexpr std::string_view kTextLikeExtensions[] = {
    "c",        "h",         "r",          "md",           "rs",       "py",     "js",      "ts",     "go",
    "cc",       "hh",        "kt",         "rb",           "pl",       "pm",     "sh",      "jl",     "ex",
    "mdx",      "txt",       "log",        "htm",          "css",      "csv",    "tsv",     "tab",    "yml",
    "ini",      "cfg",       "env",        "xml",          "svg",      "rss",    "pyi",     "tsx",    "jsx",
    "mjs",      "cjs",       "cpp",        "cxx",          "hpp",      "kts",    "php",     "zsh",    "ps1",
    "bat",      "cmd",       "sql",        "gql",          "lua",      "exs",    "erl",     "hrl",    "elm",
    "vue",      "tex",       "bib",        "rst",          "org",      "text",   "diff",    "html",   "scss",
    "sass",     "less",      "json",       "yaml",         "toml",     "conf",   "atom",    "java",   "bash",
    "fish",     "dart",      "adoc",       "lock",         "patch",    "jsonl",  "json5",   "plist",  "ipynb",
    "scala",    "swift",     "astro",      "ndjson",       "groovy",   "gradle", "svelte",  "graphql", "markdown",
    "makefile", "gitignore", "properties", "dockerfile",   "gitattributes"};

// The inner join yields no row for a file without a stored body, so such a file is reported like
// an unknown id.
constexpr std::string_view kSelectIndexedBody =
    "SELECT f.path, fx.body FROM files f\n"
    "                         JOIN files_ext fx ON fx.file_id = f.id\n"
    "                         WHERE f.id = ?1";

// The most one read asks for. Reading stops between pieces, so it runs past the end of the window
// by less than one piece.
constexpr std::size_t kTextReadPiece = 64 * 1024;

constexpr std::string_view kLineTooLongBeforeWindow =
    "read failed: line {0} runs on past {1} characters without a line break, so the lines after it cannot be "
    "reached; read line {0} itself (`offset` {0}) or the file from its start with `max_chars`";

std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

// The first `max_chars` characters of `text`, and whether that cut anything.
json cut_body(std::string_view text, std::uint64_t max_chars) {
  // Cuts between characters, never inside one. The limit is clamped to SIZE_MAX for platforms
  // where size_t is narrower than 64 bits.
  const std::string_view body =
      common::scalar_prefix(text, static_cast<std::size_t>(std::min<std::uint64_t>(max_chars, SIZE_MAX)));
  return json{{"body", body}, {"truncated", body.size() < text.size()}};
}

// Checks UTF-8 text that arrives in pieces split anywhere: a character cut
// at a piece's end is held until the next piece completes it.
class Utf8PieceCheck {
 public:
  void feed(std::string_view piece) {
    // One bad piece settles the result; later pieces cannot mend it.
    if (!valid_) return;
    // Declared outside the block because piece becomes a view into it. Being a copy, it also lets
    // held_ be overwritten below while piece is still in use.
    std::string joined;
    if (!held_.empty()) {
      joined = held_;
      joined.append(piece);
      piece = joined;
    }
    const std::size_t whole = complete_prefix(piece);
    valid_ = common::is_valid_utf8(piece.substr(0, whole));
    // Holds at most three bytes. If a piece ends in C3, the first byte of a two-byte character, C3
    // is kept back and checked together with the A9 that opens the next piece.
    held_.assign(piece.substr(whole));
  }
  bool valid_at_end() const { return valid_ && held_.empty(); }
  // For text read only in part: a character cut at the end of what was
  // read may go on in what was not.
  bool valid_so_far() const { return valid_; }

 private:
  // The length of `piece` without a character that is cut at its end.
  static std::size_t complete_prefix(std::string_view piece) {
    // A cut character shows at most three of its four bytes, so looking further back is pointless.
    // For a piece ending in E2 82, the second step finds E2, which needs 3 bytes but has 2, and
    // both are left out; with E2 82 AC nothing is.
    const std::size_t back = std::min<std::size_t>(piece.size(), 3);
    for (std::size_t i = 1; i <= back; ++i) {
      const auto byte = static_cast<unsigned char>(piece[piece.size() - i]);
      if ((byte & 0xC0) == 0x80) continue;
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      return length > i ? piece.size() - i : piece.size();
    }
    // Reached when the last bytes are all continuation bytes, as at the end of a complete
    // four-byte character, or when the piece is empty. Whether they are valid is left to the check
    // in feed.
    return piece.size();
  }

  std::string held_;
  bool valid_ = true;
};

// Reads only as far as the window needs, in pieces: once nothing later can
// change it, the rest of the file is left unread, `total_lines` counts the
// lines of the pieces read and `rest_unread` says so. The UTF-8 check covers
// the same pieces. A file that fits one piece is read whole, as before.
tl::expected<json, std::string> read_text(const fs::path& path, const json& arguments, std::uint64_t max_chars) {
  // With neither offset nor limit the cutter treats the text as a whole and only max_chars can end
  // the read early.
  LineWindowCutter cutter(count_argument(arguments, "offset"), count_argument(arguments, "limit"), max_chars);
  Utf8PieceCheck utf8;
  auto file = common::OpenRegularFile::open(path);
  if (!file) return tl::unexpected(fmt::format("read failed: {}", read_failure_text(path, file.error())));
  std::uint64_t consumed = 0;
  while (!cutter.complete()) {
    auto piece = file->read_up_to(kTextReadPiece);
    if (!piece) return tl::unexpected(fmt::format("read failed: {}", read_failure_text(path, piece.error())));
    // An empty piece means the end of the file.
    if (piece->empty()) break;
    consumed += piece->size();
    utf8.feed(*piece);
    cutter.feed(*piece);
  }
  // Being complete is not enough: the window may close on the very last piece. If it closes after
  // 64 KiB of a 200 KiB file, the rest is unread and a character cut at the end of that piece is
  // accepted; had the file ended there, it would be an error.
  const bool rest_unread = cutter.complete() && consumed < file->size();
  if (!(rest_unread ? utf8.valid_so_far() : utf8.valid_at_end())) {
    return tl::unexpected(std::string("read failed: the file is not valid UTF-8 text"));
  }
  LineWindowCutter::Cut cut = cutter.finish();
  // The cutter also reports itself complete when a line before the window is too long, so this
  // must be tested before the cut is used as a result.
  if (cut.overlong_line) {
    return tl::unexpected(fmt::format(kLineTooLongBeforeWindow, *cut.overlong_line, cut.longest_passed));
  }
  json result{{"path", shown(path)},
              {"mode", "text"},
              {"body", std::move(cut.body)},
              {"total_lines", cut.total_lines},
              {"lines_returned", std::move(cut.range)},
              {"truncated", cut.truncated}};
  // Set only when true; without this key, total_lines covers the whole file.
  if (rest_unread) result["rest_unread"] = true;
  return result;
}

// The line window does not apply here: offset and limit are not passed on, and max_chars cuts only
// after the whole document has been extracted.
tl::expected<json, std::string> read_extracted(const fs::path& path, std::uint64_t max_chars) {
  auto text = extract::extract_document_text(path);
  if (!text) return tl::unexpected(fmt::format("extract failed: {}", text.error().message()));
  json result = cut_body(text->text, max_chars);
  result["path"] = shown(path);
  result["mode"] = "extracted";
  result["lossy"] = true;
  return result;
}

tl::expected<json, std::string> read_by_path(store::Connection& connection, const std::string& text,
                                             const json& arguments, std::uint64_t max_chars) {
  // Everything after this uses the authorised path that comes back, not the text the caller gave.
  auto path = documents::authorize_tool_path(connection, text);
  if (!path) return tl::unexpected(std::move(path.error()));
  std::error_code error;
  const fs::file_status status = fs::status(*path, error);
  if (error || !fs::exists(status)) return tl::unexpected(unusable_path_text("file", *path, error.value()));
  if (fs::is_directory(status)) return tl::unexpected(fmt::format("{} is a directory, not a file", shown(*path)));
  // The name alone decides, not the content: a text file with an unlisted extension goes to
  // extraction.
  if (is_text_like_path(path->native())) return read_text(*path, arguments, max_chars);
  return read_extracted(*path, max_chars);
}

std::string not_in_index(std::string_view reason) {
  return fmt::format("file not found in index: {}. Try reading by `path` instead.", reason);
}

// Failures to prepare, bind or find the row all get the same wording, which points the caller to
// `path`. The body is fetched before the authorisation check, but nothing of it is returned unless
// that check passes.
tl::expected<json, std::string> read_by_file_id(store::Connection& connection, std::int64_t file_id,
                                                std::uint64_t max_chars) {
  auto statement = connection.prepare(kSelectIndexedBody);
  if (!statement) return tl::unexpected(not_in_index(statement.error().message()));
  if (auto bound = statement->bind(1, file_id); !bound) return tl::unexpected(not_in_index(bound.error().message()));
  if (auto row = statement->step_row(); !row) return tl::unexpected(not_in_index(row.error().message()));
  std::string path = statement->column_text(0).value_or(std::string());
  const std::string body = statement->column_text(1).value_or(std::string());
  // The index holds files of every workspace; a turn reads only those whose
  // root it is authorised for.
  auto inside = documents::indexed_file_is_authorized(connection, file_id);
  if (!inside) return tl::unexpected(not_in_index(inside.error()));
  if (!*inside) {
    return tl::unexpected(not_in_index(fmt::format("file {} is not inside the authorized roots", file_id)));
  }
  json result = cut_body(body, max_chars);
  result["path"] = std::move(path);
  result["mode"] = "indexed";
  return result;
}

}  // namespace

bool is_text_like_path(std::string_view path) {
  // Only the last component counts, so the dot in /srv/v1.2/LICENSE does not give the file an
  // extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return true;
  const std::size_t dot = name.rfind('.');
  // A single leading dot marks a hidden file, not an extension: .bashrc is text, while .config.zip
  // has the extension zip.
  if (dot == std::string_view::npos || dot == 0) return true;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || !common::is_valid_utf8(extension)) return true;
  // README.MD is looked up as md and read as text; a.tar.gz is looked up as gz, which is not
  // listed, and goes to extraction.
  const std::string lowered = common::ascii_lower(extension);
  return std::find(std::begin(kTextLikeExtensions), std::end(kTextLikeExtensions), lowered) !=
         std::end(kTextLikeExtensions);
}

// A path wins when both are given, and file_id is then ignored. Reading by id uses max_chars but
// no line window.
tl::expected<json, std::string> run_read_file(store::Connection& connection, const json& arguments) {
  const std::uint64_t max_chars = count_argument(arguments, "max_chars").value_or(kReadFileDefaultMaxChars);
  if (const std::string* path = string_argument(arguments, "path")) {
    return read_by_path(connection, *path, arguments, max_chars);
  }
  if (const auto file_id = signed_argument(arguments, "file_id")) return read_by_file_id(connection, *file_id, max_chars);
  return tl::unexpected(std::string(kProvidePathOrFileId));
}

}  // namespace tarvo::assistant
