// The class record of table views. No class stands behind it, so no view is of its kind; the
// record is there for code that asks a view whether it is a table.
#pragma once

#include "gui/ZvControl.h"

namespace Zelvora::Gui {

inline constinit const CLASSINFO ZvTableViewClassRecord{"ZvTableView", &ZvControl::classRecord};

} // namespace Zelvora::Gui
