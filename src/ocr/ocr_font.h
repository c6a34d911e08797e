#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace velloma {

// The two-byte codes the text layer shows its characters with (Identity-H). Codes are given
// from 1 in order of first use and shared by all pages of a document, so one font and one
// ToUnicode map serve them all.
class OcrFontCodes {
  public:
    // The character's code; nothing once every code is taken.
    std::optional<std::uint16_t> code(char32_t character);
    // The characters in code order: code 1 first.
    const std::vector<char32_t>& characters() const { return characters_; }

  private:
    std::unordered_map<char32_t, std::uint16_t> codes_;
    std::vector<char32_t> characters_;
};

// A TrueType font of two blank glyphs (.notdef and one other), 1000 units an em, each glyph
// half an em wide. Embedded under the layer's CID font, so no viewer has to find or stand in
// a font for text that is never drawn.
std::string ocr_blank_truetype();

// The ToUnicode CMap that maps each code to its character (UTF-16BE, astral characters as
// surrogate pairs).
std::string ocr_to_unicode_cmap(std::span<const char32_t> characters);

// CIDToGIDMap data for codes 0 to `codes`: code 0 to glyph 0, every other to the blank glyph 1.
std::string ocr_cid_to_gid_map(std::size_t codes);

}  // namespace velloma
