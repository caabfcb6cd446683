#pragma once

// A child tells its parent, once, that the work the parent is timing has
// begun: the parent passes the write end of a pipe and names its number in
// the child's environment; the child writes one byte to it and closes it.
// Whatever the child does before (setting itself up, which may take long
// the first time) is then not counted against the work's own time limit.

#include <string_view>

namespace tarvo::platform {

inline constexpr std::string_view kStartReportFdVariable = "TARVO_START_REPORT_FD";

// A descriptor the parent passed and named in the variable `variable`:
// taken before any thread or child process starts, the variable removed,
// the descriptor marked close on exec so nothing this process starts holds
// it; -1 when the variable names no open descriptor past the standard
// streams.
int take_inherited_descriptor(std::string_view variable);

// The child's side, called before any thread or child process starts:
// takes the descriptor the variable names, if it is open, marks it close on
// exec so nothing this process starts holds it, and removes the variable.
void take_start_report();

// Writes the byte and closes the descriptor; nothing when none was taken or
// the report was already made.
void report_started();

}  // namespace tarvo::platform
