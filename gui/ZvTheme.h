// ZvTheme: the colours and fonts of every kind of toolkit element, looked up by element name
// and attribute name. One process-wide current theme, the built-in default until a theme file
// (an XML property list) replaces its contents. Main thread only.
//
//     ZvDictionary* desktop = ZvTheme::currentTheme()->elementForName(ZvThemeElementName(ZvThemeElement::Desktop));
//     auto* colour = static_cast<ZvColor*>(desktop->objectForKey(ZvThemeAttributeName(ZvThemeAttribute::BackgroundColor)));
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"

#include <cstdint>

namespace Zelvora::Gui {

enum class ZvThemeElement : int32_t
{
    Desktop, Panel, TextField, EditField, Button, Slider, ListView, ListBoxView, TreeView,
    ColumnHeader, Scroller, Meter, WaveView, ProgressWaveView, Filter,
    Count
};

enum class ZvThemeAttribute : int32_t
{
    BackgroundColor, TitleBarColor, Font, FontColor, FontOnColor, BorderColor, AlternateColor,
    GrayColor, GridColor, HighlightColor, AlternateHighlightColor, HighlightFontColor,
    AlternateFontColor, FocusColor1, FocusColor2, FocusColor3, FocusColor4, FocusColor5,
    FocusColor6, Cue, Beat, Bar, Fill, LoopFill, ProgressFill, EditBeatPos, Playline, Marker,
    Outline, Value, Warning, Critical, KnobFirstColor, KnobSecondColor, TrackFirstColor,
    TrackSecondColor, ArrowNormalFirstColor, ArrowNormalSecondColor, ArrowPushedFirstColor,
    ArrowPushedSecondColor,
    Count
};

// The name strings made by ZvGuiInitialize (borrowed); null before it and after ZvGuiTerminate.
ZvString* ZvThemeElementName(ZvThemeElement element) noexcept;
ZvString* ZvThemeAttributeName(ZvThemeAttribute attribute) noexcept;
// Made and released by the toolkit's start and end.
void ZvThemeCreateNames();
void ZvThemeReleaseNames() noexcept;

class ZvTheme : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvTheme", &ZvObject::classRecord};

    static ZvTheme* alloc();
    // The current theme (borrowed); null outside ZvGuiInitialize/ZvGuiTerminate.
    static ZvTheme* currentTheme() noexcept;
    // Takes over the reference; null clears.
    static void setCurrentTheme(ZvTheme* theme) noexcept;

    // Replaces every element by the built-in theme; answers the theme.
    virtual ZvTheme* loadDefaultTheme();

    // The element's attributes (borrowed), or null.
    ZvDictionary* elementForName(const ZvString* element) const;
    // The attribute's value (borrowed), or null.
    ZvObject* attribute(const ZvString* element, const ZvString* attribute) const;
    ZvObject* attribute(ZvThemeElement element, ZvThemeAttribute attribute) const;
    // Nothing when the theme has no such element.
    void setAttribute(const ZvString* element, const ZvString* attribute, ZvObject* value);
    // A path containing "<Default theme>" loads the built-in theme. Otherwise false, with the
    // theme unchanged, when the file cannot be read, is empty, is not a property list or is not
    // a theme of major version 1. Elements in the file replace the current ones whole; colours
    // and fonts with a missing or wrong-kind field are skipped.
    bool loadFromFile(const ZvString* path);
    // Writes through a temporary file renamed over the path: false, with any old file kept,
    // when anything fails.
    bool saveToFile(const ZvString* path);
    // The last path component of the file last loaded or saved.
    ZvString* name() const noexcept { return name_.get(); }
    ZvDictionary* elements() const noexcept { return elements_.get(); }

    const CLASSINFO* classInfo() const override;

protected:
    ZvTheme();

private:
    ZvObjectPtr<ZvMutableDictionary> elements_;
    ZvObjectPtr<ZvString> name_;
};

} // namespace Zelvora::Gui
