/*
 * Copies a recordset's first column into memory as integer keys, then steps a position over that
 * copy, so the recordset is not touched again once load has returned.
 */
#include "app/library/ZvAutoplayList.h"

#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvRecordset.h"

using namespace Zelvora;

void ZvAutoplayList::load(Database::ZvRecordset* rows)
{
    keys_.clear();
    position_ = 0;
    if (!rows || !rows->moveFirst())
        return;
    do {
        ZvObjectPtr<ZvObject> value = rows->valueAtColumn(0);
        int64_t key = kNoValue;
        if (value && value->isKindOfClass(&ZvNumber::classRecord))
            key = static_cast<ZvNumber*>(value.get())->longLongValue();
        else if (value && value->isKindOfClass(&ZvString::classRecord) && static_cast<ZvString*>(value.get())->length())
            key = static_cast<ZvString*>(value.get())->intValue();
        // A row with a null, empty or otherwise typed value is still stored, as kNoValue, so
        // positions keep matching the recordset's rows.
        keys_.push_back(key);
    } while (rows->moveNext());
}

void ZvAutoplayList::clear() noexcept
{
    keys_.clear();
    position_ = 0;
}

bool ZvAutoplayList::moveFirst() noexcept
{
    position_ = 0;
    return !keys_.empty();
}

bool ZvAutoplayList::moveNext() noexcept
{
    if (position_ >= keys_.size())
        return false;
    // From the last row this lands on size, where hasValue() is false.
    ++position_;
    return position_ < keys_.size();
}
