#pragma once

// A small window that tells the user why a launch ends before any window of
// the program exists (another launch holds the data folder), in the session's
// language. The display must be open (GtkShell::open_display).

#include <string_view>

namespace tarvo::platform {

// Whether the first of the session's languages (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG, as the toolkit reads them) is Chinese.
bool session_language_is_chinese();

// Shows `text` under `title` with one button, and returns once the user has
// closed the window.
void show_notice_window(std::string_view title, std::string_view text);

}  // namespace tarvo::platform
