// ZvGraphics: the one drawing context views and cells draw through, and the process-wide
// current context (set while a window or an image has the focus). ZvGraphicsWin is its
// implementation over QPainter, drawing into a window's back buffer or an image. Main thread
// for the current context; a worker may draw into its own image through its own context.
//
//     ZvGraphics* g = ZvGraphics::currentContext();
//     g->setColor(color);
//     g->fillRect(rect);
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"
#include "gui/ZvAffineTransform.h"
#include "gui/ZvColor.h"
#include "gui/ZvFont.h"
#include "gui/ZvGeometry.h"
#include "gui/ZvGraphicsPath.h"

#include <cstdint>
#include <vector>

class QPainter;
class QPaintDevice;
class QImage;

namespace Zelvora::Gui {

class ZvImage;

class ZvGraphics : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvGraphics", &ZvObject::classRecord};

    // The current context (borrowed), null when nothing has the focus.
    static ZvGraphics* currentContext() noexcept;
    // Replaces it without retaining; whoever made the context keeps its reference.
    static void setCurrentContext(ZvGraphics* context) noexcept;

    // Multiplies the transform into the world transform (it applies first).
    virtual void concatTransform(const ZvAffineTransform& transform) = 0;
    virtual void restoreGraphicsState() = 0;
    // Pushes a state; inside it anti-aliasing is on.
    virtual void saveGraphicsState() = 0;
    virtual bool shouldAntialias() const = 0;
    virtual void setShouldAntialias(bool antialias) = 0;
    // Replaces an empty clip, else intersects.
    virtual void addClipPath(const ZvGraphicsPath* path) = 0;
    virtual void clipToRect(const ZvRect& rect) = 0;
    // The common intersection of all of them.
    virtual void clipToRects(const std::vector<ZvRect>& rects) = 0;
    virtual ZvObjectPtr<ZvGraphicsPath> newPath() = 0;
    virtual ZvObjectPtr<ZvGraphicsPath> roundedRectPath(const ZvRect& rect, float radius) = 0;
    // With `cached` the image's screen copy is made when missing and drawn at the point's
    // whole pixels; without it the image itself is drawn at its own size.
    virtual void drawImage(ZvImage* image, ZvPoint point, const ZvRect* sourceRect, bool cached) = 0;
    // 1-pixel pen in the current colour; a line at x lights column x.
    virtual void strokeLine(ZvPoint from, ZvPoint to) = 0;
    virtual void strokePath(const ZvGraphicsPath* path) = 0;
    // The outline lies on the rectangle's outermost pixels.
    virtual void strokeRect(const ZvRect& rect) = 0;
    // The text's top at the point.
    virtual void drawString(const ZvString* string, ZvPoint point) = 0;
    virtual void fillPath(const ZvGraphicsPath* path) = 0;
    virtual void fillRect(const ZvRect& rect) = 0;
    virtual void fillRoundedRect(const ZvRect& rect, float radius) = 0;
    // Retains the colour / font.
    virtual void setColor(ZvColor* color) = 0;
    virtual void setFont(ZvFont* font) = 0;
    // (advance, ascent + descent) in the current font; (0, 0) for null.
    virtual ZvSize sizeOfString(const ZvString* string) = 0;
    virtual QPainter* nativeGraphics() = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvGraphics() = default;
};

class ZvGraphicsWin final : public ZvGraphics
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvGraphicsWin", &ZvGraphics::classRecord};

    // A context that is then prepared by exactly one of the two inits.
    static ZvGraphicsWin* create();
    // Draws into a device (a window's back buffer). Without pixel offset, pixel centres sit on
    // whole coordinates instead of half ones.
    ZvGraphicsWin* initWithDevice(QPaintDevice* device, bool withoutPixelOffset);
    // Draws into an image's pixels.
    ZvGraphicsWin* initWithBitmap(QImage* bitmap);

    void concatTransform(const ZvAffineTransform& transform) override;
    void restoreGraphicsState() override;
    void saveGraphicsState() override;
    bool shouldAntialias() const override;
    void setShouldAntialias(bool antialias) override;
    void addClipPath(const ZvGraphicsPath* path) override;
    void clipToRect(const ZvRect& rect) override;
    void clipToRects(const std::vector<ZvRect>& rects) override;
    ZvObjectPtr<ZvGraphicsPath> newPath() override;
    ZvObjectPtr<ZvGraphicsPath> roundedRectPath(const ZvRect& rect, float radius) override;
    void drawImage(ZvImage* image, ZvPoint point, const ZvRect* sourceRect, bool cached) override;
    void strokeLine(ZvPoint from, ZvPoint to) override;
    void strokePath(const ZvGraphicsPath* path) override;
    void strokeRect(const ZvRect& rect) override;
    void drawString(const ZvString* string, ZvPoint point) override;
    void fillPath(const ZvGraphicsPath* path) override;
    void fillRect(const ZvRect& rect) override;
    void fillRoundedRect(const ZvRect& rect, float radius) override;
    void setColor(ZvColor* color) override;
    void setFont(ZvFont* font) override;
    ZvSize sizeOfString(const ZvString* string) override;
    QPainter* nativeGraphics() override;

    // The number of states pushed and not yet restored (the init's own included).
    size_t stateDepth() const noexcept { return stateDepth_; }

    const CLASSINFO* classInfo() const override;
    // Restores the init's state and ends painting.
    ~ZvGraphicsWin() override;

private:
    ZvGraphicsWin();
    void finishInit(bool withoutPixelOffset);
    void applyPen();

    QPainter* painter_;
    size_t stateDepth_ = 0;
    ZvObjectPtr<ZvColor> color_;
    ZvObjectPtr<ZvFont> font_;
};

} // namespace Zelvora::Gui
