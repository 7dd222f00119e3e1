/*
 * Builds and converts the toolkit's colours. The factories allocate a grey or an RGB object, set
 * its components and return it in an adopting pointer; the base class gives neutral answers, so
 * either kind can be asked for anything. An RGB colour holds red, green and blue beside hue,
 * saturation and brightness: its two full setters each take one set and recompute the other, and
 * the single-value setters go through the hue one. Two free functions convert to and from HSL
 * without a colour object.
 */
#include "gui/ZvColor.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Gui {

namespace {

float limitUnit(float value) noexcept { return std::clamp(value, 0.0f, 1.0f); }

// The component as a byte: times 255, truncated.
uint32_t toByte(float component) noexcept { return static_cast<uint32_t>(static_cast<int32_t>(component * 255.0f)); }

void put(float* out, float value) noexcept
{
    if (out)
        *out = value;
}

// Hue in sixths before the final division, as both RGB conversions compute it.
float hueSixths(float r, float g, float b, float max, float delta) noexcept
{
    // With red largest the result lies between -1 and 1, negative when blue exceeds green, so
    // callers add a full turn. delta must be above 0, and max must be exactly one of the three
    // components.
    if (r == max)
        return (g - b) / delta;
    if (g == max)
        return (b - r) / delta + 2;
    return (r - g) / delta + 4;
}

constexpr float oneThird = 0.33333334f;
constexpr float twoThirds = 0.6666667f;

// One channel of an HSL colour: p is its lowest level, q its highest and t the hue, shifted by a
// third for red and blue. The level climbs from p to q in the first sixth, stays at q up to one
// half, falls back to p by two thirds and rests there.
float hslChannel(float p, float q, float t) noexcept
{
    // For a hue within 0..1 the shifted t lies between -1/3 and 4/3, so one turn added or taken
    // off is enough.
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (6 * t < 1)
        return p + (q - p) * 6 * t;
    if (2 * t < 1)
        return q;
    if (3 * t < 2)
        return p + (q - p) * (twoThirds - t) * 6;
    return p;
}

} // namespace

// ---- ZvColor

ZvObjectPtr<ZvColor> ZvColor::colorWithCalibratedWhite(float white, float alpha)
{
    return ZvObjectPtr<ZvColor>::adopt(ZvCalibratedWhiteColor::alloc()->initWithWhite(white, alpha));
}

ZvObjectPtr<ZvColor> ZvColor::blackColor() { return colorWithCalibratedWhite(0, 1); }
ZvObjectPtr<ZvColor> ZvColor::darkGrayColor() { return colorWithCalibratedWhite(0.333f, 1); }
ZvObjectPtr<ZvColor> ZvColor::grayColor() { return colorWithCalibratedWhite(0.5f, 1); }
ZvObjectPtr<ZvColor> ZvColor::whiteColor() { return colorWithCalibratedWhite(1, 1); }

ZvObjectPtr<ZvColor> ZvColor::colorWithCalibratedHue(float hue, float saturation, float brightness, float alpha)
{
    auto color = ZvObjectPtr<ZvColor>::adopt(ZvCalibratedRGBColor::alloc());
    color->setHueSaturationBrightnessAlpha(hue, saturation, brightness, alpha);
    return color;
}

ZvObjectPtr<ZvColor> ZvColor::colorWithCalibratedRed(float red, float green, float blue, float alpha)
{
    auto color = ZvObjectPtr<ZvColor>::adopt(ZvCalibratedRGBColor::alloc());
    color->setRedGreenBlueAlpha(red, green, blue, alpha);
    return color;
}

ZvObjectPtr<ZvColor> ZvColor::colorWithDeviceRed(float red, float green, float blue, float alpha)
{
    auto color = ZvObjectPtr<ZvColor>::adopt(ZvDeviceRGBColor::alloc());
    color->setRedGreenBlueAlpha(red, green, blue, alpha);
    return color;
}

// The empty getters leave the caller's variables untouched, and greys inherit the RGB and hue
// ones. A caller that may hold either kind must set its variables first, as isEqualToColor does.
void ZvColor::getCyanMagentaYellowBlackAlpha(float*, float*, float*, float*, float*) const {}
void ZvColor::getHueSaturationBrightnessAlpha(float*, float*, float*, float*) const {}
void ZvColor::setSaturation(float) {}
void ZvColor::setHue(float) {}
void ZvColor::setBrightness(float) {}
void ZvColor::setAlpha(float) {}
void ZvColor::setHueSaturationBrightnessAlpha(float, float, float, float) {}
void ZvColor::getRedGreenBlueAlpha(float*, float*, float*, float*) const {}
void ZvColor::setRedGreenBlueAlpha(float, float, float, float) {}
void ZvColor::getWhiteAlpha(float*, float*) const {}
float ZvColor::alphaComponent() const { return 1.0f; }
float ZvColor::blackComponent() const { return 0; }
float ZvColor::blueComponent() const { return 0; }
float ZvColor::brightnessComponent() const { return 0; }
float ZvColor::cyanComponent() const { return 0; }
float ZvColor::greenComponent() const { return 0; }
float ZvColor::hueComponent() const { return 0; }
float ZvColor::magentaComponent() const { return 0; }
float ZvColor::redComponent() const { return 0; }
float ZvColor::saturationComponent() const { return 0; }
float ZvColor::whiteComponent() const { return 0; }
float ZvColor::yellowComponent() const { return 0; }
bool ZvColor::isEqualToColor(const ZvObject*) const { return false; }
uint32_t ZvColor::argbValue() const { return 0xFF000000u; }
uint32_t ZvColor::colorRef(bool) const { return 0; }
const CLASSINFO* ZvColor::classInfo() const { return &classRecord; }

const CLASSINFO* ZvWhiteColor::classInfo() const { return &classRecord; }

// ---- grey

ZvCalibratedWhiteColor* ZvCalibratedWhiteColor::initWithWhite(float white, float alpha)
{
    white_ = limitUnit(white);
    alpha_ = limitUnit(alpha);
    return this;
}

void ZvCalibratedWhiteColor::getWhiteAlpha(float* white, float* alpha) const
{
    put(white, white_);
    put(alpha, alpha_);
}

uint32_t ZvCalibratedWhiteColor::argbValue() const
{
    // Grey 0.5 at alpha 1: 127.5 truncates to 127, 0x7F, and the multiplication copies it into
    // red, green and blue, giving 0xFF7F7F7F.
    return (toByte(alpha_) << 24) + (toByte(white_) & 0xFF) * 0x010101u;
}

// ---- RGB

void ZvRGBColor::getHueSaturationBrightnessAlpha(float* hue, float* saturation, float* brightness,
                                                 float* alpha) const
{
    put(hue, hue_);
    put(saturation, saturation_);
    put(brightness, brightness_);
    put(alpha, alpha_);
}

// These setters pass the stored values through the full setter, so red, green and blue are
// recomputed even when just alpha changes.
void ZvRGBColor::setSaturation(float value) { setHueSaturationBrightnessAlpha(hue_, value, brightness_, alpha_); }
void ZvRGBColor::setHue(float value) { setHueSaturationBrightnessAlpha(value, saturation_, brightness_, alpha_); }
void ZvRGBColor::setBrightness(float value) { setHueSaturationBrightnessAlpha(hue_, saturation_, value, alpha_); }
void ZvRGBColor::setAlpha(float value) { setHueSaturationBrightnessAlpha(hue_, saturation_, brightness_, value); }

void ZvRGBColor::setHueSaturationBrightnessAlpha(float h, float s, float v, float a)
{
    // The hue is kept even at saturation 0, so raising the saturation later brings it back;
    // setRedGreenBlueAlpha resets it for greys.
    hue_ = h = limitUnit(h);
    saturation_ = s = limitUnit(s);
    brightness_ = v = limitUnit(v);
    // Hue 0.25 at full saturation and brightness: 6 * h is 1.5, so sector 1 and f 0.5; p is 0, q
    // 0.5, and the colour is 0.5, 1, 0. Hue 1 gives sector 6 with f 0, where t equals p, the same
    // colour as hue 0.
    const int sector = static_cast<int>(6 * h);
    const float f = 6 * h - sector;
    const float p = v * (1 - s);
    const float q = v * (1 - s * f);
    const float t = v * (1 - s * (1 - f));
    switch (sector) {
    case 1: red_ = q; green_ = v; blue_ = p; break;
    case 2: red_ = p; green_ = v; blue_ = t; break;
    case 3: red_ = p; green_ = q; blue_ = v; break;
    case 4: red_ = t; green_ = p; blue_ = v; break;
    case 5: red_ = v; green_ = p; blue_ = q; break;
    default: red_ = v; green_ = t; blue_ = p; break; // 0 and 6
    }
    alpha_ = limitUnit(a);
}

void ZvRGBColor::getRedGreenBlueAlpha(float* red, float* green, float* blue, float* alpha) const
{
    put(red, red_);
    put(green, green_);
    put(blue, blue_);
    put(alpha, alpha_);
}

void ZvRGBColor::setRedGreenBlueAlpha(float r, float g, float b, float a)
{
    red_ = r = limitUnit(r);
    green_ = g = limitUnit(g);
    blue_ = b = limitUnit(b);
    // Equal components have no hue and would make delta 0, the divisor in hueSixths. Past this
    // test the largest component is above 0, so it can divide as well.
    if (r == g && g == b) {
        hue_ = 0;
        saturation_ = 0;
        brightness_ = r;
    } else {
        const float max = std::max({r, g, b});
        const float min = std::min({r, g, b});
        const float delta = max - min;
        float h = hueSixths(r, g, b, max, delta);
        // Red 1, green 0, blue 0.5 gives -0.5; six sixths more make 5.5, a hue of about 0.917.
        if (h < 0)
            h += 6;
        hue_ = h / 6;
        saturation_ = delta / max;
        brightness_ = max;
    }
    alpha_ = limitUnit(a);
}

bool ZvRGBColor::isEqualToColor(const ZvObject* other) const
{
    // The RGB classes have no class record of their own and report ZvColor's. Calibrated and
    // device colours are therefore not told apart and compare by components alone.
    if (!other || !other->isKindOfClass(&ZvColor::classRecord) || other->isKindOfClass(&ZvWhiteColor::classRecord))
        return false;
    float r = 0, g = 0, b = 0, a = 0;
    static_cast<const ZvColor*>(other)->getRedGreenBlueAlpha(&r, &g, &b, &a);
    // About half a byte step, which is 1/255 or 0.0039.
    constexpr float tolerance = 0.002f;
    return std::fabs(r - red_) < tolerance && std::fabs(g - green_) < tolerance
        && std::fabs(b - blue_) < tolerance && std::fabs(a - alpha_) < tolerance;
}

uint32_t ZvRGBColor::argbValue() const
{
    return (toByte(alpha_) << 24) | ((toByte(red_) << 16) & 0xFFFFFF) | ((toByte(green_) << 8) & 0xFFFF)
         | (toByte(blue_) & 0xFF);
}

uint32_t ZvRGBColor::colorRef(bool includeAlpha) const
{
    const uint32_t alphaByte = includeAlpha ? toByte(alpha_) : 0;
    return (toByte(red_) & 0xFF) | ((toByte(green_) & 0xFF) << 8) | ((toByte(blue_) & 0xFF) << 16)
         | (alphaByte << 24);
}

// ---- HSL

void ZvColorRGBToHSL(float r, float g, float b, float* hue, float* saturation, float* lightness)
{
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float l = (max + min) / 2;
    float h = 0, s = 0;
    if (max != min) {
        const float delta = max - min;
        // The divisor keeps saturation within 0..1 on both halves: 1, 0.5, 0.5 has lightness 0.75
        // and gives 0.5 / (2 - 1.5) = 1.
        s = l < 0.5f ? delta / (max + min) : delta / (2 - max - min);
        h = hueSixths(r, g, b, max, delta) / 6;
        if (h < 0)
            h += 1;
    }
    put(hue, h);
    put(saturation, s);
    put(lightness, l);
}

void ZvColorHSLToRGB(float hue, float lightness, float saturation, float* red, float* green, float* blue)
{
    if (saturation == 0) {
        put(red, lightness);
        put(green, lightness);
        put(blue, lightness);
        return;
    }
    // Hue 0, lightness 0.5, saturation 1: q is 1 and p 0. Red reads t = 1/3 and gets q, green
    // reads t = 0 and gets p, blue wraps to about 2/3 and ends at about p.
    const float q = lightness <= 0.5f ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
    const float p = 2 * lightness - q;
    put(red, hslChannel(p, q, hue + oneThird));
    put(green, hslChannel(p, q, hue));
    put(blue, hslChannel(p, q, hue - oneThird));
}

} // namespace Zelvora::Gui
