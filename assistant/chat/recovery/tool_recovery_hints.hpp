/*
 * Supplies the instruction text of each failure class that choose_failure_class can return. The
 * classes keep only string_views onto these literals, whose static storage lets a FailureClass be
 * copied and returned freely. classify_failure then writes the text into the output's recovery
 * object under "instruction". Adjacent literals are joined with nothing between them, so a
 * continued line must carry its own trailing space. Several texts name tools, arguments and output
 * fields, so a rename there has to be repeated here.
 */
#pragma once

// The fixed hint texts that a classified tool failure carries in its
// recovery instruction. The model reads them as they stand, so every byte
// counts; one constant per hint, shared by the recorder and its tests.

#include <string_view>

namespace tarvo::assistant {

// Fallback of kToolFailed, used when no rule matched. A download_image error with neither of its
// two known prefixes ends here, for example. Nothing is known about how far such a call got, hence
// the warning about effects and paid work.
inline constexpr std::string_view kGeneralHint =
    "Inspect the actual error and current resource state, then correct arguments, refresh stale "
    "identifiers or choose an available capability. The tool did not complete successfully; effects or "
    "paid work may already have occurred. Never blindly replay a write or paid request, invent a result, "
    "bypass permission, or report completion.";
// Chosen before the tool is looked at, from the invalid-arguments code or the "Invalid tool
// arguments JSON:" prefix. It may say that the handler was not executed only because those two
// signs mark a call refused on its arguments.
inline constexpr std::string_view kSchemaHint =
    "Correct the reported field using this tool's schema: exact type, required fields, enum and bounds. "
    "Remove unknown fields. The handler was not executed; do not resend the same invalid arguments.";
// For create_presentation and edit_presentation errors that begin with "presentation ", "slide "
// or "invalid canvas", in lower case.
inline constexpr std::string_view kPresentationArgumentsHint =
    "Correct the reported element and fields using current native edit_targets and the matching edit "
    "kind. Delete with kind=delete, never zero dimensions or an opaque overlay. Do not repeat unchanged "
    "arguments.";
// Given for one edit_presentation_objects error, yet it points to a different tool,
// edit_presentation, for the deletion.
inline constexpr std::string_view kConnectorExtentHint =
    "Use positive width/height for non-connectors. To delete from a current native draft use "
    "edit_presentation kind=delete.";
// The source stays usable here: record_failure keys this failure by the canonical call, not by the
// download source as it does for kImageSourceHint.
inline constexpr std::string_view kImageDestinationHint =
    "Keep the observed source and use a .png destination. Do not use the failed destination as an "
    "existing image.";
// Goes with "Image source returned HTTP" errors. Their record is keyed by source, which is why the
// text rules out a mere change of destination.
inline constexpr std::string_view kImageSourceHint =
    "Choose another actually observed source URL. Renaming the destination does not fix a rejected "
    "source. Do not claim the file exists or pass it to another tool after failure.";
// The class is refreshable, so the inspect_presentation call asked for here also clears the
// recorded failure when it succeeds on the same target.
inline constexpr std::string_view kPresentationChangedHint =
    "Call inspect_presentation for this same file. Use native_draft.edit_targets only when current=true; "
    "otherwise use the preserving package editor and a fresh fingerprint. Do not overwrite external "
    "edits.";
inline constexpr std::string_view kSourceFingerprintHint =
    "Inspect the same source again. Copy its current fingerprint and exact object_id before editing; do "
    "not reuse the old snapshot.";
// Every shell or write_stdin failure past the argument check gets this text, whatever its error
// says, so it has to cover both a bad command and one that stopped halfway.
inline constexpr std::string_view kCommandHint =
    "Read exit_code/stdout/stderr and inspect the affected files/environment. Correct the actual command "
    "or dependency issue. Earlier command steps may have succeeded; do not replay side effects or start a "
    "duplicate process. Use write_stdin only with a live returned session ID.";
inline constexpr std::string_view kMemoryHint =
    "Use actual memory keys and the declared query/filter schema. Read existing state before repeating a "
    "memory mutation; do not invent IDs, broaden a deletion, or assume it succeeded.";
inline constexpr std::string_view kEnvironmentHint =
    "Use an installed skill name and read its actual contract. Check Python dependencies and the returned "
    "executable/environment; install only authorized missing packages. uv_missing requires environment "
    "setup, not claiming readiness or rerunning an unchanged command.";
// Shared by tools that only inspect and tools that write, so it asks for a check on whether a file
// was written instead of stating it.
inline constexpr std::string_view kDocumentOperationHint =
    "Inspect this file and its exact error before changing it. Preserve existing content; use current "
    "exact text/object selectors and fingerprints. Spreadsheet chart ranges are zero-based, exclude "
    "headers, and must stay inside current rows/columns. A renderer error is not delivery success. Verify "
    "whether any file was written before retrying.";
inline constexpr std::string_view kRetrievalHint =
    "Use actual returned paths/file_ids within authorized roots. Check the parent with list_dir or "
    "find_files_on_disk if a file is missing. Do not use a failed download/output as an existing file or "
    "silently substitute modification time for creation/download time. Inspect the specific "
    "query/type/filter error and correct it before retrying.";
// A successful document_outline on the same target clears the failure as well as supplying the
// fresh unit numbers.
inline constexpr std::string_view kDocumentStateHint =
    "Get a real file_id from query_files/semantic_search, inspect document_outline, then use returned "
    "unit numbers. start/end are 1-based with start<=end; offset_chars requires a single unit. A changed "
    "document requires a fresh outline, not guessed IDs.";
// The default for browser failures, including those with no code at all.
inline constexpr std::string_view kBrowserStateHint =
    "Inspect the receipt/effect_state. Observe this same tab before another input, use fresh observed "
    "element IDs and check preconditions. If effect_state is unknown, verify whether the intended action "
    "already happened; never blindly replay. User pause/permission denial requires user action, not a "
    "bypass.";
// Only for the three browser codes that mean no usable connection. The arrow is a non-ASCII
// character and must stay valid UTF-8, because nlohmann::json by default throws when it dumps a
// string that is not.
inline constexpr std::string_view kBrowserCapabilityHint =
    "Stop browser calls for this turn. Ask the user to connect the extension in Settings → Connections. "
    "Do not bypass browser control with shell or desktop tools.";
// Answers the host failure kind app_not_found.
inline constexpr std::string_view kAppDiscoveryHint =
    "App acquisition did not resolve the requested identity. Use already returned observed candidates, or "
    "read the app catalog with cua.listApps()/cua.getState(); a localized name may differ. Choose only an "
    "observed canonical identity matching the user's intended app. Preserve exact matching and reject "
    "ambiguity; do not auto-select the first candidate, guess aliases, launch candidates, or bypass "
    "approval. Retry only acquisition/observation with a fresh var binding. Earlier effects are not "
    "rolled back; never replay inputs.";
// For a capture that was interrupted; kActionObservationInvalidatedHint covers an action refused
// because its earlier observation no longer held.
inline constexpr std::string_view kObservationInterruptedHint =
    "Real user input interrupted this capture, so the observation was rejected for safety. Respect the "
    "user's ongoing interaction and obtain a fresh observation of this same app before deciding on "
    "further actions. Do not reuse old indices or tokens, suppress the input guard, or automatically "
    "replay inputs. This does not undo earlier actions or prove that the whole cell had no effects.";
inline constexpr std::string_view kActionObservationInvalidatedHint =
    "The host rejected the action against an observation invalidated by real user input. Respect ongoing "
    "user activity; observe the same app again and verify any earlier effects before deciding whether "
    "another action is needed. Use fresh targets, do not suppress the input guard, and do not "
    "automatically replay any action.";
// Used only when cua_failure_had_no_effect holds and no known host failure kind applied, since its
// first sentence would be false for a cell that had acted.
inline constexpr std::string_view kDesktopCodeHint =
    "This cell made no host calls or native inputs. Submit executable JavaScript, not only comments, and "
    "correct the fixed syntax location if provided. Do not repeat unchanged code. This failure alone does "
    "not require a desktop refresh and does not clear any earlier stale-state or uncertain-effect guard. "
    "No automatic replay is permitted.";
// The cua_repl fallback when effects cannot be ruled out. The escaped quotes reach the model as
// plain quotes inside the sample call.
inline constexpr std::string_view kDesktopStateHint =
    "Read the actual API: app.click(index,{expected:{automationId:\"observed-native-ID\"}}) for a target "
    "with a known native ID, or numeric index through native checks when the ID is known absent; "
    "app.click([x,y]), app.pressKey(key), app.getAXState()/getState(). Never invent methods or wrap an "
    "index in an object. Bindings may persist after a cell error and earlier actions may have happened. "
    "Observe the affected app and verify effects before new input; use fresh indices. Restart through an "
    "entry point only if the kernel was discarded.";

}  // namespace tarvo::assistant
