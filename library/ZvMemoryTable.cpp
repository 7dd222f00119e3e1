/*
 * Supplies the abstract table's class record; subclasses provide the cells.
 */
#include "library/ZvMemoryTable.h"

namespace Zelvora::Database {

const CLASSINFO* ZvMemoryTable::classInfo() const { return &classRecord; }

} // namespace Zelvora::Database
