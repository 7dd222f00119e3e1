/*
 * Answers the class record of the abstract cursor; ZvRecordsetSqlite overrides it.
 */
#include "library/ZvRecordset.h"

namespace Zelvora::Database {

const CLASSINFO* ZvRecordset::classInfo() const { return &classRecord; }

} // namespace Zelvora::Database
