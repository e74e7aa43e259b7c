// libx265 keeps a few parameter strings and one buffer of every opened
// encoder until the process ends; the leak checker of sanitizer builds is
// told to ignore allocations made inside it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
