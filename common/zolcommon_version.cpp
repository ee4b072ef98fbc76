// Library identification, kept so the library always has one object.
extern "C" const char* ZolCommonFuncVersion() { return "1.4"; }
