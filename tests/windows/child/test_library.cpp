// A library with one export and none of the rendering library's: what the loader tests load.
extern "C" __declspec(dllexport) int velloma_test_export() {
    return 42;
}
