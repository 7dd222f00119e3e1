// ZvAutoplayList: the rows autoplay plays from, held in memory as their keys, with a current
// row that moves as a recordset's cursor does. Reading the rows at once leaves no statement
// open on the library file for the whole run, so other connections' commits are never held
// back by it. GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace Zelvora::Database {
class ZvRecordset;
}

class ZvAutoplayList
{
public:
    // A row whose first column has no value.
    static constexpr int64_t kNoValue = std::numeric_limits<int64_t>::min();

    // Reads every row of the recordset from its first (the first column as an integer); the
    // current row is the first.
    void load(Zelvora::Database::ZvRecordset* rows);
    void clear() noexcept;
    bool empty() const noexcept { return keys_.empty(); }
    int32_t count() const noexcept { return int32_t(keys_.size()); }

    bool moveFirst() noexcept;
    // False (the position past the end) when there is no next row.
    bool moveNext() noexcept;
    bool hasValue() const noexcept { return position_ < keys_.size() && keys_[position_] != kNoValue; }
    int32_t key() const noexcept { return hasValue() ? int32_t(keys_[position_]) : 0; }

private:
    std::vector<int64_t> keys_;
    size_t position_ = 0;
};
