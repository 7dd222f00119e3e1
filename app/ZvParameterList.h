// ZvParameterList: reads a controller's static parameter table, the vocabulary by which panels,
// keyboard shortcuts and input plug-ins address the controller's parameters. Embedded in its
// controller; the table is read-only, so any thread may read it, the audio thread included
// (findRow and rowAt; the factories of objects allocate).
#pragma once

#include "foundation/ZvObjectPtr.h"

#include <cstddef>
#include <cstdint>

namespace Zelvora {
class ZvDictionary;
class ZvMutableArray;
class ZvString;
} // namespace Zelvora

// Unit codes of a row.
inline constexpr uint32_t kZvParameterUnitGeneric = 0;
inline constexpr uint32_t kZvParameterUnitIndexed = 1;
inline constexpr uint32_t kZvParameterUnitBoolean = 2;
inline constexpr uint32_t kZvParameterUnitPercent = 3;
inline constexpr uint32_t kZvParameterUnitSeconds = 4;
inline constexpr uint32_t kZvParameterUnitSampleFrames = 5;
inline constexpr uint32_t kZvParameterUnitRate = 7;
inline constexpr uint32_t kZvParameterUnitHertz = 8;
inline constexpr uint32_t kZvParameterUnitRelativeSemitones = 10;
inline constexpr uint32_t kZvParameterUnitDecibels = 13;
inline constexpr uint32_t kZvParameterUnitLinearGain = 14;

// The scope of a row that lives in every scope.
inline constexpr int32_t kZvParameterScopeAny = -1;

// One row. The three limits are kept in the order the row was written in; readers report them
// as minimum, maximum and default without reordering. A row with a null name ends the table.
struct ZvParameterTableRow
{
    uint32_t id;
    const char16_t* name;
    uint32_t unit;
    float first;
    float second;
    float third;
    uint32_t flags;
    int32_t scope;
    const char16_t* description;  // null for most rows
};

class ZvParameterList
{
public:
    // `table` is a static array ending with a null-named row; not owned.
    explicit ZvParameterList(const ZvParameterTableRow* table) noexcept;
    virtual ~ZvParameterList() = default;
    ZvParameterList(const ZvParameterList&) = delete;
    ZvParameterList& operator=(const ZvParameterList&) = delete;

    // The ids (unsigned numbers) of the rows that live in `scope`, in table order.
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableArray> parameterIdsForScope(uint32_t scope) const;
    // "ParamID", "ParamName", "ParamUnit", "ParamMinValue", "ParamMaxValue",
    // "ParamDefaultValue" and "ParamFlags" of the first row of `id` in `scope`; null when none.
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> parameterInfo(uint32_t scope, uint32_t id) const;

    // The first row of `id` that lives in `scope` (the element plays no part); null when none.
    const ZvParameterTableRow* findRow(uint32_t id, uint32_t scope) const noexcept;
    // Rows before the terminating one.
    uint32_t rowCount() const noexcept { return rowCount_; }
    const ZvParameterTableRow* table() const noexcept { return table_; }

    // What a controller's getParameterInfo answers: for a row with a nonzero id at `index`,
    // writes its fields to the non-null out arguments (the description only when the row has
    // one) and answers true; otherwise writes nothing and answers false.
    bool infoAtIndex(uint32_t index, uint32_t* id, Zelvora::ZvObjectPtr<Zelvora::ZvString>* name, uint32_t* unit,
                     float* first, float* second, float* third, uint32_t* flags, uint32_t* scope,
                     Zelvora::ZvObjectPtr<Zelvora::ZvString>* description) const;

    static bool rowLivesIn(const ZvParameterTableRow& row, uint32_t scope) noexcept
    {
        return row.scope == kZvParameterScopeAny || static_cast<uint32_t>(row.scope) == scope;
    }

private:
    const ZvParameterTableRow* table_;
    uint32_t rowCount_ = 0;
};
