// gRPC's c-ares resolver leaves a few bytes of every channel's resolver
// set-up to c-ares, which never frees them; the leak checker would report
// them at every exit of a program that opened a channel.

extern "C" const char* __lsan_default_suppressions() { return "leak:libcares.so\n"; }
