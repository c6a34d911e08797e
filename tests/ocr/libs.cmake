set(VELLOMA_TEST_LIBS velloma_ocr velloma_pdf)
