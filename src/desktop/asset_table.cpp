/*
 * Answers lookups into the compiled-in asset table: find() hashes the key once, picks one slot
 * through its bucket's displacement and confirms with a key compare, and get() decodes the Brotli
 * body of the entry that find() returns.
 */
#include "desktop/asset_table.h"

#include "desktop/brotli_body.h"

namespace velloma::desktop {

const AssetEntry* AssetTable::find(std::string_view key) const {
    // Guards the modulo divisions below against empty spans.
    if (entries_.empty() || displacements_.empty())
        return nullptr;
    const std::uint64_t h = asset_hash(key, seed_);
    // The bucket takes bits the slot's first term does not use.
    const std::uint64_t displacement = displacements_[(h >> 40) % displacements_.size()];
    const std::uint64_t f1 = h & 0xffffffffULL;
    const std::uint64_t f2 = (h >> 32) | 1;
    const std::size_t slot = (f1 + displacement * f2) % slots_.size();
    const AssetEntry& entry = entries_[slots_[slot]];
    // A key the table does not hold still lands on some slot, so this compare is what rejects it.
    return entry.key == key ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr)
        return std::nullopt;
    auto bytes = decode_brotli(entry->body, entry->decoded_size);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

}  // namespace velloma::desktop
