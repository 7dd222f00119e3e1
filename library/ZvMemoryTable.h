// ZvMemoryTable: a whole query result held as text cells, read after the query has finished.
// Made by ZvDatabase::memoryTableWithSql; immutable, so any thread may read it.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {

class ZvMemoryTable : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvMemoryTable", &ZvObject::classRecord};

    // The cell as text (row 0 is the first data row); the empty string for NULL and for a
    // position outside the table.
    virtual ZvObjectPtr<ZvString> valueAt(int32_t column, int32_t row) = 0;
    // True for NULL and for a position outside the table.
    virtual bool isNullAt(int32_t column, int32_t row) = 0;
    virtual int32_t columnCount() = 0;
    virtual int32_t rowCount() = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvMemoryTable() = default;
    ~ZvMemoryTable() override = default;
};

} // namespace Zelvora::Database
