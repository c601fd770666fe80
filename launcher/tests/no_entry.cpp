// A shared library that lacks the engine entry, for the launcher's lookup error.
extern "C" __attribute__((visibility("default"))) int not_the_engine_entry() { return 0; }
