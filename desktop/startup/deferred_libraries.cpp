// The libraries that the desktop program calls only once it is asked to (the
// image readers' TIFF, GIF and EXIF libraries, YAML and Markdown
// parsing, the spreadsheet writer, curl for network requests, libsodium for
// the update's signature, libcrypto for digests, keys and random bytes,
// libacl, libcrypt and XTest) are loaded at the first
// call into them rather than when the program starts: every library mapped
// at start, with the libraries it needs in turn, is relocated and searched
// before the first window can come up.
//
// Every function the program calls in such a library is defined here as a
// jump bound on its first call (common/loading/deferred_jumps.hpp); the
// program's test of its linked libraries names any of them still loaded at
// start. The list is what `nm -D --undefined-only` shows of the program
// linked without this file, for each of these libraries. A library whose
// data the program reads (gumbo's default options) is loaded at start.

#include "common/loading/deferred_jumps.hpp"

// The jumps are written for x86-64; elsewhere the program loads these
// libraries at start.
#if TARVO_DEFERRED_JUMPS

TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_curl, "libcurl.so.4")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_tiff, "libtiff.so.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_gif, "libgif.so.7")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_exif, "libexif.so.12")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_xlsxwriter, "libxlsxwriter.so.4")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_cmark_gfm, "libcmark-gfm.so.0.29.0.gfm.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_cmark_gfm_extensions, "libcmark-gfm-extensions.so.0.29.0.gfm.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_yaml, "libyaml-0.so.2")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_sodium, "libsodium.so.23")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_acl, "libacl.so.1")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_crypt, "libcrypt.so.1")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_Xtst, "libXtst.so.6")
TARVO_DEFERRED_JUMP_LIBRARY(tarvo_program_crypto, "libcrypto.so.3")

asm(TARVO_DEFERRED_JUMP_MACRO
    // libcurl.so.4
    "deferred_jump tarvo_program_curl, curl_easy_cleanup\n"
    "deferred_jump tarvo_program_curl, curl_easy_getinfo\n"
    "deferred_jump tarvo_program_curl, curl_easy_init\n"
    "deferred_jump tarvo_program_curl, curl_easy_pause\n"
    "deferred_jump tarvo_program_curl, curl_easy_perform\n"
    "deferred_jump tarvo_program_curl, curl_easy_setopt\n"
    "deferred_jump tarvo_program_curl, curl_easy_strerror\n"
    "deferred_jump tarvo_program_curl, curl_global_init\n"
    "deferred_jump tarvo_program_curl, curl_multi_add_handle\n"
    "deferred_jump tarvo_program_curl, curl_multi_cleanup\n"
    "deferred_jump tarvo_program_curl, curl_multi_info_read\n"
    "deferred_jump tarvo_program_curl, curl_multi_init\n"
    "deferred_jump tarvo_program_curl, curl_multi_perform\n"
    "deferred_jump tarvo_program_curl, curl_multi_poll\n"
    "deferred_jump tarvo_program_curl, curl_multi_remove_handle\n"
    "deferred_jump tarvo_program_curl, curl_multi_strerror\n"
    "deferred_jump tarvo_program_curl, curl_multi_timeout\n"
    "deferred_jump tarvo_program_curl, curl_multi_wakeup\n"
    "deferred_jump tarvo_program_curl, curl_slist_append\n"
    "deferred_jump tarvo_program_curl, curl_slist_free_all\n"
    // libtiff.so.6
    "deferred_jump tarvo_program_tiff, TIFFClientOpenExt\n"
    "deferred_jump tarvo_program_tiff, TIFFClose\n"
    "deferred_jump tarvo_program_tiff, TIFFGetField\n"
    "deferred_jump tarvo_program_tiff, TIFFGetFieldDefaulted\n"
    "deferred_jump tarvo_program_tiff, TIFFGetStrileByteCountWithErr\n"
    "deferred_jump tarvo_program_tiff, TIFFGetStrileOffsetWithErr\n"
    "deferred_jump tarvo_program_tiff, TIFFIsTiled\n"
    "deferred_jump tarvo_program_tiff, TIFFNumberOfStrips\n"
    "deferred_jump tarvo_program_tiff, TIFFNumberOfTiles\n"
    "deferred_jump tarvo_program_tiff, TIFFOpenOptionsAlloc\n"
    "deferred_jump tarvo_program_tiff, TIFFOpenOptionsFree\n"
    "deferred_jump tarvo_program_tiff, TIFFOpenOptionsSetErrorHandlerExtR\n"
    "deferred_jump tarvo_program_tiff, TIFFOpenOptionsSetMaxSingleMemAlloc\n"
    "deferred_jump tarvo_program_tiff, TIFFOpenOptionsSetWarningHandlerExtR\n"
    "deferred_jump tarvo_program_tiff, TIFFRGBAImageBegin\n"
    "deferred_jump tarvo_program_tiff, TIFFRGBAImageEnd\n"
    "deferred_jump tarvo_program_tiff, TIFFRGBAImageGet\n"
    "deferred_jump tarvo_program_tiff, TIFFRGBAImageOK\n"
    "deferred_jump tarvo_program_tiff, TIFFScanlineSize64\n"
    "deferred_jump tarvo_program_tiff, TIFFStripSize64\n"
    "deferred_jump tarvo_program_tiff, TIFFTileRowSize64\n"
    "deferred_jump tarvo_program_tiff, TIFFTileSize64\n"
    "deferred_jump tarvo_program_tiff, TIFFVStripSize64\n"
    // libgif.so.7
    "deferred_jump tarvo_program_gif, DGifCloseFile\n"
    "deferred_jump tarvo_program_gif, DGifExtensionToGCB\n"
    "deferred_jump tarvo_program_gif, DGifGetExtension\n"
    "deferred_jump tarvo_program_gif, DGifGetExtensionNext\n"
    "deferred_jump tarvo_program_gif, DGifGetImageDesc\n"
    "deferred_jump tarvo_program_gif, DGifGetLine\n"
    "deferred_jump tarvo_program_gif, DGifGetRecordType\n"
    "deferred_jump tarvo_program_gif, DGifOpen\n"
    "deferred_jump tarvo_program_gif, GifErrorString\n"
    // libexif.so.12
    "deferred_jump tarvo_program_exif, exif_content_get_entry\n"
    "deferred_jump tarvo_program_exif, exif_data_get_byte_order\n"
    "deferred_jump tarvo_program_exif, exif_data_load_data\n"
    "deferred_jump tarvo_program_exif, exif_data_new\n"
    "deferred_jump tarvo_program_exif, exif_data_unref\n"
    "deferred_jump tarvo_program_exif, exif_data_unset_option\n"
    "deferred_jump tarvo_program_exif, exif_get_short\n"
    // libxlsxwriter.so.4
    "deferred_jump tarvo_program_xlsxwriter, chart_add_series\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_axis_set_num_font\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_axis_set_num_format\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_chartarea_set_fill\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_chartarea_set_line\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_legend_set_font\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_plotarea_set_fill\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_plotarea_set_line\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_series_set_categories\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_series_set_fill\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_series_set_line\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_series_set_name_range\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_series_set_values\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_title_set_name\n"
    "deferred_jump tarvo_program_xlsxwriter, chart_title_set_name_font\n"
    "deferred_jump tarvo_program_xlsxwriter, format_set_bg_color\n"
    "deferred_jump tarvo_program_xlsxwriter, format_set_bold\n"
    "deferred_jump tarvo_program_xlsxwriter, format_set_num_format\n"
    "deferred_jump tarvo_program_xlsxwriter, lxw_strerror\n"
    "deferred_jump tarvo_program_xlsxwriter, workbook_add_chart\n"
    "deferred_jump tarvo_program_xlsxwriter, workbook_add_format\n"
    "deferred_jump tarvo_program_xlsxwriter, workbook_add_worksheet\n"
    "deferred_jump tarvo_program_xlsxwriter, workbook_close\n"
    "deferred_jump tarvo_program_xlsxwriter, workbook_new\n"
    "deferred_jump tarvo_program_xlsxwriter, workbook_validate_sheet_name\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_autofilter\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_fit_to_pages\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_freeze_panes\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_insert_chart\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_repeat_rows\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_set_column\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_set_footer\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_set_landscape\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_set_print_scale\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_write_boolean\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_write_dynamic_formula\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_write_formula_str\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_write_number\n"
    "deferred_jump tarvo_program_xlsxwriter, worksheet_write_string\n"
    // libcmark-gfm.so.0.29.0.gfm.6
    "deferred_jump tarvo_program_cmark_gfm, cmark_consolidate_text_nodes\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_find_syntax_extension\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_get_default_mem_allocator\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_iter_free\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_iter_get_node\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_iter_new\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_iter_next\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_append_child\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_first_child\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_free\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_end_column\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_end_line\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_heading_level\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_list_start\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_list_type\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_literal\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_start_column\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_start_line\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_type\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_type_string\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_get_url\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_insert_before\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_new\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_next\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_parent\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_node_set_literal\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_parse_document\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_parser_attach_syntax_extension\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_parser_feed\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_parser_finish\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_parser_free\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_parser_get_syntax_extensions\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_parser_new\n"
    "deferred_jump tarvo_program_cmark_gfm, cmark_render_html\n"
    // libcmark-gfm-extensions.so.0.29.0.gfm.6
    "deferred_jump tarvo_program_cmark_gfm_extensions, cmark_gfm_core_extensions_ensure_registered\n"
    "deferred_jump tarvo_program_cmark_gfm_extensions, cmark_gfm_extensions_get_table_alignments\n"
    "deferred_jump tarvo_program_cmark_gfm_extensions, cmark_gfm_extensions_get_table_columns\n"
    // libyaml-0.so.2
    "deferred_jump tarvo_program_yaml, yaml_event_delete\n"
    "deferred_jump tarvo_program_yaml, yaml_parser_delete\n"
    "deferred_jump tarvo_program_yaml, yaml_parser_initialize\n"
    "deferred_jump tarvo_program_yaml, yaml_parser_parse\n"
    "deferred_jump tarvo_program_yaml, yaml_parser_set_input_string\n"
    // libsodium.so.23
    "deferred_jump tarvo_program_sodium, crypto_generichash\n"
    "deferred_jump tarvo_program_sodium, crypto_sign_verify_detached\n"
    "deferred_jump tarvo_program_sodium, sodium_init\n"
    // libacl.so.1
    "deferred_jump tarvo_program_acl, acl_free\n"
    "deferred_jump tarvo_program_acl, acl_get_fd\n"
    "deferred_jump tarvo_program_acl, acl_set_fd\n"
    // libcrypt.so.1
    "deferred_jump tarvo_program_crypt, crypt_gensalt_rn\n"
    "deferred_jump tarvo_program_crypt, crypt_r\n"
    // libXtst.so.6
    "deferred_jump tarvo_program_Xtst, XRecordAllocRange\n"
    "deferred_jump tarvo_program_Xtst, XRecordCreateContext\n"
    "deferred_jump tarvo_program_Xtst, XRecordDisableContext\n"
    "deferred_jump tarvo_program_Xtst, XRecordEnableContextAsync\n"
    "deferred_jump tarvo_program_Xtst, XRecordFreeContext\n"
    "deferred_jump tarvo_program_Xtst, XRecordFreeData\n"
    "deferred_jump tarvo_program_Xtst, XRecordProcessReplies\n"
    "deferred_jump tarvo_program_Xtst, XRecordQueryVersion\n"
    // libcrypto.so.3
    "deferred_jump tarvo_program_crypto, CRYPTO_memcmp\n"
    "deferred_jump tarvo_program_crypto, ERR_error_string_n\n"
    "deferred_jump tarvo_program_crypto, ERR_get_error\n"
    "deferred_jump tarvo_program_crypto, EVP_Digest\n"
    "deferred_jump tarvo_program_crypto, EVP_DigestFinal_ex\n"
    "deferred_jump tarvo_program_crypto, EVP_DigestInit_ex\n"
    "deferred_jump tarvo_program_crypto, EVP_DigestSign\n"
    "deferred_jump tarvo_program_crypto, EVP_DigestSignInit\n"
    "deferred_jump tarvo_program_crypto, EVP_DigestUpdate\n"
    "deferred_jump tarvo_program_crypto, EVP_DigestVerify\n"
    "deferred_jump tarvo_program_crypto, EVP_DigestVerifyInit\n"
    "deferred_jump tarvo_program_crypto, EVP_MD_CTX_copy_ex\n"
    "deferred_jump tarvo_program_crypto, EVP_MD_CTX_free\n"
    "deferred_jump tarvo_program_crypto, EVP_MD_CTX_new\n"
    "deferred_jump tarvo_program_crypto, EVP_MD_fetch\n"
    "deferred_jump tarvo_program_crypto, EVP_PKEY_free\n"
    "deferred_jump tarvo_program_crypto, EVP_PKEY_get_raw_private_key\n"
    "deferred_jump tarvo_program_crypto, EVP_PKEY_get_raw_public_key\n"
    "deferred_jump tarvo_program_crypto, EVP_PKEY_new_raw_private_key\n"
    "deferred_jump tarvo_program_crypto, EVP_PKEY_new_raw_public_key\n"
    "deferred_jump tarvo_program_crypto, OPENSSL_cleanse\n"
    "deferred_jump tarvo_program_crypto, RAND_bytes\n"
    "deferred_jump tarvo_program_crypto, RAND_priv_bytes\n"
);

#endif  // TARVO_DEFERRED_JUMPS
