// The libraries that only the desktop modes of tarvo-cua-service call (X11
// and its extensions, AT-SPI and GLib, PNG, Markdown, OpenSSL's memory
// helpers and the SHA-256 the app risk reads programs with) are loaded at
// the first call into them rather than when the program starts. The kernel
// host and the version query call none of them, and the start of a program
// that maps some fifty libraries costs several times the start of one that
// maps ten.
//
// Every function the program calls in such a library is defined here as a
// jump bound on its first call (common/loading/deferred_jumps.hpp); the
// kernel host's test names any of these libraries it finds mapped. A
// library whose data the program reads (ICU's type information, gumbo's
// default options) is loaded at start. The list is what
// `nm -D --undefined-only` shows of the program linked without this file,
// less what the libraries loaded at start define.

#include "common/loading/deferred_jumps.hpp"

// The jumps are written for x86-64; elsewhere the program loads these
// libraries at start.
#if TARVO_DEFERRED_JUMPS

TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_X11, "libX11.so.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_Xi, "libXi.so.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_Xtst, "libXtst.so.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_Xext, "libXext.so.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_XRes, "libXRes.so.1")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_Xcomposite, "libXcomposite.so.1")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_Xdamage, "libXdamage.so.1")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_Xrandr, "libXrandr.so.2")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_Xfixes, "libXfixes.so.3")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_xcb, "libxcb.so.1")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_xkbcommon, "libxkbcommon.so.0")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_xkbcommon_x11, "libxkbcommon-x11.so.0")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_gio_2, "libgio-2.0.so.0")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_gobject_2, "libgobject-2.0.so.0")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_glib_2, "libglib-2.0.so.0")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_atspi, "libatspi.so.0")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_dbus_1, "libdbus-1.so.3")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_png16, "libpng16.so.16")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_cmark_gfm, "libcmark-gfm.so.0.29.0.gfm.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_cmark_gfm_extensions, "libcmark-gfm-extensions.so.0.29.0.gfm.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_desktop_crypto, "libcrypto.so.3")

asm(TARVO_DEFERRED_JUMP_MACRO
    // libX11.so.6
    "deferred_jump tarvo_desktop_X11, XChangeKeyboardControl\n"
    "deferred_jump tarvo_desktop_X11, XChangeKeyboardMapping\n"
    "deferred_jump tarvo_desktop_X11, XChangeProperty\n"
    "deferred_jump tarvo_desktop_X11, XCheckIfEvent\n"
    "deferred_jump tarvo_desktop_X11, XCloseDisplay\n"
    "deferred_jump tarvo_desktop_X11, XConvertSelection\n"
    "deferred_jump tarvo_desktop_X11, XCreateRegion\n"
    "deferred_jump tarvo_desktop_X11, XCreateSimpleWindow\n"
    "deferred_jump tarvo_desktop_X11, XDeleteProperty\n"
    "deferred_jump tarvo_desktop_X11, XDestroyRegion\n"
    "deferred_jump tarvo_desktop_X11, XDisplayKeycodes\n"
    "deferred_jump tarvo_desktop_X11, XEmptyRegion\n"
    "deferred_jump tarvo_desktop_X11, XEventsQueued\n"
    "deferred_jump tarvo_desktop_X11, XExtendedMaxRequestSize\n"
    "deferred_jump tarvo_desktop_X11, XFlush\n"
    "deferred_jump tarvo_desktop_X11, XFree\n"
    "deferred_jump tarvo_desktop_X11, XFreePixmap\n"
    "deferred_jump tarvo_desktop_X11, XGetAtomName\n"
    "deferred_jump tarvo_desktop_X11, XGetClassHint\n"
    "deferred_jump tarvo_desktop_X11, XGetGeometry\n"
    "deferred_jump tarvo_desktop_X11, XGetImage\n"
    "deferred_jump tarvo_desktop_X11, XGetInputFocus\n"
    "deferred_jump tarvo_desktop_X11, XGetKeyboardControl\n"
    "deferred_jump tarvo_desktop_X11, XGetKeyboardMapping\n"
    "deferred_jump tarvo_desktop_X11, XGetSelectionOwner\n"
    "deferred_jump tarvo_desktop_X11, XGetTransientForHint\n"
    "deferred_jump tarvo_desktop_X11, XGetWMHints\n"
    "deferred_jump tarvo_desktop_X11, XGetWMProtocols\n"
    "deferred_jump tarvo_desktop_X11, XGetWindowAttributes\n"
    "deferred_jump tarvo_desktop_X11, XGetWindowProperty\n"
    "deferred_jump tarvo_desktop_X11, XGrabPointer\n"
    "deferred_jump tarvo_desktop_X11, XInitThreads\n"
    "deferred_jump tarvo_desktop_X11, XInternAtom\n"
    "deferred_jump tarvo_desktop_X11, XIntersectRegion\n"
    "deferred_jump tarvo_desktop_X11, XKeysymToKeycode\n"
    "deferred_jump tarvo_desktop_X11, XMapWindow\n"
    "deferred_jump tarvo_desktop_X11, XMaxRequestSize\n"
    "deferred_jump tarvo_desktop_X11, XNextEvent\n"
    "deferred_jump tarvo_desktop_X11, XOpenDisplay\n"
    "deferred_jump tarvo_desktop_X11, XPending\n"
    "deferred_jump tarvo_desktop_X11, XQueryExtension\n"
    "deferred_jump tarvo_desktop_X11, XQueryKeymap\n"
    "deferred_jump tarvo_desktop_X11, XQueryPointer\n"
    "deferred_jump tarvo_desktop_X11, XQueryTree\n"
    "deferred_jump tarvo_desktop_X11, XRefreshKeyboardMapping\n"
    "deferred_jump tarvo_desktop_X11, XSelectInput\n"
    "deferred_jump tarvo_desktop_X11, XSendEvent\n"
    "deferred_jump tarvo_desktop_X11, XSetErrorHandler\n"
    "deferred_jump tarvo_desktop_X11, XSetSelectionOwner\n"
    "deferred_jump tarvo_desktop_X11, XSubtractRegion\n"
    "deferred_jump tarvo_desktop_X11, XSync\n"
    "deferred_jump tarvo_desktop_X11, XTranslateCoordinates\n"
    "deferred_jump tarvo_desktop_X11, XUngrabPointer\n"
    "deferred_jump tarvo_desktop_X11, XUnionRectWithRegion\n"
    "deferred_jump tarvo_desktop_X11, XUnionRegion\n"
    "deferred_jump tarvo_desktop_X11, XkbGetState\n"
    "deferred_jump tarvo_desktop_X11, XkbQueryExtension\n"
    "deferred_jump tarvo_desktop_X11, XkbSelectEvents\n"
    // libXi.so.6
    "deferred_jump tarvo_desktop_Xi, XIFreeDeviceInfo\n"
    "deferred_jump tarvo_desktop_Xi, XIGetClientPointer\n"
    "deferred_jump tarvo_desktop_Xi, XIQueryDevice\n"
    "deferred_jump tarvo_desktop_Xi, XIQueryPointer\n"
    "deferred_jump tarvo_desktop_Xi, XIQueryVersion\n"
    // libXtst.so.6
    "deferred_jump tarvo_desktop_Xtst, XRecordAllocRange\n"
    "deferred_jump tarvo_desktop_Xtst, XRecordCreateContext\n"
    "deferred_jump tarvo_desktop_Xtst, XRecordDisableContext\n"
    "deferred_jump tarvo_desktop_Xtst, XRecordEnableContextAsync\n"
    "deferred_jump tarvo_desktop_Xtst, XRecordFreeContext\n"
    "deferred_jump tarvo_desktop_Xtst, XRecordFreeData\n"
    "deferred_jump tarvo_desktop_Xtst, XRecordProcessReplies\n"
    "deferred_jump tarvo_desktop_Xtst, XRecordQueryVersion\n"
    "deferred_jump tarvo_desktop_Xtst, XTestFakeButtonEvent\n"
    "deferred_jump tarvo_desktop_Xtst, XTestFakeKeyEvent\n"
    "deferred_jump tarvo_desktop_Xtst, XTestFakeMotionEvent\n"
    "deferred_jump tarvo_desktop_Xtst, XTestGrabControl\n"
    "deferred_jump tarvo_desktop_Xtst, XTestQueryExtension\n"
    // libXRes.so.1
    "deferred_jump tarvo_desktop_XRes, XResClientIdsDestroy\n"
    "deferred_jump tarvo_desktop_XRes, XResGetClientPid\n"
    "deferred_jump tarvo_desktop_XRes, XResQueryClientIds\n"
    // libXext.so.6
    "deferred_jump tarvo_desktop_Xext, XShmAttach\n"
    "deferred_jump tarvo_desktop_Xext, XShmCreateImage\n"
    "deferred_jump tarvo_desktop_Xext, XShmDetach\n"
    "deferred_jump tarvo_desktop_Xext, XShmGetImage\n"
    "deferred_jump tarvo_desktop_Xext, XShmQueryExtension\n"
    // libXcomposite.so.1
    "deferred_jump tarvo_desktop_Xcomposite, XCompositeNameWindowPixmap\n"
    "deferred_jump tarvo_desktop_Xcomposite, XCompositeQueryExtension\n"
    "deferred_jump tarvo_desktop_Xcomposite, XCompositeQueryVersion\n"
    "deferred_jump tarvo_desktop_Xcomposite, XCompositeRedirectWindow\n"
    "deferred_jump tarvo_desktop_Xcomposite, XCompositeUnredirectWindow\n"
    // libXdamage.so.1
    "deferred_jump tarvo_desktop_Xdamage, XDamageCreate\n"
    "deferred_jump tarvo_desktop_Xdamage, XDamageDestroy\n"
    "deferred_jump tarvo_desktop_Xdamage, XDamageQueryExtension\n"
    // libXrandr.so.2
    "deferred_jump tarvo_desktop_Xrandr, XRRFreeMonitors\n"
    "deferred_jump tarvo_desktop_Xrandr, XRRGetMonitors\n"
    "deferred_jump tarvo_desktop_Xrandr, XRRQueryExtension\n"
    // libXfixes.so.3
    "deferred_jump tarvo_desktop_Xfixes, XFixesQueryExtension\n"
    "deferred_jump tarvo_desktop_Xfixes, XFixesSelectSelectionInput\n"
    // libxcb.so.1
    "deferred_jump tarvo_desktop_xcb, xcb_connect\n"
    "deferred_jump tarvo_desktop_xcb, xcb_connection_has_error\n"
    "deferred_jump tarvo_desktop_xcb, xcb_disconnect\n"
    // libxkbcommon.so.0
    "deferred_jump tarvo_desktop_xkbcommon, xkb_context_new\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_context_unref\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_keymap_key_get_mods_for_level\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_keymap_key_get_syms_by_level\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_keymap_max_keycode\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_keymap_min_keycode\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_keymap_mod_get_index\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_keymap_num_layouts_for_key\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_keymap_num_levels_for_key\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_keymap_unref\n"
    "deferred_jump tarvo_desktop_xkbcommon, xkb_utf32_to_keysym\n"
    // libxkbcommon-x11.so.0
    "deferred_jump tarvo_desktop_xkbcommon_x11, xkb_x11_get_core_keyboard_device_id\n"
    "deferred_jump tarvo_desktop_xkbcommon_x11, xkb_x11_keymap_new_from_device\n"
    "deferred_jump tarvo_desktop_xkbcommon_x11, xkb_x11_setup_xkb_extension\n"
    // libgio-2.0.so.0
    "deferred_jump tarvo_desktop_gio_2, g_app_info_get_all\n"
    "deferred_jump tarvo_desktop_gio_2, g_app_info_get_commandline\n"
    "deferred_jump tarvo_desktop_gio_2, g_app_info_get_type\n"
    "deferred_jump tarvo_desktop_gio_2, g_bus_get_sync\n"
    "deferred_jump tarvo_desktop_gio_2, g_dbus_connection_call_sync\n"
    "deferred_jump tarvo_desktop_gio_2, g_dbus_connection_set_exit_on_close\n"
    "deferred_jump tarvo_desktop_gio_2, g_desktop_app_info_get_boolean\n"
    "deferred_jump tarvo_desktop_gio_2, g_desktop_app_info_get_categories\n"
    "deferred_jump tarvo_desktop_gio_2, g_desktop_app_info_get_type\n"
    // libgobject-2.0.so.0
    "deferred_jump tarvo_desktop_gobject_2, g_boxed_free\n"
    "deferred_jump tarvo_desktop_gobject_2, g_object_get_data\n"
    "deferred_jump tarvo_desktop_gobject_2, g_object_set_data\n"
    "deferred_jump tarvo_desktop_gobject_2, g_object_unref\n"
    "deferred_jump tarvo_desktop_gobject_2, g_type_check_instance_cast\n"
    "deferred_jump tarvo_desktop_gobject_2, g_type_check_instance_is_a\n"
    // libglib-2.0.so.0
    "deferred_jump tarvo_desktop_glib_2, g_array_append_vals\n"
    "deferred_jump tarvo_desktop_glib_2, g_array_free\n"
    "deferred_jump tarvo_desktop_glib_2, g_array_new\n"
    "deferred_jump tarvo_desktop_glib_2, g_error_free\n"
    "deferred_jump tarvo_desktop_glib_2, g_free\n"
    "deferred_jump tarvo_desktop_glib_2, g_list_free_full\n"
    "deferred_jump tarvo_desktop_glib_2, g_shell_parse_argv\n"
    "deferred_jump tarvo_desktop_glib_2, g_strcmp0\n"
    "deferred_jump tarvo_desktop_glib_2, g_strdup_printf\n"
    "deferred_jump tarvo_desktop_glib_2, g_strfreev\n"
    "deferred_jump tarvo_desktop_glib_2, g_variant_get\n"
    "deferred_jump tarvo_desktop_glib_2, g_variant_get_boolean\n"
    "deferred_jump tarvo_desktop_glib_2, g_variant_is_of_type\n"
    "deferred_jump tarvo_desktop_glib_2, g_variant_new\n"
    "deferred_jump tarvo_desktop_glib_2, g_variant_type_checked_\n"
    "deferred_jump tarvo_desktop_glib_2, g_variant_unref\n"
    // libatspi.so.0
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_clear_cache\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_accessible_id\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_action_iface\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_child_at_index\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_child_count\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_collection_iface\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_component_iface\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_editable_text_iface\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_interfaces\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_name\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_parent\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_process_id\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_role_name\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_state_set\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_text_iface\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_toolkit_name\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_toolkit_version\n"
    "deferred_jump tarvo_desktop_atspi, atspi_accessible_get_value_iface\n"
    "deferred_jump tarvo_desktop_atspi, atspi_action_do_action\n"
    "deferred_jump tarvo_desktop_atspi, atspi_action_get_action_name\n"
    "deferred_jump tarvo_desktop_atspi, atspi_action_get_n_actions\n"
    "deferred_jump tarvo_desktop_atspi, atspi_collection_get_matches\n"
    "deferred_jump tarvo_desktop_atspi, atspi_component_get_extents\n"
    "deferred_jump tarvo_desktop_atspi, atspi_component_grab_focus\n"
    "deferred_jump tarvo_desktop_atspi, atspi_editable_text_set_text_contents\n"
    "deferred_jump tarvo_desktop_atspi, atspi_get_desktop\n"
    "deferred_jump tarvo_desktop_atspi, atspi_init\n"
    "deferred_jump tarvo_desktop_atspi, atspi_match_rule_new\n"
    "deferred_jump tarvo_desktop_atspi, atspi_object_get_type\n"
    "deferred_jump tarvo_desktop_atspi, atspi_rect_get_type\n"
    "deferred_jump tarvo_desktop_atspi, atspi_role_get_name\n"
    "deferred_jump tarvo_desktop_atspi, atspi_set_timeout\n"
    "deferred_jump tarvo_desktop_atspi, atspi_state_set_contains\n"
    "deferred_jump tarvo_desktop_atspi, atspi_state_set_new\n"
    "deferred_jump tarvo_desktop_atspi, atspi_text_add_selection\n"
    "deferred_jump tarvo_desktop_atspi, atspi_text_get_caret_offset\n"
    "deferred_jump tarvo_desktop_atspi, atspi_text_get_character_count\n"
    "deferred_jump tarvo_desktop_atspi, atspi_text_get_n_selections\n"
    "deferred_jump tarvo_desktop_atspi, atspi_text_get_selection\n"
    "deferred_jump tarvo_desktop_atspi, atspi_text_get_text\n"
    "deferred_jump tarvo_desktop_atspi, atspi_text_remove_selection\n"
    "deferred_jump tarvo_desktop_atspi, atspi_text_set_caret_offset\n"
    "deferred_jump tarvo_desktop_atspi, atspi_text_set_selection\n"
    "deferred_jump tarvo_desktop_atspi, atspi_value_get_current_value\n"
    "deferred_jump tarvo_desktop_atspi, atspi_value_get_maximum_value\n"
    "deferred_jump tarvo_desktop_atspi, atspi_value_get_minimum_value\n"
    "deferred_jump tarvo_desktop_atspi, atspi_value_get_text\n"
    "deferred_jump tarvo_desktop_atspi, atspi_value_set_current_value\n"
    // libdbus-1.so.3
    "deferred_jump tarvo_desktop_dbus_1, dbus_connection_flush\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_connection_send_with_reply\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_error_free\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_error_init\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_append_args\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_get_args\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_iter_append_basic\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_iter_get_arg_type\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_iter_get_basic\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_iter_get_element_type\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_iter_init\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_iter_init_append\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_iter_next\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_iter_recurse\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_new_method_call\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_message_unref\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_pending_call_block\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_pending_call_cancel\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_pending_call_steal_reply\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_pending_call_unref\n"
    "deferred_jump tarvo_desktop_dbus_1, dbus_set_error_from_message\n"
    // libpng16.so.16
    "deferred_jump tarvo_desktop_png16, png_create_info_struct\n"
    "deferred_jump tarvo_desktop_png16, png_create_write_struct\n"
    "deferred_jump tarvo_desktop_png16, png_destroy_write_struct\n"
    "deferred_jump tarvo_desktop_png16, png_get_error_ptr\n"
    "deferred_jump tarvo_desktop_png16, png_get_io_ptr\n"
    "deferred_jump tarvo_desktop_png16, png_image_begin_read_from_memory\n"
    "deferred_jump tarvo_desktop_png16, png_image_finish_read\n"
    "deferred_jump tarvo_desktop_png16, png_image_free\n"
    "deferred_jump tarvo_desktop_png16, png_longjmp\n"
    "deferred_jump tarvo_desktop_png16, png_set_IHDR\n"
    "deferred_jump tarvo_desktop_png16, png_set_compression_level\n"
    "deferred_jump tarvo_desktop_png16, png_set_filter\n"
    "deferred_jump tarvo_desktop_png16, png_set_longjmp_fn\n"
    "deferred_jump tarvo_desktop_png16, png_set_write_fn\n"
    "deferred_jump tarvo_desktop_png16, png_sig_cmp\n"
    "deferred_jump tarvo_desktop_png16, png_write_end\n"
    "deferred_jump tarvo_desktop_png16, png_write_info\n"
    "deferred_jump tarvo_desktop_png16, png_write_row\n"
    // libcmark-gfm.so.0.29.0.gfm.6
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_find_syntax_extension\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_get_default_mem_allocator\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_iter_free\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_iter_get_node\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_iter_new\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_iter_next\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_append_child\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_first_child\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_free\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_get_heading_level\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_get_literal\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_get_title\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_get_type\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_get_url\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_insert_before\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_last_child\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_new\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_next\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_set_literal\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_set_on_enter\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_set_on_exit\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_set_title\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_node_set_url\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_parser_attach_syntax_extension\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_parser_feed\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_parser_finish\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_parser_free\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_parser_get_syntax_extensions\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_parser_new\n"
    "deferred_jump tarvo_desktop_cmark_gfm, cmark_render_html\n"
    // libcmark-gfm-extensions.so.0.29.0.gfm.6
    "deferred_jump tarvo_desktop_cmark_gfm_extensions, cmark_gfm_core_extensions_ensure_registered\n"
    // libcrypto.so.3
    "deferred_jump tarvo_desktop_crypto, CRYPTO_memcmp\n"
    "deferred_jump tarvo_desktop_crypto, EVP_Digest\n"
    "deferred_jump tarvo_desktop_crypto, EVP_DigestFinal_ex\n"
    "deferred_jump tarvo_desktop_crypto, EVP_DigestInit_ex\n"
    "deferred_jump tarvo_desktop_crypto, EVP_DigestUpdate\n"
    "deferred_jump tarvo_desktop_crypto, EVP_MD_CTX_free\n"
    "deferred_jump tarvo_desktop_crypto, EVP_MD_CTX_new\n"
    "deferred_jump tarvo_desktop_crypto, EVP_MD_fetch\n"
    "deferred_jump tarvo_desktop_crypto, OPENSSL_cleanse\n"
);

#endif  // TARVO_DEFERRED_JUMPS
