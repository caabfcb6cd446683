#pragma once

// The catalogue entries of the presentation tools: create_presentation,
// which writes a new editable deck from compact pages, a full slide
// specification or the cached draft; inspect_presentation, which lists the
// objects of an existing deck; and edit_presentation_objects, which moves,
// resizes, rotates, describes and crops existing objects in place. Their
// descriptions set the working order: gather assets, write once, revise by
// edit target, render and inspect.

#include <string_view>

#include "assistant/offer/tool_definition.hpp"

namespace tarvo::assistant {

inline constexpr std::string_view kCreatePresentationDescription =
    R"txt(Create an editable PPTX. Prefer compact pages for semantic cover/photo/comparison/process layouts; use full slides/elements only for bespoke diagrams or compositions. Never emit verbose geometry for an ordinary photo/story deck. From sourced local PNG/JPEG images, native text, tables, charts and shapes. Coordinates/font sizes are POINTS; default canvas 960x540. Set an intentional palette and typography; titles 32..42pt, body 20..28pt. Actual table/chart data stays editable; source URLs go in notes. Images use contain, cover or explicit crop fractions; verify important subjects and aspect. Colors are six-digit RGB. Research and acquire assets before this tool; it cannot fetch them. Every local asset must be inside authorized roots; paths may be relative to the destination directory. Returns exact edit_targets with geometry. For revisions use edit_presentation with target and kind; do not send a whole replacement deck to repair one object. An existing file requires overwrite:true. Only explicit reuse_draft:true reuses a cached draft; external changes invalidate it. Invalid geometry/types fail atomically; layout_warnings and design_warnings are advisory, not proof of visible defects. Render once with verify_document after each actual revision, inspect attached previews and all remaining inspection_pages, and fix concrete clipping/overlap/crop/content problems in one batch. Never hide old objects with new boxes or opaque overlays; edit/delete exact native targets. Once the current renders are readable, accurate and meet the brief, deliver; do not repeat writes/renders merely to eliminate advisory estimates. Imported templates use inspect_presentation and the preserving package/text tools; do not rebuild their opaque content.)txt";

inline constexpr std::string_view kInspectPresentationDescription =
    R"txt(Read-only object inspection of existing PPTX or a current cached native authoring draft whose file has not been written yet, including imported templates. Returns source fingerprint, exact XML part/object_id, object kind, text preview (600 chars), explicit position/size/rotation and picture crop. Coordinates are parent-local POINTS; nested group children are not slide-absolute. Some placeholder transforms are inherited and cannot be guessed. Use this before edit_presentation_objects. It preserves opaque complex content instead of reconstructing it. For exact text replacement use inspect_office/edit_office_text. Paginate with offset/limit, optionally filter an exact slide XML part. Still render and inspect for layout quality.)txt";

inline constexpr std::string_view kEditPresentationObjectsDescription =
    R"txt(Surgically edit existing/imported PPTX objects without rebuilding the deck. Inspect with inspect_presentation first; copy its fingerprint and exact part/object_id. Batch x/y/width/height in parent-local POINTS, rotation in degrees, alt text, or explicit source-edge crop fractions for pictures. Null means unused. Combine all fields for one object into one item. Does not move group children in slide-absolute coordinates, invent inherited transforms, replace image assets, or change text/fonts; use edit_office_text for exact text edits. All unmodified package parts (masters, themes, native charts, SmartArt, media, relationships) retain original bytes. Write a new path or set overwrite=true for an intended revision. Stale fingerprints and digitally signed packages are refused. Always verify_document and visually inspect affected slides afterwards; geometry/crop edits can overflow or stretch content.)txt";

inline constexpr std::string_view kReuseDraftDescription =
    "Must be true. Reuse the exact cached draft without resending content; still requires overwrite:true if the "
    "file exists.";

// "presentation" is an "anyOf" of the compact pages, the full specification
// and the closed {"reuse_draft"} object, in that order; both deck schemas are
// built afresh on every call, and so is the handler.
ToolDefinition create_presentation_tool_definition();
ToolDefinition inspect_presentation_tool_definition();
ToolDefinition edit_presentation_objects_tool_definition();

}  // namespace tarvo::assistant
