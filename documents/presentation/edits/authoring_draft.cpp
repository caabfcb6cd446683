/*
 * Saves a deck as JSON text in the app settings and later serves its editable elements page by
 * page. Saving takes the fingerprint of the file as it is on disk at that moment, so it has to
 * come after the deck's file is written. Resolving goes the other way: it reads the setting,
 * compares fingerprints, rebuilds the deck, lists its targets and cuts out the page asked for. The
 * functions keep no state of their own between calls.
 */
#include "documents/presentation/edits/authoring_draft.hpp"

#include "common/crypto/sha256.hpp"
#include "common/json/json_reader.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "documents/files/file_fingerprint.hpp"
#include "documents/presentation/edits/edit_targets.hpp"
#include "memory/app_settings.hpp"

#include <sys/stat.h>

#include <limits>

namespace tarvo::documents {
namespace {

using Json = nlohmann::json;

constexpr int kDraftVersion = 1;

Json status(bool current, std::string_view editor) { return Json{{"current", current}, {"editor", editor}}; }

}  // namespace

// The path is hashed as given: "a/b" and "a/./b" get different keys, so saving and resolving must
// use the same spelling.
std::string authoring_draft_key(const std::filesystem::path& path) {
  return std::string(kAuthoringDraftKeyPrefix) + common::sha256_hex(common::lossy_utf8(path.native()));
}

tl::expected<std::optional<std::string>, std::string> present_file_fingerprint(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(file_content_fingerprint(path)));
}

// The null stored when there was no file reads back as none, which equals the result of
// present_file_fingerprint while the file is still absent.
std::optional<std::string> stored_draft_fingerprint(const Json& draft) {
  if (!draft.is_object()) return std::nullopt;
  const auto found = draft.find("file_fingerprint");
  if (found == draft.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

tl::expected<void, std::string> save_presentation_draft(store::Connection& store, const std::filesystem::path& path,
                                                        const PresentationSpec& deck) {
  // Fingerprint and deck are both ready before the store is touched, so a failure in either leaves
  // an earlier draft in place.
  const std::optional<std::string> fingerprint = TRY(present_file_fingerprint(path));
  Json spec = TRY(presentation_deck_to_json(deck));
  const Json draft{{"version", kDraftVersion},
                   {"file_fingerprint", fingerprint ? Json(*fingerprint) : Json(nullptr)},
                   {"spec", std::move(spec)}};
  auto stored = memory::set_app_setting(store, authoring_draft_key(path), deck_json_text(draft));
  if (!stored) return tl::unexpected(stored.error().message());
  return {};
}

tl::expected<Json, std::string> deck_element_index(const PresentationSpec& deck) {
  const Json json = TRY(presentation_deck_to_json(deck));
  Json index = Json::array();
  std::uint64_t number = 0;
  // Slides are numbered from 1 because the number is raised before use. Both lookups are on const
  // JSON, which adds no missing key, so "slides" and "elements" must be there.
  for (const Json& slide : json["slides"]) index.push_back(slide_edit_targets(slide["elements"], ++number));
  return index;
}

tl::expected<Json, std::string> resolve_edit_targets(store::Connection& store, const std::filesystem::path& path,
                                                     std::uint64_t offset, std::uint64_t limit,
                                                     std::optional<EditTargetFocus> focus) {
  auto text = memory::get_app_setting(store, authoring_draft_key(path));
  if (!text) return tl::unexpected(text.error().message());
  // The outer result tells of a failed read, the inner one of a path with no draft; the latter is
  // a normal answer, not an error.
  if (!*text) {
    Json out = status(false, "edit_presentation_objects");
    out["reason"] = kNotANativeDraft;
    return out;
  }
  auto draft = common::parse_json(**text);
  if (!draft) return tl::unexpected(err_presentation_draft(draft.error().message()));
  // This comes before the deck is rebuilt, so a stale draft gives its status even if its spec can
  // no longer be read.
  if (TRY(present_file_fingerprint(path)) != stored_draft_fingerprint(*draft)) {
    Json out = status(false, "edit_presentation_objects");
    out["reason"] = kFileChanged;
    out["instruction"] = kStaleDraftInstruction;
    return out;
  }
  const Json spec = draft->is_object() && draft->contains("spec") ? (*draft)["spec"] : Json(nullptr);
  const PresentationSpec deck = TRY(deserialize_presentation_slides(spec));
  Json targets = Json::array();
  for (Json& slide : TRY(deck_element_index(deck))) {
    // Flattening makes offsets run across the whole deck: if the first slide gives 3 records,
    // offset 3 is the first record of the second.
    for (Json& record : slide) targets.push_back(std::move(record));
  }
  const std::uint64_t total = targets.size();
  std::uint64_t start = offset;
  // A focus that matches replaces the offset; one that matches nothing leaves the offset in force.
  if (focus) {
    for (std::uint64_t i = 0; i < total; ++i) {
      if (targets[i]["slide"] == focus->slide && targets[i]["element"] == focus->element) {
        start = i;
        break;
      }
    }
  }
  Json page = Json::array();
  // Subtracting from `i` avoids the overflow that start + limit could have. Records are moved out,
  // so the total and the focus search must come first. An offset past the end gives an empty page.
  for (std::uint64_t i = start; i < total && i - start < limit; ++i) page.push_back(std::move(targets[i]));
  // The sum stops at the largest value instead of wrapping round to a small offset. With 25
  // targets and a limit of 10, offset 0 leads to 10, while offset 20 gives 30 and so null.
  const std::uint64_t next =
      limit > std::numeric_limits<std::uint64_t>::max() - start ? std::numeric_limits<std::uint64_t>::max() : start + limit;
  Json out = status(true, "edit_presentation");
  out["offset"] = start;
  out["edit_targets"] = std::move(page);
  out["total_targets"] = total;
  out["next_offset"] = next < total ? Json(next) : Json(nullptr);
  out["instruction"] = kCurrentDraftInstruction;
  return out;
}

std::string err_presentation_draft(std::string_view error) { return "presentation draft: " + std::string(error); }
std::string err_presentation_edits(std::string_view error) { return "presentation edits: " + std::string(error); }
std::string err_presentation_spec(std::string_view error) { return "presentation spec: " + std::string(error); }

const Json* slide_value_at(const Json& deck, std::size_t index) {
  if (!deck.is_object()) return nullptr;
  const auto slides = deck.find("slides");
  if (slides == deck.end() || !slides->is_array() || index >= slides->size()) return nullptr;
  return &(*slides)[index];
}

// Casting const away is allowed because `deck` itself is not const here. The pointer leads into
// the deck and may dangle once its slides are added to or removed.
Json* slides_array_entry(Json& deck, std::size_t index) {
  return const_cast<Json*>(slide_value_at(std::as_const(deck), index));
}

// `elements` must be an array longer than `index`, since the const lookup does not check the
// range. An element without a text counts as different.
bool element_text_differs(const Json& elements, std::size_t index, std::string_view text) {
  const Json& element = elements[index];
  if (!element.is_object()) return true;
  const auto found = element.find("text");
  return found == element.end() || !found->is_string() || found->get_ref<const std::string&>() != text;
}

}  // namespace tarvo::documents
