// The route is chosen by the source: office documents to PDF go through the
// verification gate, text-like sources are read as they are (Markdown to
// HTML rendered), a web page or RTF document is read by LibreOffice, a Word,
// Excel or PowerPoint 97-2003 file goes on as the package LibreOffice saves
// it as, a workbook to CSV, TSV or text is its first sheet's grid as shown,
// and every other document is read whole by its structured reader (the result says it
// is lossy). Every page written is the Markdown of the document's structure
// through the one page writer, which escapes the document's text. A result
// with nothing in it is refused, never reported as converted.

#include "assistant/chat/executors/office/convert_file_executor.hpp"

#include "assistant/chat/executors/markdown_image_paths.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "documents/office/docx_markdown.hpp"
#include "documents/office/legacy_office.hpp"
#include "documents/office/markup_document.hpp"
#include "documents/office/whole_document.hpp"
#include "documents/office/workbook_delimited.hpp"
#include "documents/verification/converted_output_audit.hpp"
#include "documents/verification/verified_pdf_export.hpp"
#include "documents/writers/document_bytes.hpp"
#include "documents/writers/document_file_writer.hpp"
#include "documents/writers/markdown_html.hpp"
#include "documents/writers/markdown_literal.hpp"
#include "documents/writers/text_extensions.hpp"
#include "platform/files/paths.hpp"
#include "platform/files/private_temp_dir.hpp"
#include "store/audit.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

// Sources read beyond this are not text a document is written from.
constexpr std::size_t kTextSourceLimit = 64u << 20;
constexpr std::string_view kTextLikeSources[] = {"md",  "markdown", "mdx",  "txt", "text", "csv",
                                                 "tsv", "json",     "yaml", "yml", "xml",  ""};
// A web page or an RTF document is read by LibreOffice, whose Word document
// goes on to these targets.
constexpr std::string_view kMarkupSources[] = {"htm", "html", "rtf"};
constexpr std::string_view kMarkupTargets[] = {"docx", "pdf", "md", "markdown", "txt", "text", "html", "htm"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view extension) {
  return std::find(std::begin(list), std::end(list), extension) != std::end(list);
}

// Nothing but white space, separators and quotes: no cell, no word.
bool is_empty_result(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ',' || c == '"';
  });
}

std::string empty_result(const fs::path& source, std::string_view what) {
  return "the result would be empty: " + common::lossy_utf8(source.native()) + " holds no " + std::string(what) +
         ", so nothing was written.";
}

bool something_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

std::string normalised_extension(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  return common::ascii_lower(text);
}

struct Converted {
  std::uint64_t bytes = 0;
  bool lossy = false;
  std::string unsupported_characters;
  // What the gate took out on the way to and from LibreOffice in this
  // conversion: links to pictures, objects and pages outside the document.
  std::vector<std::string> left_out;
};

bool is_page_target(std::string_view target_ext) { return target_ext == "html" || target_ext == "htm"; }

// Every page convert_file writes is made here, from Markdown whose text is
// escaped wherever the document's own text stands in it: the page writer
// renders it with raw markup left out, so nothing of the document runs or
// is fetched when the page is opened.
tl::expected<Converted, std::string> write_page(const fs::path& target, std::string_view markdown,
                                                const fs::path& source, bool lossy,
                                                std::span<const std::string> roots) {
  auto written = documents::write_document_file(target, documents::markdown_html_page(markdown, shown(source.stem())), roots);
  if (!written) return tl::unexpected(written.error());
  return Converted{written->bytes_written, lossy, {}, {}};
}

bool is_text_like(std::string_view extension) {
  return listed(kTextLikeSources, extension) ||
         (documents::is_plain_text_extension(extension) && !listed(kMarkupSources, extension));
}

// LibreOffice's Word document of the page or RTF file is the DOCX itself,
// goes through the PDF gate, or is read back by the Word readers.
tl::expected<Converted, std::string> convert_markup(const fs::path& source, const fs::path& target,
                                                    std::string_view target_ext, std::span<const std::string> roots) {
  if (!listed(kMarkupTargets, target_ext)) {
    return tl::unexpected("convert_file cannot convert `." + documents::lowercase_extension(source) + "` to `." +
                          std::string(target_ext) +
                          "`: a web page or RTF document converts to docx, pdf, md, txt or html.");
  }
  auto folder = platform::PrivateTempDir::create("tarvo-markup-");
  if (!folder) return tl::unexpected(folder.error());
  const fs::path docx = folder->path() / "source.docx";
  auto left_out = documents::markup_word_document(source, docx, roots);
  if (!left_out) return tl::unexpected(left_out.error());
  auto text = documents::docx_plain_text(docx);
  if (!text) return tl::unexpected("could not read " + shown(source) + ": " + text.error());
  if (is_empty_result(*text)) return tl::unexpected(empty_result(source, "text"));
  if (target_ext == "pdf") {
    auto bytes = documents::export_audited_pdf(docx, target, source.filename().string(), &*left_out);
    if (!bytes) return tl::unexpected(bytes.error());
    return Converted{*bytes, false, {}, std::move(*left_out)};
  }
  if (target_ext == "docx") {
    auto bytes = common::read_regular_file(docx, kTextSourceLimit);
    if (!bytes) return tl::unexpected("read failed for the converted document: " + bytes.error().message);
    if (auto placed = documents::write_document_bytes(target, *bytes); !placed)
      return tl::unexpected("write failed: " + placed.error());
    return Converted{bytes->size(), false, {}, std::move(*left_out)};
  }
  const bool plain_text = target_ext == "txt" || target_ext == "text";
  auto markdown = plain_text ? std::move(text) : documents::docx_markdown(docx);
  if (!markdown) return tl::unexpected("could not read " + shown(source) + ": " + markdown.error());
  if (is_page_target(target_ext)) {
    auto page = write_page(target, *markdown, source, true, roots);
    if (page) page->left_out = std::move(*left_out);
    return page;
  }
  auto written = documents::write_document_file(target, *markdown, roots);
  if (!written) return tl::unexpected(written.error());
  return Converted{written->bytes_written, true, {}, std::move(*left_out)};
}

tl::expected<Converted, std::string> convert(const fs::path& source, const fs::path& target,
                                             std::string_view target_ext, std::span<const std::string> roots,
                                             std::string_view shown_as = {});

// A 97-2003 file converts as the package LibreOffice saves it as, through
// the gate: that package is the target of its own kind, and goes on by its
// road to every other.
tl::expected<Converted, std::string> convert_legacy(const fs::path& source, std::string_view package_ext,
                                                    const fs::path& target, std::string_view target_ext,
                                                    std::span<const std::string> roots) {
  auto folder = platform::PrivateTempDir::create("tarvo-legacy-");
  if (!folder) return tl::unexpected(folder.error());
  std::vector<std::string> left_out;
  const std::string name = source.filename().string();
  auto package = documents::legacy_office_package(source, folder->path(), name, left_out);
  if (!package) return tl::unexpected(package.error());
  auto text = documents::shown_source_text(*package);
  if (!text) return tl::unexpected("could not read " + shown(source) + ": " + text.error());
  if (is_empty_result(*text)) return tl::unexpected(empty_result(source, "text"));
  if (target_ext == package_ext) {
    auto bytes = common::read_regular_file(*package, kTextSourceLimit);
    if (!bytes) return tl::unexpected("read failed for the converted document: " + bytes.error().message);
    if (auto placed = documents::write_document_bytes(target, *bytes); !placed)
      return tl::unexpected("write failed: " + placed.error());
    return Converted{bytes->size(), false, {}, std::move(left_out)};
  }
  auto converted = convert(*package, target, target_ext, roots, name);
  if (!converted) {
    // a text about the package names the user's file instead
    std::string error = std::move(converted.error());
    const std::string private_copy = package->string();
    for (std::size_t at = error.find(private_copy); at != std::string::npos;
         at = error.find(private_copy, at + shown(source).size()))
      error.replace(at, private_copy.size(), shown(source));
    return tl::unexpected(std::move(error));
  }
  converted->left_out.insert(converted->left_out.begin(), left_out.begin(), left_out.end());
  return converted;
}

tl::expected<Converted, std::string> convert(const fs::path& source, const fs::path& target,
                                             std::string_view target_ext, std::span<const std::string> roots,
                                             std::string_view shown_as) {
  const std::string source_ext = documents::lowercase_extension(source);
  if (auto package_ext = documents::legacy_package_extension(source_ext))
    return convert_legacy(source, *package_ext, target, target_ext, roots);
  const bool office = source_ext == "docx" || source_ext == "pptx" || source_ext == "xlsx";
  if (office && target_ext == "pdf") {
    std::vector<std::string> left_out;
    auto bytes = documents::export_audited_pdf(source, target, shown_as, &left_out);
    if (!bytes) return tl::unexpected(bytes.error());
    return Converted{*bytes, false, {}, std::move(left_out)};
  }
  if (listed(kMarkupSources, source_ext)) return convert_markup(source, target, target_ext, roots);
  if (is_text_like(source_ext)) {
    auto text = common::read_regular_file(source, kTextSourceLimit);
    if (!text) return tl::unexpected("read failed for " + shown(source) + ": " + text.error().message);
    if (!common::is_valid_utf8(*text))
      return tl::unexpected("read failed for " + shown(source) + ": stream did not contain valid UTF-8");
    if (is_empty_result(*text)) return tl::unexpected(empty_result(source, "text"));
    const bool markdown = source_ext == "md" || source_ext == "markdown" || source_ext == "mdx";
    const bool embeds = target_ext == "pdf" || target_ext == "docx";
    const bool names = markdown && (target_ext == "html" || target_ext == "htm" || target_ext == "md" ||
                                    target_ext == "markdown" || target_ext == "mdx" || target_ext == "txt" ||
                                    target_ext == "text");
    if (embeds || names) {
      // a Markdown file's pictures are named relative to that file, wherever
      // its conversion goes; a file that only names them (a web page, a
      // Markdown copy) names them from its own folder
      auto rewritten = resolve_markdown_image_paths(*text, roots, source.parent_path(),
                                                    embeds ? std::nullopt : std::optional(target.parent_path()));
      if (!rewritten) return tl::unexpected(rewritten.error());
      *text = std::move(*rewritten);
    }
    if (is_page_target(target_ext)) {
      // a Markdown file is the page's Markdown; any other text is shown as
      // written, prose as paragraphs and data as it is laid out
      const bool prose = source_ext == "txt" || source_ext == "text" || source_ext.empty();
      const std::string page = markdown ? std::move(*text)
                               : prose  ? documents::markdown_text_block(*text)
                                        : documents::markdown_code_block(*text);
      return write_page(target, page, source, false, roots);
    }
    auto written = documents::write_document_file(target, *text, roots);
    if (!written) return tl::unexpected(written.error());
    return Converted{written->bytes_written, false, std::move(written->unsupported_characters), {}};
  }
  // A workbook's cells and a Word document's structure have direct forms
  // in these targets; flattened text would lose them.
  const bool delimited = target_ext == "csv" || target_ext == "tsv";
  const bool plain_text = target_ext == "txt" || target_ext == "text";
  if ((source_ext == "xlsx" || source_ext == "ods") && (delimited || plain_text)) {
    // a text file of a sheet is its cells as shown, a tab between them
    auto grid = documents::workbook_first_sheet_delimited(source, target_ext == "csv" ? ',' : '\t');
    if (!grid) return tl::unexpected(grid.error());
    if (is_empty_result(*grid)) return tl::unexpected(empty_result(source, "cell with a value on its first sheet"));
    auto written = documents::write_document_file(target, *grid, roots);
    if (!written) return tl::unexpected(written.error());
    return Converted{written->bytes_written, false, {}, {}};
  }
  if (!documents::reads_whole_document(source_ext)) {
    return tl::unexpected("convert_file cannot convert `." + source_ext +
                          "` documents: it reads office, OpenDocument, e-book, PDF and text files.");
  }
  // Word, PDF and pages are written from Markdown, so they get the
  // document's Markdown; every other target its text.
  const bool from_markdown = target_ext == "md" || target_ext == "markdown" || target_ext == "docx" ||
                             target_ext == "pdf" || is_page_target(target_ext);
  auto whole =
      documents::whole_document(source, from_markdown ? documents::WholeForm::kMarkdown : documents::WholeForm::kText);
  if (!whole) return tl::unexpected(whole.error());
  if (is_empty_result(*whole)) return tl::unexpected(empty_result(source, "text"));
  if (is_page_target(target_ext)) return write_page(target, *whole, source, true, roots);
  auto written = documents::write_document_file(target, *whole, roots);
  if (!written) return tl::unexpected(written.error());
  return Converted{written->bytes_written, true, std::move(written->unsupported_characters), {}};
}

}  // namespace

tl::expected<nlohmann::json, std::string> run_convert_file(store::Connection& connection,
                                                           const nlohmann::json& arguments) {
  const auto source_argument = arguments.find("source");
  if (source_argument == arguments.end() || !source_argument->is_string())
    return tl::unexpected(std::string("`source` required"));
  const auto ext_argument = arguments.find("target_ext");
  if (ext_argument == arguments.end() || !ext_argument->is_string())
    return tl::unexpected(std::string("`target_ext` required"));
  const auto overwrite_argument = arguments.find("overwrite");
  const bool overwrite =
      overwrite_argument != arguments.end() && overwrite_argument->is_boolean() && overwrite_argument->get<bool>();
  const std::string target_ext = normalised_extension(ext_argument->get<std::string>());

  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  if (roots->empty()) return tl::unexpected(std::string("no authorized roots configured"));
  auto source = resolve_tool_path(source_argument->get<std::string>(), *roots, true);
  if (!source) return tl::unexpected(source.error());
  if (!something_exists(*source)) {
    return tl::unexpected("source does not exist: " + shown(*source) +
                          ". If the user just created it, use the exact path from that step.");
  }
  fs::path target;
  if (const auto path_argument = arguments.find("target_path");
      path_argument != arguments.end() && path_argument->is_string()) {
    auto resolved = resolve_tool_path(path_argument->get<std::string>(), *roots, false);
    if (!resolved) return tl::unexpected(resolved.error());
    target = std::move(*resolved);
  } else {
    target = *source;
    target.replace_extension(target_ext.empty() ? fs::path() : fs::path("." + target_ext));
  }
  if (documents::classify_write_target(target) == documents::kRefusedTarget) {
    auto refusal = documents::write_document_file(target, "", *roots);
    return tl::unexpected(refusal ? "`." + documents::lowercase_extension(target) + "` is not a writable target format"
                                  : refusal.error());
  }
  const bool existed = something_exists(target);
  // Two names of one file (a link, a hard link) are the same file too.
  if (target == *source || (existed && platform::same_file(target, *source))) {
    return tl::unexpected("source and target are the same file (" + shown(target) + "). Pick a different target_ext.");
  }
  if (existed && !overwrite)
    return tl::unexpected("target already exists: " + shown(target) + ". Pass overwrite=true to replace it.");

  auto converted = convert(*source, target, target_ext, *roots);
  if (!converted) return tl::unexpected(converted.error());
  const bool indexed = documents::reindex_written_file(connection, target);
  auto audited = documents::with_store(connection, [&](store::Store& store) {
    return store::insert_audit_log(store, store::AuditKind::FileConvert, std::nullopt, std::nullopt,
                                   {{"source", "assistant_chat"},
                                    {"from", shown(*source)},
                                    {"to", shown(target)},
                                    {"target_ext", target_ext},
                                    {"bytes", converted->bytes},
                                    {"lossy", converted->lossy},
                                    {"indexed", indexed},
                                    {"overwrote_existing", existed}});
  });
  if (!audited) return tl::unexpected("converted file but failed to record audit event: " + audited.error().message());
  nlohmann::json result{{"bytes", converted->bytes}, {"indexed", indexed},        {"lossy", converted->lossy},
                        {"source", shown(*source)},  {"status", "converted"},    {"target", shown(target)}};
  if (!converted->unsupported_characters.empty()) {
    result["unsupported_characters"] = {converted->unsupported_characters};
  }
  if (!converted->left_out.empty()) result["left_out"] = converted->left_out;
  return result;
}

}  // namespace tarvo::assistant
