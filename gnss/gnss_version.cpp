// Keeps the library non-empty while its areas are added.
namespace gnss { const char* Variant() { return "gnss"; } }
