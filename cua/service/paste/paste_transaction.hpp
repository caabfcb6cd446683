#pragma once

// The `paste` method: the content goes through the clipboard into the
// focused field of the approved window, and the user's clipboard comes back
// afterwards. Whenever the previous content could not be kept and put back,
// the paste is refused before the clipboard is written ("paste not
// attempted"); content that someone else writes meanwhile is never
// overwritten by the restore.

#include "cua/service/paste/paste_session.hpp"
#include "cua/service/paste/pasteboard.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::cua::service {

inline constexpr std::string_view kPasteUnchanged =
    "paste command was dispatched, but the same plain text field is unchanged. Delivery may be delayed: re-observe "
    "before another write; do not automatically replay the paste. For an intended whole-field plain text "
    "replacement, use the observed field's setValue after checking its current value";

enum class PasteVerdict { kUnchanged, kChanged, kIndeterminate };

// The method's entry: content and format word as the request gave them.
tl::expected<void, std::string> prepare_paste_content(const PasteSession& session, std::string_view content,
                                                      std::string_view format, const std::atomic<bool>& cancelled);

// The transaction for items already made.
tl::expected<void, std::string> paste_through_clipboard(const PasteSession& session,
                                                        const std::vector<PasteboardItem>& items,
                                                        const std::atomic<bool>& cancelled);

tl::expected<void, std::string> paste_verdict_result(PasteVerdict verdict);

}  // namespace tarvo::cua::service
