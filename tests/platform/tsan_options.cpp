// Qt, D-Bus and the libraries below them are not built with ThreadSanitizer,
// so their locks are invisible to it, and the memory calls they make look
// racy. Those calls are left unchecked; every access of our own code still is.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
