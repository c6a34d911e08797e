set(VELLOMA_TEST_LIBS velloma_pdf)
# A rendering library that lacks one export, for the binding-failure test.
add_pdfium_stand_in(pdfium_without_ffldraw ${PROJECT_BINARY_DIR}/tests/fixtures/without-ffldraw)
target_compile_definitions(pdfium_without_ffldraw PRIVATE STAND_IN_WITHOUT_FFLDRAW)
# The test program loads both libraries at run time; build them with it.
cmake_language(DEFER CALL add_dependencies render_tests pdfium_stand_in pdfium_without_ffldraw)
# The same library with a small memory bound per render, for the bound's tests.
add_pdfium_stand_in(pdfium_small_memory ${PROJECT_BINARY_DIR}/tests/fixtures/small-memory)
target_compile_definitions(pdfium_small_memory PRIVATE STAND_IN_RENDER_MEMORY_LIMIT=33554432ull)
cmake_language(DEFER CALL add_dependencies render_tests pdfium_small_memory)
