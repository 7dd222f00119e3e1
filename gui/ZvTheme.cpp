/*
 * Keeps a theme as a two-level dictionary, element name to attribute name to colour or font, and
 * moves it between built-in tables, memory and property-list files. The enum-based lookups go
 * through shared name strings, so ZvThemeCreateNames must have run before they find anything;
 * loadDefaultTheme runs it itself. Loading decodes a file into a fresh dictionary, fills in the
 * elements it lacks from the present ones and only then replaces elements_. Saving encodes the
 * same tree back with version numbers at the top. One theme at a time is held as the current one
 * for the whole program.
 */
#include "gui/ZvTheme.h"

#include "foundation/ZvData.h"
#include "foundation/ZvEnumerator.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPropertyListSerialization.h"
#include "gui/ZvColor.h"
#include "gui/ZvFont.h"
#include "gui/ZvQtString.h"

#include <QSaveFile>

#include <array>
#include <cmath>

namespace Zelvora::Gui {

namespace {

// Indexed by ZvThemeElement, so the order must follow the enumerators. These texts are also the
// keys in saved theme files: after a change of spelling, an entry saved under the old text is no
// longer found by the enum lookup.
constexpr const char16_t* elementTexts[] = {
    u"Desktop", u"Panel", u"Text Field", u"Edit Field", u"Button", u"Slider", u"ListView",
    u"ListBoxView", u"TreeView", u"Column Header", u"Scroller", u"Meter", u"Wave view",
    u"Progress Wave view", u"Filter",
};
// Catches a missing or surplus text only; two swapped texts still compile and would exchange the
// settings of their elements.
static_assert(std::size(elementTexts) == size_t(ZvThemeElement::Count));

// Indexed by ZvThemeAttribute under the same rules as elementTexts: enumerator order, and texts
// that double as file keys.
constexpr const char16_t* attributeTexts[] = {
    u"Background Color", u"Title Bar Color", u"Font", u"Font Color", u"Font On Color", u"Border Color",
    u"Alternate Color", u"Gray Color", u"Grid Color", u"Highlight Color", u"Alternate Highlight Color",
    u"Highlight Font Color", u"Alternate Font Color", u"Focus Color 1", u"Focus Color 2", u"Focus Color 3",
    u"Focus Color 4", u"Focus Color 5", u"Focus Color 6", u"Cue", u"Beat", u"Bar", u"Fill", u"LoopFill",
    u"ProgressFill", u"EditBeatPos", u"Playline", u"Marker", u"Outline", u"Value", u"Warning", u"Critical",
    u"Knob First Color", u"Knob Second Color", u"Track First Color", u"Track Second Color",
    u"Arrow Normal First Color", u"Arrow Normal Second Color", u"Arrow Pushed First Color",
    u"Arrow Pushed Second Color",
};
static_assert(std::size(attributeTexts) == size_t(ZvThemeAttribute::Count));

// Own the strings that the name functions hand out as bare pointers. The slots are null until
// ZvThemeCreateNames fills them and again after ZvThemeReleaseNames.
std::array<ZvObjectPtr<ZvString>, size_t(ZvThemeElement::Count)> elementNames;
std::array<ZvObjectPtr<ZvString>, size_t(ZvThemeAttribute::Count)> attributeNames;

ZvObjectPtr<ZvTheme> current;

constexpr uint32_t elementsCapacity = 200;
constexpr uint32_t decodeCapacity = 100;
constexpr uint32_t attributeCapacity = 50;
// loadFromFile accepts only this major number. The minor number is written on saving but not
// checked on loading.
constexpr int32_t themeVersionMajor = 1;
constexpr int32_t themeVersionMinor = 0;
// loadFromFile looks for this text anywhere in the path and, when it is there, uses the built-in
// theme without opening a file.
const char16_t* const defaultThemeMarker = u"<Default theme>";
const char16_t* const defaultFontName = u"Tahoma";
constexpr float defaultFontSize = 11;

// ---- the built-in theme

using E = ZvThemeElement;
using A = ZvThemeAttribute;

// One row of the built-in theme: the colour stored under an element and attribute, with components
// from 0 to 1.
struct DefaultColour
{
    E element;
    A attribute;
    float red, green, blue, alpha;
};

struct DefaultFont
{
    E element;
    int32_t style;
};

constexpr float offWhite = 0.9453125f;
constexpr float nearWhite = 0.945f;
constexpr float listGrey = 0.1328125f;
constexpr float panelGrey = 0.15625f;
constexpr float borderGrey = 0.48046875f;

// loadDefaultTheme stores the rows in order, so a second row for the same element and attribute
// would replace the first. An element enters the built-in theme only through a row here or in
// defaultFonts, and setAttribute ignores elements that the theme does not hold.
constexpr DefaultColour defaultColours[] = {
    {E::Desktop, A::BackgroundColor, 0.09765625f, 0.09765625f, 0.09765625f, 1},
    {E::Panel, A::BackgroundColor, panelGrey, panelGrey, panelGrey, 1},
    {E::Panel, A::TitleBarColor, 0.23046875f, 0.23046875f, 0.23046875f, 1},
    {E::Panel, A::FontColor, offWhite, offWhite, offWhite, 1},
    {E::Panel, A::FocusColor1, 1, 0, 0, 0.075f},
    {E::Panel, A::FocusColor2, 0, 1, 0, 0.05f},
    {E::Panel, A::FocusColor3, 0, 0, 1, 0.05f},
    {E::Panel, A::FocusColor4, 1, 1, 0, 0.05f},
    {E::Panel, A::FocusColor5, 0, 1, 1, 0.05f},
    {E::Panel, A::FocusColor6, 1, 0, 1, 0.05f},
    {E::TextField, A::FontColor, offWhite, offWhite, offWhite, 1},
    {E::EditField, A::BackgroundColor, offWhite, offWhite, offWhite, 1},
    {E::EditField, A::FontColor, 0.125f, 0.125f, 0.125f, 1},
    {E::Button, A::BackgroundColor, panelGrey, panelGrey, panelGrey, 1},
    {E::Button, A::FontColor, offWhite, offWhite, offWhite, 1},
    {E::Button, A::FontOnColor, panelGrey, panelGrey, panelGrey, 1},
    {E::Button, A::GrayColor, 0.5f, 0.5f, 0.5f, 1},
    {E::Button, A::AlternateColor, 0.8f, 0.918f, 0.545f, 1},
    {E::Button, A::BorderColor, borderGrey, borderGrey, borderGrey, 1},
    {E::Slider, A::BorderColor, borderGrey, borderGrey, borderGrey, 1},
    {E::ListView, A::BackgroundColor, listGrey, listGrey, listGrey, 1},
    {E::ListView, A::AlternateFontColor, listGrey, listGrey, listGrey, 1},
    {E::ListView, A::HighlightColor, 0.8f, 0.918f, 0.545f, 1},
    {E::ListView, A::HighlightFontColor, 0.125f, 0.125f, 0.125f, 1},
    {E::ListView, A::FontColor, nearWhite, nearWhite, nearWhite, 1},
    {E::ListBoxView, A::BackgroundColor, listGrey, listGrey, listGrey, 1},
    {E::ListBoxView, A::HighlightColor, 0.8f, 0.918f, 0.545f, 1},
    {E::ListBoxView, A::HighlightFontColor, 0.125f, 0.125f, 0.125f, 1},
    {E::ListBoxView, A::FontColor, nearWhite, nearWhite, nearWhite, 1},
    {E::TreeView, A::BackgroundColor, listGrey, listGrey, listGrey, 1},
    {E::TreeView, A::HighlightColor, 0.8f, 0.918f, 0.545f, 1},
    {E::TreeView, A::HighlightFontColor, 0.125f, 0.125f, 0.125f, 1},
    {E::TreeView, A::FontColor, nearWhite, nearWhite, nearWhite, 1},
    {E::Scroller, A::BorderColor, 0.749f, 0.761f, 0.788f, 1},
    {E::Scroller, A::KnobFirstColor, 0.631f, 0.639f, 0.655f, 1},
    {E::Scroller, A::KnobSecondColor, 0.439f, 0.447f, 0.471f, 1},
    {E::Scroller, A::TrackFirstColor, 0.137f, 0.137f, 0.137f, 1},
    {E::Scroller, A::TrackSecondColor, 0.278f, 0.278f, 0.278f, 1},
    {E::Scroller, A::ArrowNormalFirstColor, 0.251f, 0.251f, 0.255f, 0.5f},
    {E::Scroller, A::ArrowNormalSecondColor, 0.118f, 0.118f, 0.118f, 0.5f},
    {E::Scroller, A::ArrowPushedFirstColor, 0.451f, 0.451f, 0.455f, 0.5f},
    {E::Scroller, A::ArrowPushedSecondColor, 0.318f, 0.318f, 0.318f, 0.5f},
    {E::ColumnHeader, A::BackgroundColor, 0.667f, 0.667f, 0.667f, 1},
    {E::ColumnHeader, A::FontColor, 0, 0, 0, 1},
    {E::ColumnHeader, A::AlternateColor, 1, 1, 1, 1},
    {E::ColumnHeader, A::FontOnColor, 0, 0, 0, 1},
    {E::ColumnHeader, A::BorderColor, 0.5f, 0.5f, 0.5f, 1},
    {E::Meter, A::BackgroundColor, listGrey, listGrey, listGrey, 1},
    {E::Meter, A::BorderColor, 0.5f, 0.5f, 0.5f, 1},
    {E::Meter, A::Value, 0.8f, 0.918f, 0.545f, 1},
    {E::Meter, A::Warning, 1, 1, 0.25f, 1},
    {E::Meter, A::Critical, 1, 0.25f, 0.25f, 1},
    {E::WaveView, A::BackgroundColor, listGrey, listGrey, listGrey, 1},
    {E::WaveView, A::Outline, 0.98f, 0.988f, 0.685f, 1},
    {E::WaveView, A::Fill, 0.8f, 0.918f, 0.545f, 1},
    {E::WaveView, A::Playline, 1, 1, 1, 1},
    {E::WaveView, A::Cue, 0.7f, 1, 0.45f, 1},
    {E::WaveView, A::LoopFill, 0.7f, 1, 0.45f, 0.1f},
    {E::WaveView, A::Beat, 0.667f, 0.667f, 0.667f, 1},
    {E::WaveView, A::EditBeatPos, 1, 0, 0, 1},
    {E::ProgressWaveView, A::BackgroundColor, listGrey, listGrey, listGrey, 1},
    {E::ProgressWaveView, A::Outline, 0.98f, 0.988f, 0.685f, 1},
    {E::ProgressWaveView, A::Fill, 0.8f, 0.918f, 0.545f, 1},
    {E::ProgressWaveView, A::ProgressFill, 0.9f, 1, 0.645f, 0.2f},
    {E::Filter, A::BackgroundColor, listGrey, listGrey, listGrey, 1},
    {E::Filter, A::BorderColor, 0.5f, 0.5f, 0.5f, 1},
    {E::Filter, A::Fill, 0.8f, 0.918f, 0.545f, 1},
    {E::Filter, A::Marker, 0.5f, 0.618f, 0.245f, 1},
};

// The elements that get a Font attribute, with the font's style number; family and size are the
// shared defaults. For an element without a row, such as Slider, the built-in theme has no font
// and a lookup gives null.
constexpr DefaultFont defaultFonts[] = {
    {E::Panel, 1}, {E::TextField, 0}, {E::EditField, 0}, {E::Button, 0}, {E::ListView, 0},
    {E::ListBoxView, 0}, {E::TreeView, 0}, {E::ColumnHeader, 0},
};

// ---- property-list keys

ZvObjectPtr<ZvString> key(const char16_t* text) { return ZvString::stringWithWideChars(text); }

// The key is a temporary string, so entries are found by their text and not by object identity.
// The result is borrowed from the dictionary and must not be used after the dictionary lets it go.
ZvObject* valueForKey(const ZvDictionary* dictionary, const char16_t* text)
{
    return dictionary->objectForKey(key(text).get());
}

// Null is of no kind, so a true result allows both the dereference and the static_cast that
// callers make next.
bool isKind(const ZvObject* object, const CLASSINFO& record) { return object && object->isKindOfClass(&record); }

// A number field: false when present with another kind or (unless optional) missing.
bool readNumber(const ZvDictionary* dictionary, const char16_t* field, bool optional, const ZvNumber*& number)
{
    ZvObject* value = valueForKey(dictionary, field);
    // Cleared first, so that after a successful optional read null means the field is missing,
    // which a caller can tell from a stored 0.
    number = nullptr;
    if (!value)
        return optional;
    if (!isKind(value, ZvNumber::classRecord))
        return false;
    number = static_cast<const ZvNumber*>(value);
    return true;
}

// One attribute value: a colour or a font, or null for anything else (including a colour or
// font with a field missing or of the wrong kind).
ZvObjectPtr<ZvObject> decodeValue(const ZvDictionary* value)
{
    ZvObject* classType = valueForKey(value, u"ClassType");
    if (!isKind(classType, ZvString::classRecord))
        return {};
    const auto* type = static_cast<const ZvString*>(classType);
    // The three type texts must match those that encodeValue writes, or saved values would not
    // load again.
    if (type->isEqualToString(key(u"ZvColor").get())) {
        // Left unset on purpose: the chain of reads stops at the first failure and returns, so the
        // pointers are used only when all of them were filled in.
        const ZvNumber *red, *green, *blue, *alpha;
        if (!readNumber(value, u"R", false, red) || !readNumber(value, u"G", false, green)
            || !readNumber(value, u"B", false, blue) || !readNumber(value, u"A", false, alpha))
            return {};
        return ZvColor::colorWithCalibratedRed(red->floatValue(), green->floatValue(), blue->floatValue(),
                                               alpha->floatValue());
    }
    if (type->isEqualToString(key(u"ZvWhiteColor").get())) {
        const ZvNumber *white, *alpha;
        if (!readNumber(value, u"W", false, white) || !readNumber(value, u"A", false, alpha))
            return {};
        return ZvColor::colorWithCalibratedWhite(white->floatValue(), alpha->floatValue());
    }
    if (type->isEqualToString(key(u"ZvFont").get())) {
        // A font's fields have defaults; present ones must be of the right kind.
        ZvObject* name = valueForKey(value, u"Name");
        if (name && !isKind(name, ZvString::classRecord))
            return {};
        const ZvNumber *size, *style;
        if (!readNumber(value, u"Size", true, size) || !readNumber(value, u"Style", true, style))
            return {};
        ZvObjectPtr<ZvString> family = name ? ZvObjectPtr<ZvString>(static_cast<ZvString*>(name)) : key(defaultFontName);
        // A dictionary with ClassType ZvFont and Size 14 but no Name or Style therefore asks for
        // Tahoma at 14 with style 0.
        return ZvFont::fontWithName(family.get(), size ? size->floatValue() : defaultFontSize,
                                    style ? style->intValue() : 0);
    }
    return {};
}

// An element: its attributes that decode; nothing deeper is looked into.
ZvObjectPtr<ZvMutableDictionary> decodeElement(const ZvDictionary* element)
{
    auto attributes = ZvMutableDictionary::dictionaryWithCapacity(decodeCapacity);
    ZvObjectPtr<ZvEnumerator> keys = element->keyEnumerator();
    while (ZvObject* attributeName = keys->nextObject()) {
        ZvObject* value = element->objectForKey(attributeName);
        // Checked before the cast below. An entry with a key that is not a string or a value that
        // is not a dictionary is passed over, and the rest of the element still loads.
        if (!isKind(attributeName, ZvString::classRecord) || !isKind(value, ZvDictionary::classRecord))
            continue;
        // A value that does not decode is dropped on its own. The result may end up empty but is
        // still returned, so the element counts as present in the file.
        if (ZvObjectPtr<ZvObject> decoded = decodeValue(static_cast<const ZvDictionary*>(value)))
            attributes->setObjectForKey(decoded.get(), attributeName);
    }
    return attributes;
}

double rounded(double value, double scale) { return std::round(value * scale) / scale; }

ZvObjectPtr<ZvNumber> decimals(float value, int32_t places)
{
    const double scale = std::pow(10.0, places);
    return ZvNumber::numberWithDouble(rounded(double(value), scale));
}

// A colour or font as its property-list dictionary; null for other values.
ZvObjectPtr<ZvMutableDictionary> encodeValue(ZvObject* value)
{
    constexpr int32_t colourDecimals = 8;
    constexpr int32_t sizeDecimals = 2;
    // Tested before ZvColor because a white colour is a ZvColor too: the general branch would
    // otherwise take it and write R, G and B in place of W.
    if (isKind(value, ZvWhiteColor::classRecord)) {
        auto* colour = static_cast<ZvColor*>(value);
        auto out = ZvMutableDictionary::dictionaryWithCapacity(decodeCapacity);
        out->setObjectForKey(key(u"ZvWhiteColor").get(), key(u"ClassType").get());
        out->setObjectForKey(decimals(colour->whiteComponent(), colourDecimals).get(), key(u"W").get());
        out->setObjectForKey(decimals(colour->alphaComponent(), colourDecimals).get(), key(u"A").get());
        return out;
    }
    if (isKind(value, ZvColor::classRecord)) {
        auto* colour = static_cast<ZvColor*>(value);
        auto out = ZvMutableDictionary::dictionaryWithCapacity(decodeCapacity);
        out->setObjectForKey(key(u"ZvColor").get(), key(u"ClassType").get());
        out->setObjectForKey(decimals(colour->alphaComponent(), colourDecimals).get(), key(u"A").get());
        out->setObjectForKey(decimals(colour->blueComponent(), colourDecimals).get(), key(u"B").get());
        out->setObjectForKey(decimals(colour->greenComponent(), colourDecimals).get(), key(u"G").get());
        out->setObjectForKey(decimals(colour->redComponent(), colourDecimals).get(), key(u"R").get());
        return out;
    }
    if (isKind(value, ZvFont::classRecord)) {
        auto* font = static_cast<ZvFont*>(value);
        auto out = ZvMutableDictionary::dictionaryWithCapacity(decodeCapacity);
        out->setObjectForKey(key(u"ZvFont").get(), key(u"ClassType").get());
        // A font without a name is stored with an empty string, so the dictionary never receives a
        // null value here.
        ZvObjectPtr<ZvString> name = font->fontName() ? ZvObjectPtr<ZvString>(font->fontName()) : ZvString::string();
        out->setObjectForKey(name.get(), key(u"Name").get());
        out->setObjectForKey(decimals(font->size(), sizeDecimals).get(), key(u"Size").get());
        out->setObjectForKey(ZvNumber::numberWithInt(font->style()).get(), key(u"Style").get());
        return out;
    }
    return {};
}

// Nested dictionaries are encoded level by level; other values that are neither colours nor
// fonts are left out.
void encodeInto(ZvMutableDictionary* out, const ZvDictionary* in)
{
    ZvObjectPtr<ZvEnumerator> keys = in->keyEnumerator();
    while (ZvObject* name = keys->nextObject()) {
        ZvObject* value = in->objectForKey(name);
        // An element's attribute dictionary takes this branch and its colours and fonts the next
        // one. An element without attributes is still written, as an empty dictionary.
        if (isKind(value, ZvDictionary::classRecord)) {
            auto nested = ZvMutableDictionary::dictionaryWithCapacity(decodeCapacity);
            encodeInto(nested.get(), static_cast<const ZvDictionary*>(value));
            out->setObjectForKey(nested.get(), name);
        } else if (ZvObjectPtr<ZvMutableDictionary> encoded = encodeValue(value)) {
            out->setObjectForKey(encoded.get(), name);
        }
    }
}

} // namespace

// The element must be below Count, since the index is not checked. Gives null while the names do
// not exist; the pointer is borrowed from elementNames.
ZvString* ZvThemeElementName(ZvThemeElement element) noexcept { return elementNames[size_t(element)].get(); }

ZvString* ZvThemeAttributeName(ZvThemeAttribute attribute) noexcept
{
    return attributeNames[size_t(attribute)].get();
}

// Fills only the empty slots, so it may be called repeatedly and pointers handed out earlier stay
// valid.
void ZvThemeCreateNames()
{
    for (size_t i = 0; i < elementNames.size(); ++i)
        if (!elementNames[i])
            elementNames[i] = ZvString::stringWithWideChars(elementTexts[i]);
    for (size_t i = 0; i < attributeNames.size(); ++i)
        if (!attributeNames[i])
            attributeNames[i] = ZvString::stringWithWideChars(attributeTexts[i]);
}

// Drops this table's references. Name pointers obtained before must not be used afterwards unless
// their holder retained them, and enum lookups find nothing until the names are created again.
void ZvThemeReleaseNames() noexcept
{
    for (auto& name : elementNames)
        name.reset();
    for (auto& name : attributeNames)
        name.reset();
}

ZvTheme::ZvTheme() : elements_(ZvMutableDictionary::dictionaryWithCapacity(elementsCapacity)), name_(ZvString::string()) {}

ZvTheme* ZvTheme::alloc() { return ZvNew("ZvTheme::alloc", [] { return new ZvTheme; }); }

ZvTheme* ZvTheme::currentTheme() noexcept { return current.get(); }

// Takes over the caller's reference instead of adding one, so the caller must own a reference to
// give away and must not release it afterwards. The previous theme loses the reference held here;
// null leaves no current theme.
void ZvTheme::setCurrentTheme(ZvTheme* theme) noexcept { current = ZvObjectPtr<ZvTheme>::adopt(theme); }

// Rebuilds the whole element dictionary from the tables, discarding earlier changes and loaded
// values. name_ is left as it was. Returns this theme, without a new reference for the caller.
ZvTheme* ZvTheme::loadDefaultTheme()
{
    // Must come first, because the rows below are stored under these strings and the slots may
    // still be null.
    ZvThemeCreateNames();
    auto elements = ZvMutableDictionary::dictionaryWithCapacity(elementsCapacity);
    // Finds the element's dictionary or creates it on the first row that needs it. The bare
    // pointer stays valid after made is gone because elements holds the dictionary; the cast holds
    // because only this lambda puts values there.
    auto elementFor = [&elements](E element) {
        ZvString* name = ZvThemeElementName(element);
        auto* dictionary = static_cast<ZvMutableDictionary*>(elements->objectForKey(name));
        if (!dictionary) {
            auto made = ZvMutableDictionary::dictionaryWithCapacity(attributeCapacity);
            elements->setObjectForKey(made.get(), name);
            dictionary = made.get();
        }
        return dictionary;
    };
    for (const DefaultColour& entry : defaultColours) {
        ZvObjectPtr<ZvColor> colour = ZvColor::colorWithCalibratedRed(entry.red, entry.green, entry.blue, entry.alpha);
        elementFor(entry.element)->setObjectForKey(colour.get(), ZvThemeAttributeName(entry.attribute));
    }
    const ZvObjectPtr<ZvString> fontName = key(defaultFontName);
    for (const DefaultFont& entry : defaultFonts) {
        ZvObjectPtr<ZvFont> font = ZvFont::fontWithName(fontName.get(), defaultFontSize, entry.style);
        // A font that cannot be made is skipped, leaving the element without a Font attribute and
        // not with a null one.
        if (font)
            elementFor(entry.element)->setObjectForKey(font.get(), ZvThemeAttributeName(A::Font));
    }
    elements_ = std::move(elements);
    return this;
}

// Gives null for a null or unknown name. The dictionary belongs to the theme and may be released
// by a later setAttribute or load, so retain it to keep it longer.
ZvDictionary* ZvTheme::elementForName(const ZvString* element) const
{
    if (!element)
        return nullptr;
    ZvObject* value = elements_->objectForKey(element);
    return isKind(value, ZvDictionary::classRecord) ? static_cast<ZvDictionary*>(value) : nullptr;
}

// Null stands for a missing element, a missing attribute or a null name alike. The value is
// borrowed from the theme.
ZvObject* ZvTheme::attribute(const ZvString* element, const ZvString* attribute) const
{
    ZvDictionary* attributes = elementForName(element);
    return attributes && attribute ? attributes->objectForKey(attribute) : nullptr;
}

ZvObject* ZvTheme::attribute(ZvThemeElement element, ZvThemeAttribute attribute) const
{
    // The explicit this is needed because the parameter named attribute hides the method. Names
    // not yet created arrive as null and give a null result.
    return this->attribute(ZvThemeElementName(element), ZvThemeAttributeName(attribute));
}

// Replaces the element's dictionary with an altered copy, so a dictionary that someone retained
// from elementForName keeps its old contents. An unknown element is not created, and a null value
// is ignored, so this cannot remove an attribute.
void ZvTheme::setAttribute(const ZvString* element, const ZvString* attribute, ZvObject* value)
{
    ZvDictionary* attributes = elementForName(element);
    if (!attributes || !attribute || !value)
        return;
    auto copy = ZvMutableDictionary::dictionaryWithCapacity(attributeCapacity);
    copy->addEntriesFromDictionary(attributes);
    copy->setObjectForKey(value, const_cast<ZvString*>(attribute));
    elements_->setObjectForKey(copy.get(), const_cast<ZvString*>(element));
}

// Returns false for an unreadable or empty file, a top level that is not a dictionary or a wrong
// version; elements_ and name_ are then unchanged, because they are assigned only at the end.
// Elements or attributes that do not decode are skipped without failing the load.
bool ZvTheme::loadFromFile(const ZvString* path)
{
    if (!path)
        return false;
    const ZvObjectPtr<ZvString> marker = key(defaultThemeMarker);
    // A match anywhere is enough, so a folder in front of the marker makes no difference. name_ is
    // not updated on this route.
    if (path->rangeOfString(marker.get()).found()) {
        loadDefaultTheme();
        return true;
    }
    ZvObjectPtr<ZvData> data = ZvData::dataWithContentsOfFile(path);
    if (!data || data->length() == 0)
        return false;
    ZvObjectPtr<ZvObject> plist = ZvPropertyListSerialization::propertyListFromData(data.get());
    if (!isKind(plist.get(), ZvDictionary::classRecord))
        return false;
    const auto* top = static_cast<const ZvDictionary*>(plist.get());
    ZvObject* version = valueForKey(top, u"ThemeVersionMajor");
    // The number must be of integer kind as well as equal to 1, so a major version stored as the
    // real number 1.0 is refused.
    if (!isKind(version, ZvNumber::classRecord) || static_cast<ZvNumber*>(version)->numberKind() != ZvNumber::KindInteger
        || static_cast<ZvNumber*>(version)->intValue() != themeVersionMajor)
        return false;

    auto decoded = ZvMutableDictionary::dictionaryWithCapacity(decodeCapacity);
    ZvObjectPtr<ZvEnumerator> keys = top->keyEnumerator();
    while (ZvObject* elementName = keys->nextObject()) {
        ZvObject* value = top->objectForKey(elementName);
        // Also passes over the version entries, which are numbers and not dictionaries.
        if (!isKind(elementName, ZvString::classRecord) || !isKind(value, ZvDictionary::classRecord))
            continue;
        const auto* element = static_cast<const ZvDictionary*>(value);
        // A colour or font at the top level is not an element.
        if (valueForKey(element, u"ClassType"))
            continue;
        decoded->setObjectForKey(decodeElement(element).get(), elementName);
    }
    // Merges by whole elements, not by attributes. If a file holds Button with only a Font, Button
    // loses its present colours, while Slider, absent from the file, keeps everything it had.
    ZvObjectPtr<ZvEnumerator> currentKeys = elements_->keyEnumerator();
    while (ZvObject* elementName = currentKeys->nextObject())
        if (!decoded->objectForKey(elementName))
            decoded->setObjectForKey(elements_->objectForKey(elementName), elementName);
    auto merged = ZvMutableDictionary::dictionaryWithCapacity(elementsCapacity);
    merged->addEntriesFromDictionary(decoded.get());
    // The first change to the theme itself; the steps before it worked on separate dictionaries.
    elements_ = std::move(merged);
    name_ = path->lastPathComponent();
    return true;
}

// Encodes everything before opening the file, so a failed encoding leaves the disk untouched.
// name_ takes the path's last component only once the file is in place.
bool ZvTheme::saveToFile(const ZvString* path)
{
    if (!path)
        return false;
    auto top = ZvMutableDictionary::dictionaryWithCapacity(decodeCapacity);
    top->setObjectForKey(ZvNumber::numberWithInt(themeVersionMajor).get(), key(u"ThemeVersionMajor").get());
    top->setObjectForKey(ZvNumber::numberWithInt(themeVersionMinor).get(), key(u"ThemeVersionMinor").get());
    // The elements go in beside the two version numbers, the layout that loadFromFile expects.
    encodeInto(top.get(), elements_.get());
    ZvObjectPtr<ZvData> data = ZvPropertyListSerialization::dataFromPropertyList(top.get());
    if (!data)
        return false;
    // Written beside the target and renamed over it, so a failed save keeps the old file.
    QSaveFile file(toQString(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 length = qint64(data->length());
    // A short write counts as failure. Cancelling discards the partial data, so it cannot replace
    // the existing file.
    if (file.write(reinterpret_cast<const char*>(data->bytes()), length) != length) {
        file.cancelWriting();
        return false;
    }
    // The rename happens here, so an error can still surface at this point; the theme then keeps
    // its old name.
    if (!file.commit())
        return false;
    name_ = path->lastPathComponent();
    return true;
}

const CLASSINFO* ZvTheme::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
