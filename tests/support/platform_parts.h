#pragma once

// Parts this repository builds for Linux only, named by the build: the stand-in rendering
// library over MuPDF (ultra, OCR) and poppler's tools. A test that needs one skips itself
// where it is missing and says why.

#include <gtest/gtest.h>

#define VELLOMA_SKIP_WITHOUT_RENDERER() \
    if (!VELLOMA_TEST_HAVE_RENDERER)    \
    GTEST_SKIP() << "needs the stand-in rendering library over MuPDF, built for Linux only"

#define VELLOMA_SKIP_WITHOUT_POPPLER() \
    if (!VELLOMA_TEST_HAVE_POPPLER)    \
    GTEST_SKIP() << "needs poppler's tools, Linux programs here"
