#pragma once

// The growth of the engine's column stores: entries kept not as records but
// column by column, one vector per field, so that a loop over many entries
// reads each field as one stream. Every column holds `capacity` entries; the
// wide column holds Width values per entry, value j of entry r at
// j * capacity + r.
//
// Allocation: only Grow allocates, and only when the store is too small; a
// store keeps its largest storage. A failed growth leaves `capacity` as it
// was, so a store that could not grow is still the store it was.

#include <cstdint>
#include <vector>

namespace QuorlithSolver::detail {

template <unsigned Width>
struct ColumnStore {
    uint32_t capacity = 0;

protected:
    // Room for k entries: a store of k or more is left alone; a smaller one
    // grows to max(k, room) entries in every column. The wide column's values
    // stand by the capacity, so after a growth they are out of place: a store
    // that grows is filled again.
    template <class... Columns>
    void Grow(uint32_t k, uint32_t room, std::vector<double>& wide, Columns&... columns) {
        if (k <= capacity) return;
        const uint32_t grown = k > room ? k : room;
        wide.resize(static_cast<size_t>(grown) * Width);
        (columns.resize(grown), ...);
        capacity = grown;
    }
};

}  // namespace QuorlithSolver::detail
