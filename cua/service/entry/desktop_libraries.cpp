// The libraries that only the desktop modes of tarvo-cua-service call (X11
// and its extensions, AT-SPI and GLib, PNG, Markdown, OpenSSL's two memory
// helpers) are loaded at the first call into them rather than when the
// program starts. The kernel host and the version query call none
// of them, and the start of a program that maps some fifty libraries costs
// several times the start of one that maps ten.
//
// Every function the program calls in such a library is defined here, in
// the program, as a jump through its own address slot. The slot first
// holds a binder that keeps the caller's argument registers, opens the
// library, looks the function up, stores its address in the slot and jumps
// to it; later calls jump straight through. The definitions are hidden, so
// the libraries themselves never bind to them. A function left off this
// list still works: the linker then keeps its library among the ones
// loaded at start (the program is linked with --as-needed), and the kernel
// host's test names the library it finds mapped. A library whose data the
// program reads (ICU's type information, gumbo's default options) is
// loaded at start: a data address cannot wait for a first call. The list
// is what `nm -D --undefined-only` shows of the program linked without this
// file, less what the libraries loaded at start define.

// The jumps and the binder are written for x86-64; elsewhere the program
// loads these libraries at start.
#if defined(__x86_64__)

#include "common/loading/deferred_library.hpp"

#include <cstdint>

namespace {

using tarvo::common::DeferredLibrary;

// What the binder reads and writes for one function: the slot is the first
// member, the one its definition jumps through.
struct DesktopFunction {
  void* address;
  const char* name;
  std::uint64_t library;
};

// By the index each function below names.
DeferredLibrary desktop_libraries[] = {
    DeferredLibrary{"libX11.so.6"},                              // 0
    DeferredLibrary{"libXi.so.6"},                               // 1
    DeferredLibrary{"libXtst.so.6"},                             // 2
    DeferredLibrary{"libXext.so.6"},                             // 3
    DeferredLibrary{"libXcomposite.so.1"},                       // 4
    DeferredLibrary{"libXdamage.so.1"},                          // 5
    DeferredLibrary{"libXrandr.so.2"},                           // 6
    DeferredLibrary{"libXfixes.so.3"},                           // 7
    DeferredLibrary{"libxcb.so.1"},                              // 8
    DeferredLibrary{"libxkbcommon.so.0"},                        // 9
    DeferredLibrary{"libxkbcommon-x11.so.0"},                    // 10
    DeferredLibrary{"libgio-2.0.so.0"},                          // 11
    DeferredLibrary{"libgobject-2.0.so.0"},                      // 12
    DeferredLibrary{"libglib-2.0.so.0"},                         // 13
    DeferredLibrary{"libatspi.so.0"},                            // 14
    DeferredLibrary{"libpng16.so.16"},                           // 15
    DeferredLibrary{"libcmark-gfm.so.0.29.0.gfm.6"},             // 16
    DeferredLibrary{"libcmark-gfm-extensions.so.0.29.0.gfm.6"},  // 17
    DeferredLibrary{"libcrypto.so.3"},                           // 18
};

}  // namespace

// Called by the binder below, with the caller's arguments kept aside. Two
// threads binding one function at once store the same address.
extern "C" __attribute__((visibility("hidden"), used)) void* tarvo_bind_desktop_function(DesktopFunction* function) {
  void* address = desktop_libraries[function->library].function(function->name);
  __atomic_store_n(&function->address, address, __ATOMIC_RELEASE);
  return address;
}

asm(R"(
    .pushsection .text
    .type tarvo_desktop_function_binder, @function
tarvo_desktop_function_binder:
    # %r11 names the function; the stack and every argument register are
    # the caller's, and are so again at the jump.
    push %rbp
    mov %rsp, %rbp
    sub $192, %rsp
    mov %rdi, 0(%rsp)
    mov %rsi, 8(%rsp)
    mov %rdx, 16(%rsp)
    mov %rcx, 24(%rsp)
    mov %r8, 32(%rsp)
    mov %r9, 40(%rsp)
    mov %rax, 48(%rsp)
    movdqa %xmm0, 64(%rsp)
    movdqa %xmm1, 80(%rsp)
    movdqa %xmm2, 96(%rsp)
    movdqa %xmm3, 112(%rsp)
    movdqa %xmm4, 128(%rsp)
    movdqa %xmm5, 144(%rsp)
    movdqa %xmm6, 160(%rsp)
    movdqa %xmm7, 176(%rsp)
    mov %r11, %rdi
    call tarvo_bind_desktop_function
    mov %rax, %r11
    mov 0(%rsp), %rdi
    mov 8(%rsp), %rsi
    mov 16(%rsp), %rdx
    mov 24(%rsp), %rcx
    mov 32(%rsp), %r8
    mov 40(%rsp), %r9
    mov 48(%rsp), %rax
    movdqa 64(%rsp), %xmm0
    movdqa 80(%rsp), %xmm1
    movdqa 96(%rsp), %xmm2
    movdqa 112(%rsp), %xmm3
    movdqa 128(%rsp), %xmm4
    movdqa 144(%rsp), %xmm5
    movdqa 160(%rsp), %xmm6
    movdqa 176(%rsp), %xmm7
    leave
    jmp *%r11
    .size tarvo_desktop_function_binder, . - tarvo_desktop_function_binder
    .popsection

    .macro desktop_function library, name
    .pushsection .data
    .balign 8
.Lslot_\name\():
    .quad .Lbind_\name
    .quad .Lname_\name
    .quad \library
    .popsection
    .pushsection .rodata.str1.1, "aMS", @progbits, 1
.Lname_\name\():
    .asciz "\name"
    .popsection
    .pushsection .text
    .globl \name
    .hidden \name
    .type \name, @function
\name\():
    jmp *.Lslot_\name\()(%rip)
.Lbind_\name\():
    lea .Lslot_\name\()(%rip), %r11
    jmp tarvo_desktop_function_binder
    .size \name, . - \name
    .popsection
    .endm
)"
    // libX11.so.6
    "desktop_function 0, XChangeKeyboardMapping\n"
    "desktop_function 0, XChangeProperty\n"
    "desktop_function 0, XCheckIfEvent\n"
    "desktop_function 0, XCloseDisplay\n"
    "desktop_function 0, XConvertSelection\n"
    "desktop_function 0, XCreateRegion\n"
    "desktop_function 0, XCreateSimpleWindow\n"
    "desktop_function 0, XDeleteProperty\n"
    "desktop_function 0, XDestroyRegion\n"
    "desktop_function 0, XDisplayKeycodes\n"
    "desktop_function 0, XEmptyRegion\n"
    "desktop_function 0, XEventsQueued\n"
    "desktop_function 0, XExtendedMaxRequestSize\n"
    "desktop_function 0, XFlush\n"
    "desktop_function 0, XFree\n"
    "desktop_function 0, XFreePixmap\n"
    "desktop_function 0, XGetAtomName\n"
    "desktop_function 0, XGetGeometry\n"
    "desktop_function 0, XGetImage\n"
    "desktop_function 0, XGetInputFocus\n"
    "desktop_function 0, XGetKeyboardMapping\n"
    "desktop_function 0, XGetSelectionOwner\n"
    "desktop_function 0, XGetTransientForHint\n"
    "desktop_function 0, XGetWMHints\n"
    "desktop_function 0, XGetWMProtocols\n"
    "desktop_function 0, XGetWindowAttributes\n"
    "desktop_function 0, XGetWindowProperty\n"
    "desktop_function 0, XInitThreads\n"
    "desktop_function 0, XInternAtom\n"
    "desktop_function 0, XIntersectRegion\n"
    "desktop_function 0, XKeysymToKeycode\n"
    "desktop_function 0, XMapWindow\n"
    "desktop_function 0, XMaxRequestSize\n"
    "desktop_function 0, XNextEvent\n"
    "desktop_function 0, XOpenDisplay\n"
    "desktop_function 0, XPending\n"
    "desktop_function 0, XQueryExtension\n"
    "desktop_function 0, XQueryKeymap\n"
    "desktop_function 0, XQueryPointer\n"
    "desktop_function 0, XQueryTree\n"
    "desktop_function 0, XRefreshKeyboardMapping\n"
    "desktop_function 0, XSelectInput\n"
    "desktop_function 0, XSendEvent\n"
    "desktop_function 0, XSetErrorHandler\n"
    "desktop_function 0, XSetSelectionOwner\n"
    "desktop_function 0, XSubtractRegion\n"
    "desktop_function 0, XSync\n"
    "desktop_function 0, XTranslateCoordinates\n"
    "desktop_function 0, XUnionRectWithRegion\n"
    "desktop_function 0, XUnionRegion\n"
    "desktop_function 0, XkbGetState\n"
    "desktop_function 0, XkbQueryExtension\n"
    "desktop_function 0, XkbSelectEvents\n"
    // libXi.so.6
    "desktop_function 1, XIFreeDeviceInfo\n"
    "desktop_function 1, XIGetClientPointer\n"
    "desktop_function 1, XIQueryDevice\n"
    "desktop_function 1, XIQueryPointer\n"
    "desktop_function 1, XIQueryVersion\n"
    // libXtst.so.6
    "desktop_function 2, XRecordAllocRange\n"
    "desktop_function 2, XRecordCreateContext\n"
    "desktop_function 2, XRecordDisableContext\n"
    "desktop_function 2, XRecordEnableContextAsync\n"
    "desktop_function 2, XRecordFreeContext\n"
    "desktop_function 2, XRecordFreeData\n"
    "desktop_function 2, XRecordProcessReplies\n"
    "desktop_function 2, XRecordQueryVersion\n"
    "desktop_function 2, XTestFakeButtonEvent\n"
    "desktop_function 2, XTestFakeKeyEvent\n"
    "desktop_function 2, XTestFakeMotionEvent\n"
    "desktop_function 2, XTestGrabControl\n"
    "desktop_function 2, XTestQueryExtension\n"
    // libXext.so.6
    "desktop_function 3, XShmAttach\n"
    "desktop_function 3, XShmCreateImage\n"
    "desktop_function 3, XShmDetach\n"
    "desktop_function 3, XShmGetImage\n"
    "desktop_function 3, XShmQueryExtension\n"
    // libXcomposite.so.1
    "desktop_function 4, XCompositeNameWindowPixmap\n"
    "desktop_function 4, XCompositeQueryExtension\n"
    "desktop_function 4, XCompositeQueryVersion\n"
    "desktop_function 4, XCompositeRedirectWindow\n"
    "desktop_function 4, XCompositeUnredirectWindow\n"
    // libXdamage.so.1
    "desktop_function 5, XDamageCreate\n"
    "desktop_function 5, XDamageDestroy\n"
    "desktop_function 5, XDamageQueryExtension\n"
    // libXrandr.so.2
    "desktop_function 6, XRRFreeMonitors\n"
    "desktop_function 6, XRRGetMonitors\n"
    "desktop_function 6, XRRQueryExtension\n"
    // libXfixes.so.3
    "desktop_function 7, XFixesQueryExtension\n"
    "desktop_function 7, XFixesSelectSelectionInput\n"
    // libxcb.so.1
    "desktop_function 8, xcb_connect\n"
    "desktop_function 8, xcb_connection_has_error\n"
    "desktop_function 8, xcb_disconnect\n"
    // libxkbcommon.so.0
    "desktop_function 9, xkb_context_new\n"
    "desktop_function 9, xkb_context_unref\n"
    "desktop_function 9, xkb_keymap_key_get_mods_for_level\n"
    "desktop_function 9, xkb_keymap_key_get_syms_by_level\n"
    "desktop_function 9, xkb_keymap_max_keycode\n"
    "desktop_function 9, xkb_keymap_min_keycode\n"
    "desktop_function 9, xkb_keymap_mod_get_index\n"
    "desktop_function 9, xkb_keymap_num_layouts_for_key\n"
    "desktop_function 9, xkb_keymap_num_levels_for_key\n"
    "desktop_function 9, xkb_keymap_unref\n"
    "desktop_function 9, xkb_utf32_to_keysym\n"
    // libxkbcommon-x11.so.0
    "desktop_function 10, xkb_x11_get_core_keyboard_device_id\n"
    "desktop_function 10, xkb_x11_keymap_new_from_device\n"
    "desktop_function 10, xkb_x11_setup_xkb_extension\n"
    // libgio-2.0.so.0
    "desktop_function 11, g_app_info_get_all\n"
    "desktop_function 11, g_app_info_get_commandline\n"
    "desktop_function 11, g_app_info_get_type\n"
    "desktop_function 11, g_bus_get_sync\n"
    "desktop_function 11, g_dbus_connection_call_sync\n"
    "desktop_function 11, g_dbus_connection_set_exit_on_close\n"
    "desktop_function 11, g_desktop_app_info_get_boolean\n"
    "desktop_function 11, g_desktop_app_info_get_type\n"
    // libgobject-2.0.so.0
    "desktop_function 12, g_boxed_free\n"
    "desktop_function 12, g_object_unref\n"
    "desktop_function 12, g_type_check_instance_cast\n"
    "desktop_function 12, g_type_check_instance_is_a\n"
    // libglib-2.0.so.0
    "desktop_function 13, g_array_append_vals\n"
    "desktop_function 13, g_array_free\n"
    "desktop_function 13, g_array_new\n"
    "desktop_function 13, g_error_free\n"
    "desktop_function 13, g_free\n"
    "desktop_function 13, g_list_free_full\n"
    "desktop_function 13, g_shell_parse_argv\n"
    "desktop_function 13, g_strcmp0\n"
    "desktop_function 13, g_strdup_printf\n"
    "desktop_function 13, g_strfreev\n"
    "desktop_function 13, g_variant_get\n"
    "desktop_function 13, g_variant_get_boolean\n"
    "desktop_function 13, g_variant_is_of_type\n"
    "desktop_function 13, g_variant_new\n"
    "desktop_function 13, g_variant_type_checked_\n"
    "desktop_function 13, g_variant_unref\n"
    // libatspi.so.0
    "desktop_function 14, atspi_accessible_clear_cache\n"
    "desktop_function 14, atspi_accessible_get_accessible_id\n"
    "desktop_function 14, atspi_accessible_get_action_iface\n"
    "desktop_function 14, atspi_accessible_get_child_at_index\n"
    "desktop_function 14, atspi_accessible_get_child_count\n"
    "desktop_function 14, atspi_accessible_get_collection_iface\n"
    "desktop_function 14, atspi_accessible_get_component_iface\n"
    "desktop_function 14, atspi_accessible_get_editable_text_iface\n"
    "desktop_function 14, atspi_accessible_get_interfaces\n"
    "desktop_function 14, atspi_accessible_get_name\n"
    "desktop_function 14, atspi_accessible_get_parent\n"
    "desktop_function 14, atspi_accessible_get_process_id\n"
    "desktop_function 14, atspi_accessible_get_role_name\n"
    "desktop_function 14, atspi_accessible_get_state_set\n"
    "desktop_function 14, atspi_accessible_get_text_iface\n"
    "desktop_function 14, atspi_accessible_get_value_iface\n"
    "desktop_function 14, atspi_action_do_action\n"
    "desktop_function 14, atspi_action_get_action_name\n"
    "desktop_function 14, atspi_action_get_n_actions\n"
    "desktop_function 14, atspi_collection_get_matches\n"
    "desktop_function 14, atspi_component_get_extents\n"
    "desktop_function 14, atspi_component_grab_focus\n"
    "desktop_function 14, atspi_editable_text_set_text_contents\n"
    "desktop_function 14, atspi_get_desktop\n"
    "desktop_function 14, atspi_init\n"
    "desktop_function 14, atspi_match_rule_new\n"
    "desktop_function 14, atspi_object_get_type\n"
    "desktop_function 14, atspi_rect_get_type\n"
    "desktop_function 14, atspi_set_timeout\n"
    "desktop_function 14, atspi_state_set_contains\n"
    "desktop_function 14, atspi_state_set_new\n"
    "desktop_function 14, atspi_text_add_selection\n"
    "desktop_function 14, atspi_text_get_caret_offset\n"
    "desktop_function 14, atspi_text_get_character_count\n"
    "desktop_function 14, atspi_text_get_n_selections\n"
    "desktop_function 14, atspi_text_get_selection\n"
    "desktop_function 14, atspi_text_get_text\n"
    "desktop_function 14, atspi_text_remove_selection\n"
    "desktop_function 14, atspi_text_set_caret_offset\n"
    "desktop_function 14, atspi_text_set_selection\n"
    "desktop_function 14, atspi_value_get_current_value\n"
    "desktop_function 14, atspi_value_get_maximum_value\n"
    "desktop_function 14, atspi_value_get_minimum_value\n"
    "desktop_function 14, atspi_value_get_text\n"
    "desktop_function 14, atspi_value_set_current_value\n"
    // libpng16.so.16
    "desktop_function 15, png_create_info_struct\n"
    "desktop_function 15, png_create_write_struct\n"
    "desktop_function 15, png_destroy_write_struct\n"
    "desktop_function 15, png_get_error_ptr\n"
    "desktop_function 15, png_get_io_ptr\n"
    "desktop_function 15, png_image_begin_read_from_memory\n"
    "desktop_function 15, png_image_finish_read\n"
    "desktop_function 15, png_image_free\n"
    "desktop_function 15, png_longjmp\n"
    "desktop_function 15, png_set_IHDR\n"
    "desktop_function 15, png_set_compression_level\n"
    "desktop_function 15, png_set_filter\n"
    "desktop_function 15, png_set_longjmp_fn\n"
    "desktop_function 15, png_set_write_fn\n"
    "desktop_function 15, png_sig_cmp\n"
    "desktop_function 15, png_write_end\n"
    "desktop_function 15, png_write_info\n"
    "desktop_function 15, png_write_row\n"
    // libcmark-gfm.so.0.29.0.gfm.6
    "desktop_function 16, cmark_find_syntax_extension\n"
    "desktop_function 16, cmark_get_default_mem_allocator\n"
    "desktop_function 16, cmark_node_free\n"
    "desktop_function 16, cmark_parser_attach_syntax_extension\n"
    "desktop_function 16, cmark_parser_feed\n"
    "desktop_function 16, cmark_parser_finish\n"
    "desktop_function 16, cmark_parser_free\n"
    "desktop_function 16, cmark_parser_get_syntax_extensions\n"
    "desktop_function 16, cmark_parser_new\n"
    "desktop_function 16, cmark_render_html\n"
    // libcmark-gfm-extensions.so.0.29.0.gfm.6
    "desktop_function 17, cmark_gfm_core_extensions_ensure_registered\n"
    // libcrypto.so.3
    "desktop_function 18, CRYPTO_memcmp\n"
    "desktop_function 18, OPENSSL_cleanse\n"
);

#endif  // defined(__x86_64__)
