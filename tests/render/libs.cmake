set(VELLOMA_TEST_LIBS velloma_pdf)
# A rendering library that lacks one export, for the binding-failure test.
add_pdfium_stand_in(pdfium_without_ffldraw ${PROJECT_BINARY_DIR}/tests/fixtures/without-ffldraw)
target_compile_definitions(pdfium_without_ffldraw PRIVATE STAND_IN_WITHOUT_FFLDRAW)
# The test program loads both libraries at run time; build them with it.
cmake_language(DEFER CALL add_dependencies render_tests pdfium_stand_in pdfium_without_ffldraw)
