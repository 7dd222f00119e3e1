/*
 * Answers queries about a table of parameters that ends at a row with a null name. The table is
 * not copied, so it has to outlive the list. Queries by scope use rowLivesIn to decide whether a
 * row belongs, while infoAtIndex goes by position and takes no notice of scopes.
 */
#include "app/ZvParameterList.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <cassert>

using namespace Zelvora;

namespace {

// Limits keep every digit a float has when shown.
constexpr int32_t kLimitPrecision = 6;
constexpr uint32_t kInitialIdCapacity = 20;

} // namespace

ZvParameterList::ZvParameterList(const ZvParameterTableRow* table) noexcept : table_(table)
{
    assert(table);
    // With three named rows rowCount_ ends at 3 and table_[3] is the closing row; without a
    // closing row the loop would read past the table.
    while (table_[rowCount_].name)
        ++rowCount_;
}

const ZvParameterTableRow* ZvParameterList::findRow(uint32_t id, uint32_t scope) const noexcept
{
    for (const ZvParameterTableRow* row = table_; row->name; ++row) {
        // Both id and scope have to fit, so rows for different scopes can share an id; the first
        // fit in table order wins.
        if (row->id == id && rowLivesIn(*row, scope))
            return row;
    }
    return nullptr;
}

ZvObjectPtr<ZvMutableArray> ZvParameterList::parameterIdsForScope(uint32_t scope) const
{
    auto ids = ZvMutableArray::arrayWithCapacity(kInitialIdCapacity);
    if (!ids)
        return ids;
    for (const ZvParameterTableRow* row = table_; row->name; ++row) {
        if (rowLivesIn(*row, scope))
            ids->addObject(ZvNumber::numberWithUnsignedInt(row->id).get());
    }
    return ids;
}

ZvObjectPtr<ZvDictionary> ZvParameterList::parameterInfo(uint32_t scope, uint32_t id) const
{
    const ZvParameterTableRow* row = findRow(id, scope);
    if (!row)
        return nullptr;
    // Seven entries: six numbers go in through put, and the name, a string, is set directly.
    auto info = ZvMutableDictionary::dictionaryWithCapacity(7);
    if (!info)
        return nullptr;
    auto put = [&](ZvObjectPtr<ZvNumber> value, const char16_t* key) {
        info->setObjectForKey(value.get(), ZvString::stringWithWideChars(key).get());
    };
    put(ZvNumber::numberWithUnsignedInt(row->id), u"ParamID");
    info->setObjectForKey(ZvString::stringWithWideChars(row->name).get(),
                          ZvString::stringWithWideChars(u"ParamName").get());
    put(ZvNumber::numberWithUnsignedInt(row->unit), u"ParamUnit");
    put(ZvNumber::numberWithFloat(row->first, kLimitPrecision), u"ParamMinValue");
    put(ZvNumber::numberWithFloat(row->second, kLimitPrecision), u"ParamMaxValue");
    put(ZvNumber::numberWithFloat(row->third, kLimitPrecision), u"ParamDefaultValue");
    put(ZvNumber::numberWithUnsignedInt(row->flags), u"ParamFlags");
    return info;
}

bool ZvParameterList::infoAtIndex(uint32_t index, uint32_t* id, ZvObjectPtr<ZvString>* name, uint32_t* unit,
                                  float* first, float* second, float* third, uint32_t* flags, uint32_t* scope,
                                  ZvObjectPtr<ZvString>* description) const
{
    if (index > rowCount_)
        return false;
    const ZvParameterTableRow& row = table_[index];
    // No output has been written yet when this answers false. Past this point a null output
    // pointer means the caller does not want that value.
    if (row.id == 0)
        return false;
    if (id)
        *id = row.id;
    if (name)
        *name = ZvString::stringWithWideChars(row.name);
    if (unit)
        *unit = row.unit;
    if (first)
        *first = row.first;
    if (second)
        *second = row.second;
    if (third)
        *third = row.third;
    if (flags)
        *flags = row.flags;
    if (scope)
        *scope = static_cast<uint32_t>(row.scope);
    // A row may have no description; the caller's pointer then keeps its old value, so clear it
    // before each call when reading row after row.
    if (description && row.description)
        *description = ZvString::stringWithWideChars(row.description);
    return true;
}
