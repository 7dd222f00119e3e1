// ZvTableDataSource: what a table view asks for its rows. Implemented by the controller behind
// a list. Main thread.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>

namespace Zelvora {
class ZvIndexSet;
}

namespace Zelvora::Gui {

class ZvTableDataSource
{
public:
    virtual int32_t rowCount(ZvObject* table) = 0;
    // The value of one cell; empty when there is none.
    virtual ZvObjectPtr<ZvObject> objectValue(ZvObject* table, ZvObject* column, int32_t row) = 0;
    virtual bool canDragRows(ZvObject* table, ZvIndexSet* rows) = 0;
    virtual void dragRows(ZvObject* table, ZvIndexSet* rows) = 0;
    virtual ~ZvTableDataSource() = default;
};

} // namespace Zelvora::Gui
