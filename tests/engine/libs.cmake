set(VELLOMA_TEST_LIBS velloma_pdf)
