// ZvRecordset: a forward cursor over a query's rows, standing on the first row when made.
// Made by ZvDatabase::recordsetWithSql; the caller owns it and keeps the database alive while
// using it. The SQLite cursor serialises its own operations, so two threads may share one.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {

// SQLite cell types as cellTypeAt answers them.
inline constexpr int32_t ZvCellTypeInteger = 1;
inline constexpr int32_t ZvCellTypeFloat = 2;
inline constexpr int32_t ZvCellTypeText = 3;
inline constexpr int32_t ZvCellTypeBlob = 4;
inline constexpr int32_t ZvCellTypeNull = 5;

class ZvRecordset : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvRecordset", &ZvObject::classRecord};

    // Restarts the query; true when a row is current.
    virtual bool moveFirst() = 0;
    // True when a row is current.
    virtual bool moveNext() = 0;
    // Nothing calls it; the SQLite cursor answers the empty string.
    virtual ZvObjectPtr<ZvString> reservedText(int32_t argument) = 0;
    // The cell of the current row: a ZvNumber (integer or double), a ZvString, a ZvData, or
    // null for NULL.
    virtual ZvObjectPtr<ZvObject> valueAtColumn(int32_t column) = 0;
    virtual int32_t cellTypeAt(int32_t column) = 0;
    virtual ZvObjectPtr<ZvString> columnNameAt(int32_t column) = 0;
    virtual int32_t columnCount() = 0;
    virtual bool reservedFlagA() = 0;
    virtual bool reservedFlagB() = 0;
    virtual void reservedSeek(int32_t argument) = 0;
    // Writes the value into the current row's cell in its table (the row found by the first
    // column, its Key). Integer, float and text cells only; the cursor keeps the old value.
    virtual void setValueAtColumn(int32_t column, ZvObject* value) = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvRecordset() = default;
    ~ZvRecordset() override = default;
};

} // namespace Zelvora::Database
