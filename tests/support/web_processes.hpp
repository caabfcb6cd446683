#pragma once

// WebKit's helper processes (the web and network processes) outlive the
// toolkit shell that started them: they keep the program's web context
// until this process ends, and write their caches and HSTS store into
// the XDG folders as they go. A test that removes its home folder ends
// them first, or they would make it again after it is gone.

namespace tarvo::testing {

// Ends this process's WebKit helpers and waits until none runs; their
// caller reaps them.
void end_web_processes();

}  // namespace tarvo::testing
