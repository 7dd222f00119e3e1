// ZvFont: a font by family name, size in pixels and style bits (1 bold, 2 italic, 4 underline,
// 8 strikeout). Installed families by name ("Tahoma", "System" and unknown names take DejaVu
// Sans, "Arial" Liberation Sans); a name that starts with "common_font" and is longer names a
// private font carried as a resource. Main thread, or a worker painting its own image.
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"
#include "gui/ZvGeometry.h"

#include <cstdint>
#include <string_view>

class QFont;

namespace Zelvora::Gui {

enum ZvFontStyle : int32_t
{
    ZvFontStyleBold = 1,
    ZvFontStyleItalic = 2,
    ZvFontStyleUnderline = 4,
    ZvFontStyleStrikeout = 8,
};

class ZvFont : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvFont", &ZvObject::classRecord};

    // Null when a private font's resource is missing or cannot be read.
    static ZvObjectPtr<ZvFont> fontWithName(const ZvString* name, float size, int32_t style);
    // "System" of that size (12 below 1), style 0.
    static ZvObjectPtr<ZvFont> defaultFontWithSize(float size);

    static ZvFont* alloc();
    // Answers the font, or null (the font released) when it cannot be made.
    ZvFont* initWithName(const ZvString* name, float size, int32_t style);

    virtual const QFont* nativeFont() const;
    // The name the font was asked for (borrowed).
    ZvString* fontName() const noexcept { return name_.get(); }
    float size() const noexcept { return size_; }
    int32_t style() const noexcept { return style_; }
    // The distance from the top of the text to its baseline, in pixels.
    float ascent() const noexcept { return ascent_; }
    // The family the font really uses.
    ZvObjectPtr<ZvString> familyName() const;
    // The room the string takes in this font: its advance across, ascent plus descent down;
    // (0, 0) for null.
    ZvSize sizeOfString(const ZvString* string) const;
    // The advance of a text laid out as `layout`, where each '0' stands for any digit: the
    // widest of its ten fillings with one digit, so proportional digits are covered too.
    float widthOfLayout(std::u16string_view layout) const;

    const CLASSINFO* classInfo() const override;
    ~ZvFont() override;

private:
    ZvFont();
    QFont* font_;
    float size_ = 0;
    int32_t style_ = 0;
    float ascent_ = 0;
    ZvObjectPtr<ZvString> name_;
};

} // namespace Zelvora::Gui
