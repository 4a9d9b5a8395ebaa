// The tests keep one application object for the whole process; the font
// cache it fills is never released, which the leak check would report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
