#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velloma {

// Declared order matters: the image presets' JPEG quality is computed from the index.
enum class Preset : std::uint8_t { none = 0, maximum = 1, balanced = 2, quality = 3, ultra = 4 };

struct CompressSettings {
    std::string inputPath;
    std::string outputPath;
    Preset preset = Preset::balanced;
    bool ocr = false;
    std::uint32_t dpi = 0;  // 0: the preset's default resolution
    bool forceGrayscale = false;
    bool autoGrayscale = true;
};

struct CompressResult {
    std::string outputPath;
    std::uint64_t outputSize = 0;
    std::uint64_t inputSize = 0;
    double duration = 0;
    std::uint32_t imagesProcessed = 0;
    std::uint32_t imagesConvertedToGrayscale = 0;
    // Why the OCR pass added no text layer; the preset's output was still delivered.
    std::optional<std::string> ocrError;
    // The kind of that failure, for the interface's words ("recogniser-missing", ...).
    std::optional<std::string> ocrReason;
    // When OCR was asked: pages given a saved text layer, of the output's pages.
    std::optional<std::uint32_t> ocrLayeredPages;
    std::optional<std::uint32_t> ocrPages;
};

struct CompressProgress {
    double percent = 0;
    std::uint32_t currentImage = 0;
    std::uint32_t totalImages = 0;
};

struct ProbeResult {
    std::uint32_t pageCount = 0;
    std::uint32_t imageCount = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t textPageCount = 0;
    bool isEncrypted = false;
    std::string filePath;
    std::string fileName;
    float lossyImageRatio = 0;
    bool isLinearized = false;
    bool usesObjectStreams = false;
    bool likelyOptimized = false;
};

}  // namespace velloma
