#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velloma::desktop {

// One embedded file of the interface: its built path and its Brotli body.
struct AssetEntry {
    std::string_view key;
    std::string_view body;
    std::size_t decoded_size;
};

// FNV-1a over the key, started from the table's seed, then mixed. The asset generator
// computes the same.
constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    // FNV's low bits barely depend on the seed; a final mix spreads every bit.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The compiled-in asset table: an exact, case-sensitive map from key to body. A lookup hashes
// once, picks one slot through its bucket's displacement and compares one key.
class AssetTable {
  public:
    AssetTable() = default;
    AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint16_t> slots,
               std::span<const std::uint32_t> displacements, std::uint64_t seed)
        : entries_(entries), slots_(slots), displacements_(displacements), seed_(seed) {}

    const AssetEntry* find(std::string_view key) const;
    // The decoded bytes, or nothing when the key is not held or its body does not decode.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    std::span<const AssetEntry> entries() const { return entries_; }

  private:
    std::span<const AssetEntry> entries_;
    std::span<const std::uint16_t> slots_;
    std::span<const std::uint32_t> displacements_;
    std::uint64_t seed_ = 0;
};

}  // namespace velloma::desktop
