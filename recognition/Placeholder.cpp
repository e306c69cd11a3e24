// Keeps the library non-empty until the first real sources arrive.
namespace SVIPTypes { int recognitionPlaceholder() { return 0; } }
