#include "platform/desktop/keyboard_layout_xkb.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <vector>

namespace tarvo::platform {

struct KeyboardLayout::State {
  Display* display = nullptr;
  int xkb_event_base = 0;
  xcb_connection_t* connection = nullptr;
  std::int32_t device = -1;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  std::uint64_t mapping_changes = 0;
  // The keysyms when the last change was counted.
  std::vector<KeySym> mapping;
  std::uint64_t keymap_loaded_at = ~std::uint64_t{0};
  // The lent key code and the row it had.
  std::optional<unsigned> lent;
  std::vector<KeySym> lent_row;
  int lent_width = 0;

  ~State() {
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (context != nullptr) xkb_context_unref(context);
    if (connection != nullptr) xcb_disconnect(connection);
  }

  // The core keyboard's keysyms as the server holds them now.
  std::vector<KeySym> core_mapping() const {
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int width = 0;
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &width);
    std::vector<KeySym> mapping;
    if (symbols != nullptr) {
      mapping.assign(symbols, symbols + static_cast<std::size_t>(max_code - min_code + 1) * static_cast<std::size_t>(width));
      XFree(symbols);
    }
    mapping.push_back(static_cast<KeySym>(width));
    return mapping;
  }

  // Counts the keymap changes that reached the input connection. The core
  // keyboard's events come from one device or another (a physical keyboard,
  // the XTEST keyboard the service types on), and a switch between them is
  // announced as a new keyboard even when its keys mean what they meant:
  // only a notice after which the keysyms differ counts.
  void count_changes() {
    bool noticed = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        noticed = true;
      } else if (event.type == xkb_event_base) {
        const auto* any = reinterpret_cast<const XkbAnyEvent*>(&event);
        if (any->xkb_type == XkbMapNotify || any->xkb_type == XkbNewKeyboardNotify) noticed = true;
      }
    }
    if (!noticed) return;
    std::vector<KeySym> now = core_mapping();
    if (now == mapping) return;
    mapping = std::move(now);
    ++mapping_changes;
  }
};

KeyboardLayout::KeyboardLayout(std::unique_ptr<State> state) : state_(std::move(state)) {}
KeyboardLayout::~KeyboardLayout() { (void)restore_spare_key(); }

tl::expected<std::unique_ptr<KeyboardLayout>, std::string> KeyboardLayout::open(void* display) {
  auto state = std::make_unique<State>();
  state->display = static_cast<Display*>(display);
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(state->display, &opcode, &state->xkb_event_base, &error_base, &major, &minor)) {
    return tl::unexpected(std::string("the X server lacks XKB"));
  }
  XkbSelectEvents(state->display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                  XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
  state->connection = xcb_connect(nullptr, nullptr);
  if (state->connection == nullptr || xcb_connection_has_error(state->connection) != 0) {
    return tl::unexpected(std::string("no X display can be opened for the keymap"));
  }
  if (!xkb_x11_setup_xkb_extension(state->connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return tl::unexpected(std::string("the X server's XKB cannot be used"));
  }
  state->device = xkb_x11_get_core_keyboard_device_id(state->connection);
  state->context =
      xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (state->device < 0 || state->context == nullptr) return tl::unexpected(std::string("no core keyboard"));
  state->mapping = state->core_mapping();
  return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(state)));
}

LayoutIdentity KeyboardLayout::identity() {
  state_->count_changes();
  XkbStateRec xkb{};
  XkbGetState(state_->display, XkbUseCoreKbd, &xkb);
  return {static_cast<std::uint32_t>(xkb.group), state_->mapping_changes};
}

tl::expected<void, std::string> KeyboardLayout::load_keymap() {
  state_->count_changes();
  if (state_->keymap != nullptr && state_->keymap_loaded_at == state_->mapping_changes) return {};
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(state_->context, state_->connection, state_->device,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return tl::unexpected(std::string("the keyboard's keymap cannot be read"));
  if (state_->keymap != nullptr) xkb_keymap_unref(state_->keymap);
  state_->keymap = keymap;
  state_->keymap_loaded_at = state_->mapping_changes;
  return {};
}

tl::expected<std::optional<KeyStroke>, std::string> KeyboardLayout::stroke_for(std::uint32_t keysym) {
  if (auto loaded = load_keymap(); !loaded) return tl::unexpected(loaded.error());
  xkb_keymap* keymap = state_->keymap;
  const std::uint32_t group = identity().group;
  const xkb_mod_index_t shift_index = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  const xkb_mod_mask_t shift = shift_index == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << shift_index);
  std::optional<KeyStroke> shifted;
  bool elsewhere = false;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap) && code < 256;
       ++code) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
    if (layouts == 0) continue;
    const xkb_layout_index_t layout = group % layouts;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* symbols = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &symbols);
      bool carries = false;
      for (int i = 0; i < count; ++i) carries = carries || symbols[i] == keysym;
      if (!carries) continue;
      xkb_mod_mask_t masks[8] = {};
      const std::size_t found = xkb_keymap_key_get_mods_for_level(keymap, code, layout, level, masks, 8);
      bool plain = false, with_shift = false;
      for (std::size_t i = 0; i < found; ++i) {
        plain = plain || masks[i] == 0;
        with_shift = with_shift || (shift != 0 && masks[i] == shift);
      }
      if (plain) return std::optional<KeyStroke>(KeyStroke{code, false});
      if (with_shift && !shifted) shifted = KeyStroke{code, true};
      else if (!with_shift) elsewhere = true;
    }
  }
  if (shifted) return shifted;
  if (elsewhere) return tl::unexpected(std::string(kUnsupportedShiftState));
  return std::optional<KeyStroke>();
}

tl::expected<unsigned, std::string> KeyboardLayout::lend_spare_key(std::uint32_t keysym) {
  if (auto restored = restore_spare_key(); !restored) return tl::unexpected(restored.error());
  Display* display = state_->display;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  int width = 0;
  KeySym* table = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &width);
  if (table == nullptr || width <= 0) return tl::unexpected(std::string("the keyboard mapping cannot be read"));
  std::optional<unsigned> spare;
  // From the top: the highest codes are the ones no keyboard sends.
  for (int code = max_code; code >= min_code && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < width; ++i) empty = empty && table[(code - min_code) * width + i] == NoSymbol;
    if (empty) spare = static_cast<unsigned>(code);
  }
  XFree(table);
  if (!spare) return tl::unexpected(std::string("no spare key code to type the character with"));
  std::vector<KeySym> row(static_cast<std::size_t>(width), NoSymbol);
  state_->lent_row = row;
  state_->lent_width = width;
  row[0] = keysym;
  if (width > 1) row[1] = keysym;
  state_->lent = *spare;
  XChangeKeyboardMapping(display, static_cast<int>(*spare), width, row.data(), 1);
  XSync(display, False);
  return *spare;
}

tl::expected<void, std::string> KeyboardLayout::restore_spare_key() {
  if (!state_->lent) return {};
  const unsigned code = *state_->lent;
  state_->lent.reset();
  XChangeKeyboardMapping(state_->display, static_cast<int>(code), state_->lent_width, state_->lent_row.data(), 1);
  XSync(state_->display, False);
  return {};
}

std::uint32_t KeyboardLayout::keysym_of(char32_t character) { return xkb_utf32_to_keysym(character); }

}  // namespace tarvo::platform
