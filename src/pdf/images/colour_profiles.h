#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "common/result.h"
#include "pdf/images/codecs/pixel_image.h"

namespace velloma {

// What an ICC profile of gray or RGB samples asks of an image whose colour space is replaced
// by DeviceGray or DeviceRGB, which readers show as sGray and sRGB.
enum class ProfileFit {
    srgb_like,   // the samples stay as they are
    convert,     // the samples go through the profile first
    unreadable,  // not a gray or RGB input profile of `channels` that Little CMS can use
};

// One ICC profile, opened and settled once however many images are drawn through it, and
// shared by the workers that convert them: each sample layout's transform is built once, on
// first use, and then used by every thread at once (Little CMS transforms are reentrant).
class ColourProfile {
  public:
    // The profile read as one for samples of `channels` (1 or 3).
    static std::shared_ptr<const ColourProfile> open(std::span<const std::uint8_t> bytes,
                                                     std::uint32_t channels);
    ~ColourProfile();
    ColourProfile(const ColourProfile&) = delete;
    ColourProfile& operator=(const ColourProfile&) = delete;

    ProfileFit fit() const { return fit_; }
    // About what the opened profile holds, for memory budgets.
    std::uint64_t memory_bytes() const { return memory_bytes_; }

    // The samples from the profile's colours to sRGB (gray ones to sGray), in place: gray or
    // RGB layouts, alpha kept.
    Status convert(PixelImage& image) const;
    // The same for packed 8-bit samples of `channels` (1 or 3) each, such as a palette.
    Status convert(std::span<std::uint8_t> samples, std::uint32_t channels) const;

  private:
    ColourProfile() = default;
    // The transform for samples of `format`, built on first use; null when the profile does
    // not fit them.
    void* transform(std::uint32_t colours, std::uint32_t format) const;

    void* profile_ = nullptr;
    ProfileFit fit_ = ProfileFit::unreadable;
    std::uint64_t memory_bytes_ = 0;
    bool has_gray_table_ = false;
    std::uint8_t gray_table_[256] = {};  // 8-bit gray has 256 values: a table beats lcms per pixel
    mutable std::mutex mutex_;
    mutable std::map<std::uint32_t, void*> transforms_;
};

}  // namespace velloma
