// ZvLocaleClock: the current time as the user's locale writes it in its short form, without
// seconds (for the master panel's clock). Any thread.
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

namespace Zelvora::Gui {

// The locale's short time format with its seconds field (and the separator before it) removed.
ZvObjectPtr<ZvString> ZvShortTimeFormatWithoutSeconds();
// The current local time in that format.
ZvObjectPtr<ZvString> ZvCurrentTimeWithoutSeconds();

} // namespace Zelvora::Gui
