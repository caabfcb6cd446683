// The steps run in a fixed order because each draft save must come before
// the refusals it makes repairable: after the deck resolves, after its
// images resolve, and after the write (with the new file's fingerprint).

#include "assistant/chat/executors/presentation/create_presentation_executor.hpp"

#include "assistant/answer/output_text.hpp"
#include "assistant/chat/executors/tool_path.hpp"
#include "common/text/unicode.hpp"
#include "common/text/xml_escape.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "documents/presentation/compact/compact_expansion.hpp"
#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/presentation/edits/edits_apply.hpp"
#include "documents/presentation/model/deck_file.hpp"
#include "documents/presentation/model/deck_review.hpp"
#include "documents/presentation/model/deck_validation.hpp"
#include "documents/presentation/model/table_fitting.hpp"
#include "documents/timing/task_timing.hpp"
#include "platform/files/paths.hpp"
#include "store/audit.hpp"
#include "store/workspace_repo.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <span>
#include <utility>
#include <variant>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Failure = tl::unexpected<std::string>;

// Chosen when a draft is stored, since advice to repair by edits is of use only if there is
// something to edit.
constexpr std::string_view kImageHintCached =
    "Native draft cached: repair only this image with presentation.edits using its 1-based slide/element and path. "
    "Use overwrite=true only for an intended revision; do not overwrite an unrelated existing user file. Image paths "
    "may be relative to the destination PPTX directory; authorized-root checks still apply. Do not resend the whole "
    "deck.";
constexpr std::string_view kImageHintUncached = "Use an image path inside an authorized root.";

// Follows links, so a symlink whose target is missing counts as no file. Any other stat failure
// also reads as absent.
bool file_exists(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

// Replaces every image path of the deck by the checked absolute path it
// names: web addresses are refused, data URLs are left for the writer, and
// a relative path is taken from the destination's folder.
tl::expected<void, std::string> resolve_image_paths(documents::PresentationSpec& deck, const fs::path& destination,
                                                    std::span<const std::string> roots, bool draft_cached) {
  // A bare file name has no parent, so relative images are then looked up from the current
  // directory.
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  for (std::size_t s = 0; s < deck.slides.size(); ++s) {
    std::vector<documents::Element>& elements = deck.slides[s].elements;
    for (std::size_t e = 0; e < elements.size(); ++e) {
      auto* image = std::get_if<documents::ImageElement>(&elements[e]);
      if (image == nullptr) continue;
      if (image->path.find("://") != std::string::npos) {
        return Failure(fmt::format("Slide {}, element {} needs a local image. Use download_image first, inspect its "
                                   "result, then supply the saved path. Source links belong in slide notes.",
                                   s + 1, e + 1));
      }
      if (image->path.starts_with("data:")) continue;
      // Home expansion has to precede the absolute-path test; otherwise a home path would be
      // joined to the destination's folder.
      auto expanded = platform::expand_home_path(image->path);
      if (!expanded) return Failure(std::move(expanded).error());
      fs::path candidate(*expanded);
      // For a destination /docs/q/deck.pptx, the image ../img/a.png becomes /docs/img/a.png. The
      // root check comes after this, so it judges the resulting path and not the relative text.
      if (!platform::is_absolute_path(candidate)) candidate = platform::normalize_path_lexically(folder / candidate);
      auto checked = documents::require_absolute_tool_path(candidate.string(), roots);
      // Loop indexes start at 0 and messages at 1: s = 0, e = 2 is reported as slide 1, element 3.
      // The first bad image ends the pass.
      if (!checked) return Failure(err_presentation_image(checked.error(), s + 1, e + 1, draft_cached));
      // The deck is changed in place, so the writer and later drafts see the absolute path and no
      // longer depend on the folder.
      image->path = common::lossy_utf8(checked->native());
    }
  }
  return {};
}

// Every text of the deck argument, keys and values, as the writer met it.
void add_json_texts(common::UnfitXmlCharacters& unfit, const Json& value) {
  if (value.is_string()) unfit.add(value.get_ref<const std::string&>());
  // Numbers, booleans and null end the recursion here. Keys are read for objects only, because the
  // iterator's key() throws on an array.
  if (!value.is_structured()) return;
  for (auto item = value.begin(); item != value.end(); ++item) {
    if (value.is_object()) unfit.add(item.key());
    add_json_texts(unfit, *item);
  }
}

}  // namespace

// The wording promises an unchanged draft, so this text may only be returned ahead of the first
// draft save.
std::string err_presentation_unchanged(std::string_view error) {
  return fmt::format(
      "{}. Existing file and last authoring draft are unchanged. Use edit_presentation with the latest edit_targets "
      "to repair specific objects; do not submit an empty deck or placeholder spec.",
      error);
}

std::string err_presentation_image(std::string_view error, std::size_t slide, std::size_t element,
                                   bool draft_cached) {
  return fmt::format("{}. Image at slide {}, element {} was not loaded; file unchanged. {}", error, slide, element,
                     draft_cached ? kImageHintCached : kImageHintUncached);
}

std::string err_presentation_repair_hint(bool draft_cached, std::string_view error) {
  if (!draft_cached) return std::string(error);
  return fmt::format(
      "{}. Native draft cached: repair only the reported fields via presentation.edits (1-based slide/element); do "
      "not resend the full deck.",
      error);
}

// One deck travels through the whole function and is changed on the way: compact input is
// expanded, edits are applied, tables are fitted and image paths are made absolute. Only then is
// it measured and written. Errors before save_pptx_file leave the destination untouched; those
// after it concern a file already written.
tl::expected<Json, std::string> run_create_presentation(store::Connection& connection, const Json& arguments) {
  auto roots = documents::load_authorized_roots(connection);
  if (!roots) return Failure(std::move(roots).error());
  auto resolved = resolve_path_argument(arguments, "path", "path required", *roots, false);
  if (!resolved) return Failure(std::move(resolved).error());
  const fs::path destination = std::move(*resolved);
  if (!destination_has_extension(destination, "pptx")) return Failure("destination must be .pptx");
  const auto presentation = arguments.find("presentation");
  if (presentation == arguments.end()) return Failure("presentation required");

  auto expanded = documents::expand_compact_presentation(*presentation);
  if (!expanded) return Failure(std::move(expanded).error());
  auto resolved_deck = documents::presentation_edits_apply(connection, destination, std::move(*expanded));
  if (!resolved_deck) return Failure(std::move(resolved_deck).error());
  documents::PresentationSpec deck = std::move(*resolved_deck);
  std::vector<std::string> normalization_warnings = documents::table_column_width_findings(deck);
  // a slide a split added is named in validation by the model's slide
  std::vector<documents::SplitSlide> split;
  // Fitting may add slides, so from here on slide counts and positions follow the split deck,
  // including the returned `slides`. `split` is kept for the later checks, which use it to name
  // slides as they were submitted.
  for (std::string& finding : documents::fit_tables_to_slides(deck, &split))
    normalization_warnings.push_back(std::move(finding));

  // Validation runs early only when there is a file to protect: a broken deck is then refused
  // before it can replace the stored draft. For a new destination the deck goes on to be cached
  // first, so that it can be repaired by edits.
  if (file_exists(destination)) {
    if (auto valid = documents::validate_deck_elements(deck, split); !valid)
      return Failure(err_presentation_unchanged(valid.error()));
  }
  // A draft that cannot be saved only loses the repair hints: the write
  // itself does not depend on it.
  bool draft_cached = documents::save_presentation_draft(connection, destination, deck).has_value();
  if (auto images = resolve_image_paths(deck, destination, *roots, draft_cached); !images) {
    return Failure(std::move(images).error());
  }
  // This save stores the resolved image paths. It stands left of the || so that it always runs;
  // with the operands swapped, a successful first save would skip it. If it fails, the earlier
  // draft still counts as cached.
  draft_cached = documents::save_presentation_draft(connection, destination, deck).has_value() || draft_cached;
  // Placed after both saves so that the refusal can offer `reuse_draft`: the caller repeats the
  // call with overwrite=true and need not send the deck again.
  if (file_exists(destination) && !true_argument(arguments, "overwrite")) {
    return Failure(std::string(draft_cached ? kTargetExistsDraftCached : kTargetExists));
  }
  // Overflowing text does not stop the write; the findings are returned as `layout_warnings`. Only
  // a failure to work them out refuses the call.
  auto layout = documents::deck_text_overflow_findings(deck, split);
  if (!layout) return Failure(err_presentation_repair_hint(draft_cached, layout.error()));

  // The guard times the write alone. A failed save returns before finish_ok, so the stage is not
  // marked as successful.
  documents::StageGuard stage = documents::task_timing_stage(kWritePptxStage, {{"slides", deck.slides.size()}});
  auto bytes = documents::save_pptx_file(destination, deck);
  if (!bytes) return Failure(std::move(bytes).error());
  stage.finish_ok();

  // Kept apart from `draft_cached`: an earlier draft lacks the new file's fingerprint, so only a
  // save made after the write tells whether incremental edits are available.
  const bool incremental_edit_available = documents::save_presentation_draft(connection, destination, deck).has_value();
  const bool indexed = documents::reindex_written_file(connection, destination);
  const std::string path = common::lossy_utf8(destination.native());
  // Follows the re-indexing, which may be what gives a new file its row. Without an id the result
  // carries null and a reference made from the path.
  const auto file_id = store::lookup_file_id_by_path(connection, path);
  auto audited = documents::with_store(connection, [&](store::Store& store) {
    return store::insert_audit_log(store, store::AuditKind::FileMutation, std::nullopt, std::nullopt,
                                   {{"source", "assistant_chat"},
                                    {"operation", "create_presentation"},
                                    {"path", path},
                                    {"bytes", *bytes}});
  });
  if (!audited) return Failure(format_store_error(audited.error()));

  // Built from the deck as written, so targets include slides added by a split and can be used
  // directly in the next edit.
  auto edit_targets = documents::deck_element_index(deck);
  if (!edit_targets) return Failure(std::move(edit_targets).error());
  const std::optional<std::int64_t> id = file_id ? std::optional<std::int64_t>(*file_id) : std::nullopt;
  Json result{{"path", path},
              {"file_id", id ? Json(*id) : Json(nullptr)},
              {"answer_reference", documents::file_source_ref_json(path, id)},
              {"answer_instruction", kPresentationAnswerInstruction},
              {"bytes", *bytes},
              {"slides", deck.slides.size()},
              {"indexed", indexed},
              {"document_qa_required", true},
              {"incremental_edit_available", incremental_edit_available},
              {"edit_targets", std::move(*edit_targets)},
              {"layout_warnings", documents::layout_warnings_json(*layout)},
              {"normalization_warnings", std::move(normalization_warnings)},
              {"design_warnings", documents::deck_audit(deck)},
              {"composition_review", documents::deck_composition_summary(deck)},
              {"artifacts", Json::array({path})}};
  common::UnfitXmlCharacters unfit;
  // Scans the call's own argument, not the resolved deck. Text that came from a cached draft is
  // therefore not reported again when a call sends only edits.
  add_json_texts(unfit, *presentation);
  if (unfit.count > 0) result["unsupported_characters"] = Json::array({unfit.note("dropped")});
  return result;
}

}  // namespace tarvo::assistant
