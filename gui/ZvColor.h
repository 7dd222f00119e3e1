// The toolkit's colours: reference-counted, components 0..1, handed to drawing contexts as
// 0xAARRGGBB. Two kinds: grey (white level and alpha) and RGB (red, green, blue and alpha with
// hue, saturation and brightness kept in step). Immutable in practice once shared; made and
// read on the main thread, and workers may read a colour they were handed.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvColor : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvColor", &ZvObject::classRecord};

    // Grey; each value limited to 0..1.
    static ZvObjectPtr<ZvColor> colorWithCalibratedWhite(float white, float alpha);
    static ZvObjectPtr<ZvColor> blackColor();
    static ZvObjectPtr<ZvColor> darkGrayColor();
    static ZvObjectPtr<ZvColor> grayColor();
    static ZvObjectPtr<ZvColor> whiteColor();
    static ZvObjectPtr<ZvColor> colorWithCalibratedHue(float hue, float saturation, float brightness, float alpha);
    static ZvObjectPtr<ZvColor> colorWithCalibratedRed(float red, float green, float blue, float alpha);
    static ZvObjectPtr<ZvColor> colorWithDeviceRed(float red, float green, float blue, float alpha);

    // Out-parameters may be null. The base does nothing or answers 0 unless said.
    virtual void getCyanMagentaYellowBlackAlpha(float* cyan, float* magenta, float* yellow, float* black,
                                                float* alpha) const;
    virtual void getHueSaturationBrightnessAlpha(float* hue, float* saturation, float* brightness,
                                                 float* alpha) const;
    virtual void setSaturation(float value);
    virtual void setHue(float value);
    virtual void setBrightness(float value);
    virtual void setAlpha(float value);
    virtual void setHueSaturationBrightnessAlpha(float hue, float saturation, float brightness, float alpha);
    virtual void getRedGreenBlueAlpha(float* red, float* green, float* blue, float* alpha) const;
    virtual void setRedGreenBlueAlpha(float red, float green, float blue, float alpha);
    virtual void getWhiteAlpha(float* white, float* alpha) const;
    virtual float alphaComponent() const;   // base 1
    virtual float blackComponent() const;
    virtual float blueComponent() const;
    virtual float brightnessComponent() const;
    virtual float cyanComponent() const;
    virtual float greenComponent() const;
    virtual float hueComponent() const;
    virtual float magentaComponent() const;
    virtual float redComponent() const;
    virtual float saturationComponent() const;
    virtual float whiteComponent() const;
    virtual float yellowComponent() const;
    // RGB colours: equal when every component differs by less than 0.002. The base and grey
    // colours answer false for everything, themselves included.
    virtual bool isEqualToColor(const ZvObject* other) const;
    // 0xAARRGGBB, each byte the component times 255 truncated; the base is opaque black.
    virtual uint32_t argbValue() const;
    // Red in the low byte, then green, blue, and alpha (when asked) in the high byte.
    virtual uint32_t colorRef(bool includeAlpha) const;

    bool isEqual(const ZvObject* other) const override { return isEqualToColor(other); }
    const CLASSINFO* classInfo() const override;

protected:
    ZvColor() = default;
};

class ZvWhiteColor : public ZvColor
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvWhiteColor", &ZvColor::classRecord};
    const CLASSINFO* classInfo() const override;

protected:
    ZvWhiteColor() = default;
};

class ZvCalibratedWhiteColor final : public ZvWhiteColor
{
public:
    static ZvCalibratedWhiteColor* alloc() { return new ZvCalibratedWhiteColor; }
    ZvCalibratedWhiteColor* initWithWhite(float white, float alpha);

    void getWhiteAlpha(float* white, float* alpha) const override;
    float alphaComponent() const override { return alpha_; }
    float whiteComponent() const override { return white_; }
    uint32_t argbValue() const override;

private:
    ZvCalibratedWhiteColor() = default;
    float white_ = 0;
    float alpha_ = 0;
};

class ZvRGBColor : public ZvColor
{
public:
    void getHueSaturationBrightnessAlpha(float* hue, float* saturation, float* brightness,
                                         float* alpha) const override;
    void setSaturation(float value) override;
    void setHue(float value) override;
    void setBrightness(float value) override;
    void setAlpha(float value) override;
    void setHueSaturationBrightnessAlpha(float hue, float saturation, float brightness, float alpha) override;
    void getRedGreenBlueAlpha(float* red, float* green, float* blue, float* alpha) const override;
    void setRedGreenBlueAlpha(float red, float green, float blue, float alpha) override;
    float alphaComponent() const override { return alpha_; }
    float blueComponent() const override { return blue_; }
    float brightnessComponent() const override { return brightness_; }
    float greenComponent() const override { return green_; }
    float hueComponent() const override { return hue_; }
    float redComponent() const override { return red_; }
    float saturationComponent() const override { return saturation_; }
    bool isEqualToColor(const ZvObject* other) const override;
    uint32_t argbValue() const override;
    uint32_t colorRef(bool includeAlpha) const override;

protected:
    ZvRGBColor() = default;

private:
    float red_ = 0;
    float green_ = 0;
    float blue_ = 0;
    float hue_ = 0;
    float saturation_ = 0;
    float brightness_ = 0;
    float alpha_ = 0;
};

class ZvCalibratedRGBColor final : public ZvRGBColor
{
public:
    static ZvCalibratedRGBColor* alloc() { return new ZvCalibratedRGBColor; }

private:
    ZvCalibratedRGBColor() = default;
};

class ZvDeviceRGBColor final : public ZvRGBColor
{
public:
    static ZvDeviceRGBColor* alloc() { return new ZvDeviceRGBColor; }

private:
    ZvDeviceRGBColor() = default;
};

// Hue, saturation and lightness of the colour choosers; inputs are not limited.
void ZvColorRGBToHSL(float red, float green, float blue, float* hue, float* saturation, float* lightness);
// Note the order: lightness before saturation.
void ZvColorHSLToRGB(float hue, float lightness, float saturation, float* red, float* green, float* blue);

} // namespace Zelvora::Gui
