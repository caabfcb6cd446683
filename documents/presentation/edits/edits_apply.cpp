/*
 * Chooses between a full specification, the stored draft and the draft with edits, and returns the
 * resulting deck without writing it. For edits, load_draft checks the file and normalises the
 * draft, then apply_edits keeps two copies: selectors are resolved against the unchanged snapshot,
 * while changes go to the live copy. The order is fixed: field edits first, appended elements
 * next, removals last, so the positions found in the snapshot stay valid throughout. Errors are
 * strings, and the first one drops the whole batch along with its live copy.
 */
#include "documents/presentation/edits/edits_apply.hpp"

#include "common/json/json_reader.hpp"
#include "common/try.hpp"
#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/presentation/edits/edit_targets.hpp"
#include "documents/presentation/edits/editable_fields.hpp"
#include "documents/presentation/edits/edits_record.hpp"
#include "documents/records/null_members.hpp"
#include "documents/records/tool_results.hpp"
#include "memory/app_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace tarvo::documents {
namespace {

using Json = nlohmann::json;
using Position = std::pair<std::size_t, std::size_t>;  // slide, element; from 0
using Failure = tl::unexpected<std::string>;

// Same limit as maxItems in edit_presentation_parameters_schema; the two have to change together,
// and kAppendCount spells the number out too.
constexpr std::size_t kMaxAppendedElements = 100;

constexpr std::string_view kReuseOnly = "presentation reuse requires only {reuse_draft:true}";
constexpr std::string_view kInvalidDraft = "Invalid authoring draft; supply the full presentation spec";
constexpr std::string_view kEmptyEdits = "presentation edits must not be empty";
constexpr std::string_view kTargetMixed =
    "presentation edit target cannot be mixed with legacy selectors; no edits were written";
constexpr std::string_view kTargetInvalid =
    "presentation edit target must be a current target_id or a positive 1-based element index";
constexpr std::string_view kOutOfRange = "presentation edit slide/element index is out of range (indices start at 1)";
constexpr std::string_view kStaleTarget =
    "presentation edit target_id is unknown or stale; use the latest edit_targets. No edits were written";
constexpr std::string_view kTargetDisagrees =
    "presentation edit target_id disagrees with element/match_text; set unused selectors to null. No edits were "
    "written";
constexpr std::string_view kElementFromOne = "presentation edit element must start at 1";
constexpr std::string_view kNoSelector = "presentation edit requires element or exact match_text";
constexpr std::string_view kDeleteAlone =
    "presentation delete must select one exact object without other edits; no edits were written";
constexpr std::string_view kUnsupportedKind = "presentation edit kind is unsupported";
constexpr std::string_view kChangeOfDeleted = "presentation delete cannot be combined with changes to the same object";
constexpr std::string_view kNoChange = "presentation edit must change at least one field";
constexpr std::string_view kAppendCount = "append_elements needs 1..100 native elements per addition";
constexpr std::string_view kAppendSlide = "append_elements slide index is out of range (indices start at 1)";

// tl::unexpected converts to each tl::expected with a string error, so one helper serves functions
// with different result types.
Failure fail(std::string_view text) { return Failure(std::string(text)); }

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The 25 content fields of an edit, null where not given.
Json edit_patch(const ElementEdit& edit) {
  // Null stands for "not given", so an edit cannot set a field back to null: apply_edit skips such
  // values.
  return Json{{"x", optional_json(edit.x)},
              {"y", optional_json(edit.y)},
              {"width", optional_json(edit.width)},
              {"height", optional_json(edit.height)},
              {"size", optional_json(edit.size)},
              {"text", optional_json(edit.text)},
              {"column_widths", optional_json(edit.column_widths)},
              {"font", optional_json(edit.font)},
              {"color", optional_json(edit.color)},
              {"bold", optional_json(edit.bold)},
              {"italic", optional_json(edit.italic)},
              {"align", optional_json(edit.align)},
              {"vertical_align", optional_json(edit.vertical_align)},
              {"line_spacing", optional_json(edit.line_spacing)},
              {"path", optional_json(edit.path)},
              {"alt", optional_json(edit.alt)},
              {"fit", optional_json(edit.fit)},
              {"crop", image_crop_json(edit.crop)},
              {"shape", optional_json(edit.shape)},
              {"fill", optional_json(edit.fill)},
              {"stroke", optional_json(edit.stroke)},
              {"stroke_width", optional_json(edit.stroke_width)},
              {"header_fill", optional_json(edit.header_fill)},
              {"body_fill", optional_json(edit.body_fill)},
              {"header_color", optional_json(edit.header_color)}};
}

std::string number_list(const std::vector<std::size_t>& numbers) {
  return fmt::format("[{}]", fmt::join(numbers, ", "));
}

// The draft of `path` as deck JSON, once the file guard let it through.
tl::expected<Json, std::string> load_draft(store::Connection& store, const std::filesystem::path& path) {
  // Two layers: the outer result is a store failure, the inner optional is a path with no draft.
  auto text = memory::get_app_setting(store, authoring_draft_key(path));
  if (!text) return fail(text.error().message());
  if (!*text) return fail(kNoAuthoringDraft);
  auto draft = common::parse_json(**text);
  if (!draft) return fail(kInvalidDraft);
  // Compared before the spec is read, so a file changed elsewhere is reported as such even when
  // the draft is also unreadable as a deck.
  if (TRY(present_file_fingerprint(path)) != stored_draft_fingerprint(*draft)) return fail(kDraftChangedOutside);
  const Json spec = draft->is_object() && draft->contains("spec") ? (*draft)["spec"] : Json(nullptr);
  auto deck = deserialize_presentation_slides(spec);
  if (!deck) return fail(err_presentation_draft(deck.error()));
  // Going through the typed deck and back gives each element the complete member set of its kind,
  // with null for unset options. apply_edit relies on that when it asks whether an element has a
  // field.
  return presentation_deck_to_json(*deck);
}

// Turns a current-style `target` into the legacy selector it stands for.
tl::expected<void, std::string> resolve_target(ElementEdit& edit) {
  if (!edit.target) return {};
  if (edit.target_id || edit.element || edit.match_text) return fail(kTargetMixed);
  const Json& target = *edit.target;
  // nlohmann keeps parsed non-negative integers as unsigned, while a value built from a signed C++
  // integer stays signed, so both are accepted. 0, -1, 2.0 and "" fall through to the error.
  if (target.is_number_unsigned() && target.get<std::uint64_t>() >= 1) {
    edit.element = target.get<std::uint64_t>();
  } else if (target.is_number_integer() && !target.is_number_unsigned() && target.get<std::int64_t>() >= 1) {
    edit.element = static_cast<std::uint64_t>(target.get<std::int64_t>());
  } else if (target.is_string() && !target.get_ref<const std::string&>().empty()) {
    edit.target_id = target.get<std::string>();
  } else {
    return fail(kTargetInvalid);
  }
  return {};
}

// The 0-based index of the element the edit selects on its snapshot slide.
tl::expected<std::size_t, std::string> select_element(const ElementEdit& edit, const Json& elements) {
  if (edit.target_id) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // The id holds the slide and element numbers as well as the hash, so two identical boxes on
      // one slide still have different ids, and an element that moved no longer matches its old
      // one.
      if (element_target_id(elements[i], edit.slide, i + 1) != *edit.target_id) continue;
      // Selectors given next to an id do not narrow the search, they have to agree with it.
      if ((edit.element && *edit.element != i + 1) || (edit.match_text && element_text_differs(elements, i, *edit.match_text))) {
        return fail(kTargetDisagrees);
      }
      return i;
    }
    return fail(kStaleTarget);
  }
  if (edit.match_text) {
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const Json& element = elements[i];
      if (element.is_object() && element.value("type", Json()) == "text" && !element_text_differs(elements, i, *edit.match_text)) {
        matches.push_back(i + 1);
      }
    }
    // The number picks among equal texts. With matches 2 and 5, element 5 gives index 4, while
    // element 3 is refused and the message lists [2, 5].
    if (edit.element) {
      if (*edit.element == 0) return fail(kElementFromOne);
      if (std::find(matches.begin(), matches.end(), *edit.element) == matches.end()) {
        return fail(fmt::format("presentation edit element disagrees with match_text on slide {}; matching elements: "
                                "{}. No edits were written",
                                edit.slide, number_list(matches)));
      }
      return *edit.element - 1;
    }
    if (matches.size() != 1) {
      return fail(fmt::format("presentation edit match_text must match exactly one text box on slide {}; found {}. "
                              "Inspect edit_targets; no edits were written",
                              edit.slide, matches.size()));
    }
    return matches.front() - 1;
  }
  // Only the lower bound is checked here; apply_edit compares the index with the number of
  // elements.
  if (!edit.element || *edit.element == 0) return fail(kNoSelector);
  return *edit.element - 1;
}

// `snapshot` is the deck before the batch and `live` the one being changed. If one edit turns "A"
// into "B", a later edit can still select that box by "A". `deleted` and `changed` hold positions
// so that a removal and a change of one element are refused in either order.
struct EditState {
  Json live;
  const Json snapshot;
  std::set<Position> deleted{};
  std::set<Position> changed{};
};

tl::expected<void, std::string> check_kind(const ElementEdit& edit, const Json& element, const Json& patch) {
  // "geometry" suits each element type, charts included. For other kinds the type is compared
  // first, so kind "chart" on a chart gets past this test and is refused below as unsupported.
  if (*edit.kind != "geometry") {
    const Json type = element.value("type", Json());
    if (type != *edit.kind) {
      return fail(fmt::format("presentation edit kind {} does not match target type {}; inspect current edit_targets; "
                              "no edits were written",
                              *edit.kind, deck_json_text(type)));
    }
  }
  const auto fields = element_editable_fields(*edit.kind);
  if (!fields) return fail(kUnsupportedKind);
  for (const auto& [name, value] : patch.items()) {
    if (value.is_null() || std::find(fields->begin(), fields->end(), name) != fields->end()) continue;
    return fail(fmt::format("presentation edit field {} is not valid for kind {}; no edits were written", name,
                            *edit.kind));
  }
  return {};
}

tl::expected<void, std::string> apply_edit(EditState& state, ElementEdit edit) {
  TRY(resolve_target(edit));
  // Checked before the subtraction, which would wrap 0 to a huge index.
  if (edit.slide == 0) return fail(kOutOfRange);
  const std::size_t slide = edit.slide - 1;
  const Json* snapshot_slide = slide_value_at(state.snapshot, slide);
  if (snapshot_slide == nullptr || !snapshot_slide->is_object() || !snapshot_slide->contains("elements") ||
      !(*snapshot_slide)["elements"].is_array()) {
    return fail(kOutOfRange);
  }
  const Json& snapshot_elements = (*snapshot_slide)["elements"];
  const std::size_t index = TRY(select_element(edit, snapshot_elements));
  const Json targets = slide_edit_targets(snapshot_elements, edit.slide);
  // Edits change members inside elements but never add or remove elements, so a slide found in the
  // snapshot is also in `live`, at the same index.
  Json* live_slide = slides_array_entry(state.live, slide);
  Json& live_elements = (*live_slide)["elements"];
  if (index >= live_elements.size() || !live_elements[index].is_object()) return fail(kOutOfRange);
  Json& element = live_elements[index];
  const Json patch = edit_patch(edit);
  const Position position{slide, index};

  if (edit.kind && *edit.kind == "delete") {
    const bool bare = std::all_of(patch.begin(), patch.end(), [](const Json& v) { return v.is_null(); });
    // insert runs only when the first two tests pass, and its false result catches a second delete
    // of the same element. The element stays in `live` until apply_edits has finished the other
    // work.
    if (!bare || state.changed.contains(position) || !state.deleted.insert(position).second) return fail(kDeleteAlone);
    return {};
  }
  // The kind is optional. Without it only the member test below applies, which is wider: a table's
  // `size` can then be changed, though kind "table" refuses it.
  if (edit.kind) TRY(check_kind(edit, element, patch));
  if (state.deleted.contains(position)) return fail(kChangeOfDeleted);
  state.changed.insert(position);

  bool replaced = false;
  for (const auto& [name, value] : patch.items()) {
    if (value.is_null()) continue;
    // An unset option is present as null and can be set; a missing key means the element's kind
    // has no such field, as with `crop` on a text box.
    if (!element.contains(name)) {
      const Json type = element.value("type", Json());
      return fail(fmt::format("presentation edit field {} is not supported by {} at slide {}, element {}. Set unused "
                              "fields to null. Use exact match_text for text edits. edit_targets: {}. No edits were "
                              "written",
                              name, type.is_string() ? type.get<std::string>() : "element", edit.slide, index + 1,
                              deck_json_text(targets)));
    }
    element[name] = value;
    replaced = true;
  }
  if (!replaced) return fail(kNoChange);
  return {};
}

tl::expected<void, std::string> append_group(Json& live, const AppendElements<Element>& group) {
  if (group.elements.empty() || group.elements.size() > kMaxAppendedElements) return fail(kAppendCount);
  Json* slide = group.slide == 0 ? nullptr : slides_array_entry(live, group.slide - 1);
  if (slide == nullptr || !slide->is_object() || !slide->contains("elements") || !(*slide)["elements"].is_array()) {
    return fail(kAppendSlide);
  }
  for (const Element& element : group.elements) (*slide)["elements"].push_back(TRY(element_to_json(element)));
  return {};
}

tl::expected<PresentationSpec, std::string> apply_edits(Json deck, const Json& value) {
  auto edits = deserialize_presentation_edits(value);
  if (!edits) return fail(err_presentation_edits(edits.error()));
  if (edits->edits.empty() && edits->append_elements.empty()) return fail(kEmptyEdits);
  EditState state{deck, deck};
  for (ElementEdit& edit : edits->edits) TRY(apply_edit(state, std::move(edit)));
  for (const auto& group : edits->append_elements) TRY(append_group(state.live, group));
  // Highest positions first, so every index still to be removed stays valid.
  for (auto it = state.deleted.rbegin(); it != state.deleted.rend(); ++it) {
    Json& elements = (*slides_array_entry(state.live, it->first))["elements"];
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(it->second));
  }
  // Reading the result again checks the patched values by the same rules as a full specification,
  // since the edits above put them in as plain JSON.
  auto result = deserialize_presentation_slides(state.live);
  if (!result) return fail(err_presentation_edits(result.error()));
  return std::move(*result);
}

enum class Form { kSpecification, kReuse, kEdits };

// reuse_draft is looked at first, so {"reuse_draft":true,"edits":[]} is an error, not an edit
// batch; so is {"reuse_draft":false}. Values that are no object, or an empty one, count as a
// specification, and the deck reader reports what is wrong with them.
tl::expected<Form, std::string> argument_form(const Json& value) {
  if (!value.is_object() || value.empty()) return Form::kSpecification;
  if (value.contains("reuse_draft")) {
    if (value.size() == 1 && value["reuse_draft"] == true) return Form::kReuse;
    return fail(kReuseOnly);
  }
  if (value.contains("edits") || value.contains("append_elements")) return Form::kEdits;
  return Form::kSpecification;
}

}  // namespace

tl::expected<PresentationSpec, std::string> presentation_edits_apply(store::Connection& store,
                                                                     const std::filesystem::path& path, Json value) {
  walk_ui_value(value);
  const Form form = TRY(argument_form(value));
  if (form == Form::kSpecification) {
    auto deck = deserialize_presentation_slides(value);
    if (!deck) return fail(err_presentation_spec(deck.error()));
    return std::move(*deck);
  }
  // A full specification has returned by now, so it needs neither a stored draft nor a matching
  // file.
  Json draft = TRY(load_draft(store, path));
  if (form == Form::kEdits) return apply_edits(std::move(draft), value);
  auto deck = deserialize_presentation_slides(draft);
  if (!deck) return fail(err_presentation_draft(deck.error()));
  return std::move(*deck);
}

}  // namespace tarvo::documents
