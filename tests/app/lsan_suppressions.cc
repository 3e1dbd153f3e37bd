// Fontconfig keeps a pattern or two of Qt's font set for the life of the
// process: not a leak of ours (the support window's test draws in-process).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
