// ZvTableViewDelegate: what a table view tells its delegate. Main thread.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvTableViewDelegate
{
public:
    // The selection of `table` changed.
    virtual void selectionDidChange(ZvObject* table) = 0;
    // A row was double-clicked.
    virtual void rowDoubleClicked(ZvObject* table, int32_t row) = 0;
    // The user clicked the header of `column`.
    virtual void columnHeaderClicked(ZvObject* table, ZvObject* column) = 0;
    virtual ~ZvTableViewDelegate() = default;
};

} // namespace Zelvora::Gui
