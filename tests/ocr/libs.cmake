set(VELLOMA_TEST_LIBS velloma_ocr velloma_pdf)
# The OCR pass renders through the stand-in rendering library, loaded at run time.
cmake_language(DEFER CALL add_dependencies ocr_tests pdfium_stand_in)
