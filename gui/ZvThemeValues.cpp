/*
 * Takes typed colours and fonts out of a theme for the controls that draw with them. An element
 * dictionary is looked up first, and the readers then pick values from it by attribute. A missing
 * theme, element or value comes back as null or false, so the calls can be chained unchecked.
 */
#include "gui/ZvThemeValues.h"

namespace Zelvora::Gui {

namespace {
constexpr float controlFontSize = 11;
}

ZvDictionary* ZvThemeElementOf(const ZvTheme* theme, ZvThemeElement element)
{
    if (!theme)
        return nullptr;
    return theme->elementForName(ZvThemeElementName(element));
}

ZvColor* ZvThemeColorOf(const ZvDictionary* element, ZvThemeAttribute attribute)
{
    if (!element)
        return nullptr;
    ZvObject* value = element->objectForKey(ZvThemeAttributeName(attribute));
    // An element can hold an object of any class under this name, so the class is checked before
    // the cast.
    if (!value || !value->isKindOfClass(&ZvColor::classRecord))
        return nullptr;
    return static_cast<ZvColor*>(value);
}

ZvFont* ZvThemeFontOf(const ZvDictionary* element)
{
    if (!element)
        return nullptr;
    ZvObject* value = element->objectForKey(ZvThemeAttributeName(ZvThemeAttribute::Font));
    if (!value || !value->isKindOfClass(&ZvFont::classRecord))
        return nullptr;
    return static_cast<ZvFont*>(value);
}

bool ZvTakeThemeColor(const ZvDictionary* element, ZvThemeAttribute attribute, ZvObjectPtr<ZvColor>& slot)
{
    ZvColor* colour = ZvThemeColorOf(element, attribute);
    if (!colour || colour->isEqualToColor(slot.get()))
        return false;
    slot.assign(colour);
    return true;
}

ZvObjectPtr<ZvFont> ZvDefaultControlFont(int32_t style)
{
    return ZvFont::fontWithName(ZvString::stringWithWideChars(u"Tahoma").get(), controlFontSize, style);
}

} // namespace Zelvora::Gui
