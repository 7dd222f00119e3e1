// Small readers shared by every themed control: take a colour or font from a theme element
// only when it really differs, so re-applying the same theme causes no redisplay. Main thread.
#pragma once

#include "foundation/ZvDictionary.h"
#include "gui/ZvColor.h"
#include "gui/ZvFont.h"
#include "gui/ZvTheme.h"

namespace Zelvora::Gui {

// The theme's element (borrowed), or null for a null theme or a missing element.
ZvDictionary* ZvThemeElementOf(const ZvTheme* theme, ZvThemeElement element);
// The element's colour for the attribute (borrowed), or null when absent or not a colour.
ZvColor* ZvThemeColorOf(const ZvDictionary* element, ZvThemeAttribute attribute);
// The element's font (borrowed), or null.
ZvFont* ZvThemeFontOf(const ZvDictionary* element);
// Replaces `slot` with the element's colour when it has one that is not isEqualToColor the
// current one; answers whether it did.
bool ZvTakeThemeColor(const ZvDictionary* element, ZvThemeAttribute attribute, ZvObjectPtr<ZvColor>& slot);
// "Tahoma" 11 pixels in the style: the font controls fall back to without a theme font.
ZvObjectPtr<ZvFont> ZvDefaultControlFont(int32_t style);

} // namespace Zelvora::Gui
