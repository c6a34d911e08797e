/*
 * Builds the font pieces of the OCR text layer: a fixed blank TrueType font, a ToUnicode CMap and
 * a CIDToGIDMap. OcrFontCodes hands out two-byte codes from 1 in order of first use. Its
 * characters() list feeds ocr_to_unicode_cmap, and its size feeds ocr_cid_to_gid_map, so code i
 * always stands for characters[i - 1]. The font is assembled as a table directory followed by its
 * tables, each padded to four bytes. Once the whole file exists, head's checksum adjustment is
 * patched in.
 */
#include "ocr/ocr_font.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velloma {

namespace {

constexpr std::uint16_t units_per_em = 1000;
// Half of units_per_em, so each glyph is half an em wide.
constexpr std::uint16_t glyph_advance = 500;
constexpr std::uint16_t glyph_count = 2;
// A CMap's bfchar block holds at most this many codes.
constexpr std::size_t bfchar_block = 100;

// Big-endian writer of the font's tables.
class Bytes {
  public:
    // Writes the low 16 bits high byte first; higher bits are dropped, so 0x12345 writes the bytes
    // 23 45.
    Bytes& u16(std::uint32_t value) {
        data_ += static_cast<char>((value >> 8) & 0xFF);
        data_ += static_cast<char>(value & 0xFF);
        return *this;
    }
    // High half, then low half: 0x00010000 writes 00 01 00 00.
    Bytes& u32(std::uint32_t value) { return u16(value >> 16).u16(value & 0xFFFF); }
    Bytes& zeros(std::size_t count) {
        data_.append(count, '\0');
        return *this;
    }
    std::string take() { return std::move(data_); }

  private:
    std::string data_;
};

// Sums the table as big-endian 32-bit words, wrapping modulo 2^32. A tail shorter than four bytes
// counts as padded with zeros, so a 6-byte table adds bytes 0-3 as one word and bytes 4-5 followed
// by two zero bytes as another.
std::uint32_t table_checksum(const std::string& table) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < table.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word =
                (word << 8) | (i + k < table.size() ? static_cast<unsigned char>(table[i + k]) : 0);
        sum += word;
    }
    return sum;
}

// The tag must have four characters, since the directory reads tag[0] to tag[3].
struct Table {
    const char* tag;
    std::string data;
};

// The tables are listed in ascending tag order, which a TrueType directory requires. cmap is a
// 4-byte header plus one 8-byte record (platform 3, encoding 1, offset 12), then a 24-byte
// format-4 subtable. That subtable has one segment, 0xFFFF to 0xFFFF with delta 1, so the
// character 0xFFFF maps to glyph 0 modulo 65536. Glyph 1 is reached only through the CIDToGIDMap.
std::array<Table, 9> blank_font_tables() {
    // cmap: one Windows Unicode subtable (format 4) holding only the closing segment.
    std::string cmap = Bytes()
                           .u16(0)
                           .u16(1)
                           .u16(3)
                           .u16(1)
                           .u32(12)
                           .u16(4)
                           .u16(24)
                           .u16(0)
                           .u16(2)
                           .u16(2)
                           .u16(0)
                           .u16(0)
                           .u16(0xFFFF)
                           .u16(0)
                           .u16(0xFFFF)
                           .u16(1)
                           .u16(0)
                           .take();
    // 54 bytes. 0x5F0F3CF5 is the format's fixed magic number. The bounding box is 0,0 to
    // 500,1000. The checksum adjustment sits at byte 8, where ocr_blank_truetype patches it.
    std::string head = Bytes()
                           .u32(0x00010000)  // version
                           .u32(0x00010000)  // revision
                           .u32(0)           // checksum adjustment, set once the font is whole
                           .u32(0x5F0F3CF5)
                           .u16(0x000B)  // baseline and sidebearing at 0, integer scaling
                           .u16(units_per_em)
                           .zeros(16)  // created, modified
                           .u16(0)
                           .u16(0)
                           .u16(glyph_advance)
                           .u16(units_per_em)  // bounding box
                           .u16(0)             // style
                           .u16(3)             // smallest readable size
                           .u16(2)             // direction hint
                           .u16(0)             // short loca offsets
                           .u16(0)
                           .take();
    // 36 bytes. The last field gives two horizontal metrics, one per glyph, to match hmtx.
    std::string hhea = Bytes()
                           .u32(0x00010000)
                           .u16(units_per_em)  // ascender
                           .u16(0)             // descender
                           .u16(0)             // line gap
                           .u16(glyph_advance)
                           .zeros(6)  // side bearings, extent
                           .u16(1)    // caret upright
                           .u16(0)
                           .zeros(10)  // caret offset, reserved
                           .u16(0)     // metric data format
                           .u16(glyph_count)
                           .take();
    // One pair per glyph: advance 500, left side bearing 0.
    Bytes metrics;
    for (int i = 0; i < glyph_count; ++i)
        metrics.u16(glyph_advance).u16(0);
    // Both glyphs are empty: every loca offset is 0 and glyf holds nothing.
    std::string loca = Bytes().zeros(2 * (glyph_count + 1)).take();
    // Version 1.0 maxp of 32 bytes: two glyphs, all maxima zero except maxZones, which is 2.
    std::string maxp = Bytes().u32(0x00010000).u16(glyph_count).zeros(8).u16(2).zeros(16).take();
    // An empty naming table: format 0, no records, with strings starting right after its 6 bytes.
    std::string name = Bytes().u16(0).u16(0).u16(6).take();
    // Version 3.0 post, which carries no glyph names: 32 bytes.
    std::string post = Bytes().u32(0x00030000).zeros(28).take();
    return {{{"cmap", std::move(cmap)},
             {"glyf", ""},
             {"head", std::move(head)},
             {"hhea", std::move(hhea)},
             {"hmtx", metrics.take()},
             {"loca", std::move(loca)},
             {"maxp", std::move(maxp)},
             {"name", std::move(name)},
             {"post", std::move(post)}}};
}

// Appends uppercase hex digits, not raw bytes. U+1F600 gives v = 0xF600, so the high surrogate is
// 0xD800 + 0x3D and the low one is 0xDC00 + 0x200, written as D83DDE00.
void append_utf16be(std::string& out, char32_t c) {
    if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        out += fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
        out += fmt::format("{:04X}", static_cast<std::uint32_t>(c));
    }
}

}  // namespace

// A character seen before keeps its code. A new one is appended, and the list's new size becomes
// its code, so the first is 1. Refusing once 0xFFFF characters exist caps codes at 0xFFFF and
// never gives 0.
std::optional<std::uint16_t> OcrFontCodes::code(char32_t character) {
    if (auto found = codes_.find(character); found != codes_.end())
        return found->second;
    if (characters_.size() >= 0xFFFF)
        return std::nullopt;
    characters_.push_back(character);
    const auto code = static_cast<std::uint16_t>(characters_.size());
    codes_.emplace(character, code);
    return code;
}

std::string ocr_blank_truetype() {
    auto tables = blank_font_tables();
    const std::uint16_t count = static_cast<std::uint16_t>(tables.size());
    // power is the largest power of two not above the table count: nine tables give power 8,
    // selector 3, searchRange 128 and rangeShift 16.
    std::uint16_t power = 1, selector = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++selector;
    }
    Bytes directory;
    directory.u32(0x00010000).u16(count).u16(power * 16).u16(selector).u16(count * 16 - power * 16);
    std::string body;
    // The first table starts after the 12-byte header and one 16-byte record per table: 12 + 144 =
    // 156.
    std::uint32_t offset = 12 + 16 * count;
    std::size_t head_offset = 0;
    for (const Table& table : tables) {
        directory.u32((std::uint32_t(table.tag[0]) << 24) | (std::uint32_t(table.tag[1]) << 16) |
                      (std::uint32_t(table.tag[2]) << 8) | std::uint32_t(table.tag[3]));
        // The directory records the checksum and the unpadded length. The zero padding added below
        // does not change the checksum.
        directory.u32(table_checksum(table.data)).u32(offset).u32(std::uint32_t(table.data.size()));
        if (std::string_view(table.tag) == "head")
            head_offset = offset;
        // Padding to four bytes keeps every following offset aligned; the 54-byte head takes 56
        // bytes here.
        std::string padded = table.data;
        padded.resize((padded.size() + 3) / 4 * 4, '\0');
        body += padded;
        offset += static_cast<std::uint32_t>(padded.size());
    }
    std::string font = directory.take() + body;
    // This is summed while head's adjustment field is still 0, so 0xB1B0AFBA minus the sum makes
    // the finished file sum to that constant.
    const std::uint32_t adjustment = 0xB1B0AFBA - table_checksum(font);
    // Writes the adjustment big-endian at byte 8 of head.
    for (int k = 0; k < 4; ++k)
        font[head_offset + 8 + k] = static_cast<char>((adjustment >> (24 - 8 * k)) & 0xFF);
    return font;
}

// Codes span two bytes (<0000> to <FFFF>). Each bfchar entry maps code i + 1 to characters[i], in
// blocks of at most 100: 250 characters give blocks of 100, 100 and 50. An empty list writes no
// block.
std::string ocr_to_unicode_cmap(std::span<const char32_t> characters) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n"
        "12 dict begin\n"
        "begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n"
        "/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    for (std::size_t first = 0; first < characters.size(); first += bfchar_block) {
        const std::size_t n = std::min(bfchar_block, characters.size() - first);
        out += fmt::format("{} beginbfchar\n", n);
        for (std::size_t i = first; i < first + n; ++i) {
            // Code 0 is left for .notdef, so entries start at code 1.
            out += fmt::format("<{:04X}> <", i + 1);
            append_utf16be(out, characters[i]);
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out +=
        "endcmap\n"
        "CMapName currentdict /CMap defineresource pop\n"
        "end\n"
        "end\n";
    return out;
}

// Writes codes + 1 big-endian glyph numbers: 0 for code 0 and 1 for the rest. For 3 codes this
// gives 00 00 00 01 00 01 00 01.
std::string ocr_cid_to_gid_map(std::size_t codes) {
    Bytes map;
    map.u16(0);
    for (std::size_t i = 0; i < codes; ++i)
        map.u16(1);
    return map.take();
}

}  // namespace velloma
