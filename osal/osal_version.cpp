// Identifies the host build of the OS-abstraction layer.
extern "C" const char* vl_OsalVariant() { return "host"; }
