/*
 * Puts content on the clipboard, presses the paste shortcut in the approved window and judges from
 * the field's text whether anything happened. prepare_paste_content turns the content into items
 * for paste_through_clipboard, which waits for focus, fingerprints the field, snapshots the
 * clipboard, writes, pastes, verifies and restores, in that order. The PasteContext made by
 * wait_for_focus carries the focused field's identity along, and check_paste_target compares
 * against it before the snapshot, the write and the shortcut. Nothing returns early between the
 * write and the restore; failures from those steps are held and reported afterwards.
 */
#include "cua/service/paste/paste_transaction.hpp"

#include "common/crypto/blake3.hpp"
#include "cua/protocol/errors.hpp"
#include "cua/service/paste/clipboard_payloads.hpp"
#include "cua/service/paste/paste_focus.hpp"
#include "platform/desktop/clipboard.hpp"

#include <chrono>
#include <optional>
#include <thread>

namespace tarvo::cua::service {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kFocusWait = 1s;
constexpr auto kFocusPoll = 20ms;
constexpr auto kVerifyPoll = 10ms;
// Both limits count from the same start: the field is first read after 250 ms, then about every 10
// ms, and is called unchanged only once 750 ms have passed.
constexpr auto kVerifyAtLeast = 250ms;
constexpr auto kVerifyUnchangedAfter = 750ms;

constexpr std::string_view kLiteralUnitActive =
    "An active literal unit owns native mutation; execute or cancel it first";
constexpr std::string_view kHtmlTarget = "text/html";
constexpr std::string_view kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8"};

using Check = tl::expected<void, std::string>;

tl::unexpected<std::string> fail(std::string_view text) { return tl::unexpected(std::string(text)); }

// Wraps the detail twice, first as a semantic failure and then as the text of a failed input, so
// the caller sees an input error that still carries the cause.
std::string focus_error(const std::string& detail) {
  const std::string semantic = CuaError::with_text(CuaError::Kind::kSemanticUnavailable, detail).message();
  return CuaError::input(InputFailure{InputFailureKind::kFailed, semantic}).message();
}

// The field before the paste. The identity shows whether a later read concerns the same field; a
// digest is enough to detect a change, so the text itself is not kept.
struct PasteBaseline {
  std::string identity;
  common::Blake3Hash digest;
};

// The paste context of one transaction.
struct PasteContext {
  // The session and the flag are borrowed and must outlive the context.
  const PasteSession& session;
  const std::atomic<bool>& cancelled;
  std::string focus_identity;
  PasteWindow window;
};

bool is_cancelled(const std::atomic<bool>& cancelled) { return cancelled.load(std::memory_order_acquire); }

// Waits until focus rests on a usable field of the approved window.
tl::expected<PasteContext, std::string> wait_for_focus(const PasteSession& session, const std::atomic<bool>& cancelled) {
  const auto deadline = Clock::now() + kFocusWait;
  for (;;) {
    if (is_cancelled(cancelled)) return fail("Paste cancelled while waiting for focus");
    auto window = session.current_window();
    if (!window) return tl::unexpected(window.error());
    if (auto prepared = session.check_preparation(*window); !prepared) return tl::unexpected(prepared.error());
    auto focus = read_paste_focus(*window, session.target_pid);
    if (!focus) return tl::unexpected(focus_error(focus.error()));
    // Checked again because the focus read takes time, and a preparation that held before it may
    // be gone afterwards.
    if (auto prepared = session.check_preparation(*window); !prepared) return tl::unexpected(prepared.error());
    if (is_cancelled(cancelled)) return fail("Paste cancelled while waiting for focus");
    const auto now = Clock::now();
    // The deadline is tested before readiness, so a field found ready only after the full second
    // is still refused.
    if (now >= deadline) return fail("Keyboard focus did not become ready; re-observe the approved field");
    if (focus->ready) return PasteContext{session, cancelled, std::move(focus->identity), *window};
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kFocusPoll));
  }
}

// Returns nothing when a later comparison could not be trusted to mean anything;
// verify_paste_effect then answers kIndeterminate instead of guessing.
std::optional<PasteBaseline> take_baseline(const PasteContext& context, const std::vector<PasteboardItem>& items) {
  const PasteboardItem* plain = nullptr;
  for (const auto& item : items) {
    if (item.type == kPlainTextType) {
      plain = &item;
      break;
    }
  }
  if (plain == nullptr || utf8_error_text(plain->data)) return std::nullopt;
  auto field = focused_field(context.window);
  // A field that already holds exactly the pasted text is left without a baseline: replacing "abc"
  // with "abc" changes nothing and would be reported as a paste that failed.
  if (!field || !field->text || *field->text == plain->data) return std::nullopt;
  return PasteBaseline{std::move(field->identity), common::blake3(*field->text)};
}

// The clipboard's form of the items, in their order; the encoders check
// each item first.
tl::expected<platform::ClipboardContent, std::string> clipboard_payload(const std::vector<PasteboardItem>& items) {
  platform::ClipboardContent content;
  for (const auto& item : items) {
    if (item.type == kHtmlType) {
      // The HTML encoder serves only as a check here; its result is dropped and the item's own
      // data is stored. The text branch below stores what its encoder returns.
      if (auto payload = html_clipboard_payload(item.data); !payload) return tl::unexpected(payload.error());
      content.push_back({std::string(kHtmlTarget), std::string(kHtmlTarget), 8, item.data});
    } else if (item.type == kPlainTextType) {
      // Plain text is offered under two target names, so an HTML request yields three entries. An
      // item of another type, such as the Markdown source, matches neither branch and is left out.
      auto text = text_clipboard_payload(item.data);
      if (!text) return tl::unexpected(text.error());
      for (std::string_view target : kTextTargets) content.push_back({std::string(target), std::string(target), 8, *text});
    }
  }
  return content;
}

// Reads the window and the focused field afresh on each call, since focus can move at any moment
// between the steps. A field that cannot be read counts as changed focus.
Check check_paste_target(const PasteContext& context) {
  if (is_cancelled(context.cancelled)) return fail("Paste cancelled before clipboard access");
  if (auto bound = context.session.require_bound_instance(); !bound) return bound;
  auto window = context.session.current_window();
  if (!window) return tl::unexpected(window.error());
  if (auto target = context.session.check_target_window(*window); !target) return target;
  auto field = focused_field(*window);
  if (!field || field->identity != context.focus_identity) {
    return fail("Paste focus changed; re-observe the approved field");
  }
  return {};
}

Check send_paste_shortcut(const PasteContext& context) {
  if (is_cancelled(context.cancelled)) return fail("Paste cancelled before shortcut");
  if (auto target = check_paste_target(context); !target) return target;
  // The shortcut gets its own view of the flag, so that a cancellation can still be noticed while
  // the keys are being pressed.
  return context.session.press_paste_shortcut([&cancelled = context.cancelled] { return is_cancelled(cancelled); });
}

// Compares the field with the baseline until it differs or time runs out. kChanged says only that
// the text is different, not that the pasted text arrived. Cancellation is an error whose text
// warns that the paste may already have been delivered.
tl::expected<PasteVerdict, std::string> verify_paste_effect(const PasteContext& context,
                                                            const std::optional<PasteBaseline>& baseline,
                                                            Clock::time_point start) {
  constexpr std::string_view kCancelledAfterShortcut = "native CUA cancelled; paste delivery may have occurred";
  if (is_cancelled(context.cancelled)) return fail(kCancelledAfterShortcut);
  // This wait runs even without a baseline: the caller restores the old clipboard right after this
  // function, and the application needs time to fetch the new content first.
  while (Clock::now() - start < kVerifyAtLeast) {
    std::this_thread::sleep_for(kVerifyPoll);
    if (is_cancelled(context.cancelled)) return fail(kCancelledAfterShortcut);
  }
  for (;;) {
    if (!baseline) return PasteVerdict::kIndeterminate;
    auto field = focused_field(context.window);
    // Focus on another field, or a field whose text cannot be read, proves nothing about the
    // paste, so the verdict stays open.
    if (!field || !field->text || field->identity != baseline->identity) return PasteVerdict::kIndeterminate;
    if (common::blake3(*field->text) != baseline->digest) return PasteVerdict::kChanged;
    if (Clock::now() - start >= kVerifyUnchangedAfter) return PasteVerdict::kUnchanged;
    std::this_thread::sleep_for(kVerifyPoll);
    if (is_cancelled(context.cancelled)) return fail(kCancelledAfterShortcut);
  }
}

}  // namespace

// Only kUnchanged is a failure; kIndeterminate passes as success because nothing shows that the
// paste was lost.
tl::expected<void, std::string> paste_verdict_result(PasteVerdict verdict) {
  if (verdict == PasteVerdict::kUnchanged) return fail(kPasteUnchanged);
  return {};
}

tl::expected<void, std::string> paste_through_clipboard(const PasteSession& session,
                                                        const std::vector<PasteboardItem>& items,
                                                        const std::atomic<bool>& cancelled) {
  if (auto bound = session.require_bound_instance(); !bound) return bound;
  if (is_cancelled(cancelled)) return fail("Paste cancelled before preparation");
  if (auto observed = session.require_observed_window(); !observed) return observed;
  if (is_cancelled(cancelled)) return fail("Paste cancelled during preparation");
  auto context = wait_for_focus(session, cancelled);
  if (!context) return tl::unexpected(context.error());
  // Taken before the clipboard is written and the shortcut sent, so the digest describes the field
  // without the paste.
  const std::optional<PasteBaseline> baseline = take_baseline(*context, items);

  auto clipboard = platform::Clipboard::shared();
  if (!clipboard) return tl::unexpected(clipboard.error());
  // Built before the clipboard is touched, so content the encoders refuse leaves the user's
  // clipboard as it was.
  auto payload = clipboard_payload(items);
  if (!payload) return tl::unexpected(payload.error());

  if (auto target = check_paste_target(*context); !target) return target;
  // An equal sequence number on both sides of the snapshot shows that it describes one clipboard
  // state. A different one means another program wrote in between.
  const std::uint32_t before = (*clipboard)->sequence();
  auto snapshot = (*clipboard)->snapshot();
  if (!snapshot) return tl::unexpected(snapshot.error());
  if ((*clipboard)->sequence() != before) return fail("Clipboard changed during snapshot; paste not attempted");
  // What was copied is owned and served again once the paste is done (and
  // handed to a clipboard manager when one runs): only content that could
  // not be copied refuses the paste, in the snapshot above.
  if (auto target = check_paste_target(*context); !target) return target;

  auto set = (*clipboard)->set(std::move(*payload));
  // Read straight after the write and handed to restore, which can tell by it whether someone else
  // has written since.
  const std::uint32_t after_set = (*clipboard)->sequence();
  // A failed write skips the shortcut and becomes its error, so control still reaches the restore.
  const Check shortcut = set ? send_paste_shortcut(*context) : Check(tl::unexpected(set.error()));
  auto verdict = verify_paste_effect(*context, baseline, Clock::now());
  auto restored = (*clipboard)->restore(after_set, std::move(*snapshot));

  // The earliest failure wins: shortcut, then verification, then restore. A failed restore also
  // outranks an unchanged field.
  if (!shortcut) return shortcut;
  if (!verdict) return tl::unexpected(verdict.error());
  if (!restored) return tl::unexpected(restored.error());
  auto result = paste_verdict_result(*verdict);
  // The unchanged message asks for a new observation before another write, so the old one is
  // dropped here.
  if (!result) session.reset_observation();
  return result;
}

tl::expected<void, std::string> prepare_paste_content(const PasteSession& session, std::string_view content,
                                                      std::string_view format, const std::atomic<bool>& cancelled) {
  // Refused before any items are made, because an active literal unit has the native input to
  // itself.
  if (session.literal_unit_active()) {
    return fail(CuaError::with_text(CuaError::Kind::kInvalidAction, std::string(kLiteralUnitActive)).message());
  }
  auto items = pasteboard_items(content, format);
  if (!items) return tl::unexpected(items.error());
  if (is_cancelled(cancelled)) return fail("native CUA cancelled before paste");
  if (session.desktop_locked()) return fail(CuaError::paused().message());
  return paste_through_clipboard(session, *items, cancelled);
}

}  // namespace tarvo::cua::service
