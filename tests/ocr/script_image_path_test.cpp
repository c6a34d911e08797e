#include <gtest/gtest.h>

#include <utility>

#include "ocr/ocr_recogniser.h"

// Pure, so the Windows build runs it too.
namespace velloma {
namespace {

TEST(OcrCommands, ScriptImagePathGivesTheUsualFormOfALongPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"\\\\?\\C:\\Temp\\velloma-ocr-pages\\page_1.png",
         "C:\\Temp\\velloma-ocr-pages\\page_1.png"},
        // A share keeps its two leading separators; without them it would be a relative path.
        {"\\\\?\\UNC\\server\\share\\p.png", "\\\\server\\share\\p.png"},
        {"\\\\?\\unc\\server\\share\\p.png", "\\\\server\\share\\p.png"},
        {"\\\\?\\UNCfolder\\p.png", "UNCfolder\\p.png"},
        {"\\\\?\\", ""},
        {"\\\\?", "\\\\?"},
        {"C:\\a\\\\?\\b", "C:\\a\\\\?\\b"},
        {"/tmp/velloma-ocr-pages/page_1.png", "/tmp/velloma-ocr-pages/page_1.png"},
    };
    for (const auto& [resolved, expected] : cases)
        EXPECT_EQ(script_image_path(resolved), expected) << resolved;
}

}  // namespace
}  // namespace velloma
