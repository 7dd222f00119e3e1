// Filling the placeholders of an SQL text stored in the library file (a list's statement).
// Stored text is never used as a format: only its "%S" placeholders are replaced, in order,
// by the given texts, so a "%d" or "%p" in it (a LIKE pattern, say) stays as written.
// Stateless; any thread.
#pragma once

#include "foundation/ZvObjectPtr.h"

#include <initializer_list>

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {

// Each "%S" takes the next text (a null text inserts nothing); a "%S" left without a text
// stays as it is, so the statement fails rather than changes meaning. The stored lists also
// rely on "%%" reading as "%", "%," as ",", "%/" as "/" and a lone "%" at the end as
// nothing; every other character is copied.
ZvObjectPtr<ZvString> fillStoredSql(const ZvString* stored, std::initializer_list<const ZvString*> texts);

} // namespace Zelvora::Database
