/*
 * Keeps an image's pixels in bitmap_, which loading and sizing replace through setBitmap and which
 * contexts paint into. cached_ is a separate copy for the screen, dropped when the pixels are
 * replaced but not refreshed by painting. lockFocus and unlockFocus must come in pairs and don't
 * nest on one image, as there is a single slot for the earlier context.
 */
#include "gui/ZvImage.h"

#include "gui/ZvGraphics.h"
#include "gui/ZvQtString.h"
#include "gui/ZvResources.h"

#include <QImage>

namespace Zelvora::Gui {

namespace {
// The back buffer's format: drawing a copy in it needs no conversion.
constexpr QImage::Format screenFormat = QImage::Format_ARGB32_Premultiplied;
} // namespace

const CLASSINFO* ZvImage::classInfo() const { return &classRecord; }

ZvObjectPtr<ZvImage> ZvImage::imageNamed(const ZvString* name)
{
    ZvImageWin* image = ZvImageWin::alloc();
    image->initWithResourceName(name);
    image->setName(name);
    return ZvObjectPtr<ZvImage>::adopt(image);
}

ZvObjectPtr<ZvImage> ZvImage::imageWithSize(ZvSize size)
{
    ZvImageWin* image = ZvImageWin::alloc();
    image->initWithSize(size);
    return ZvObjectPtr<ZvImage>::adopt(image);
}

ZvImageWin* ZvImageWin::alloc() { return ZvNew("ZvImageWin::alloc", [] { return new ZvImageWin; }); }

ZvImageWin::~ZvImageWin()
{
    // The current context isn't retained, so an image that dies with the focus must put the
    // earlier one back.
    if (ZvGraphics::currentContext() == focusContext_.get() && focusContext_)
        ZvGraphics::setCurrentContext(savedContext_);
    // The painter has to end before the QImage under it is deleted.
    focusContext_.reset();
    delete cached_;
    delete bitmap_;
}

void ZvImageWin::setBitmap(QImage&& image)
{
    // The copy shows the old pixels, so it goes with them.
    releaseCachedBitmap();
    delete bitmap_;
    bitmap_ = nullptr;
    // Images are kept in the screen format so that contexts can paint into them.
    if (!image.isNull())
        bitmap_ = new QImage(image.convertToFormat(screenFormat));
}

ZvImage* ZvImageWin::initWithFile(const ZvString* path)
{
    QImage image;
    if (path)
        image.load(toQString(path));
    setBitmap(std::move(image));
    return this;
}

ZvImage* ZvImageWin::initWithResourceName(const ZvString* name)
{
    QImage image;
    const QString resource = ZvResourcePath(toQString(name));
    if (!resource.isEmpty())
        image.load(resource);
    setBitmap(std::move(image));
    return this;
}

ZvImage* ZvImageWin::initWithSize(ZvSize size)
{
    // Fractions are cut off: 10.9 by 5.2 gives 10 by 5 pixels, and a side below 1 gives an image
    // without pixels.
    const int width = int(size.width);
    const int height = int(size.height);
    QImage image;
    if (width > 0 && height > 0) {
        image = QImage(width, height, screenFormat);
        // A new QImage starts with undefined contents.
        image.fill(Qt::transparent);
    }
    setBitmap(std::move(image));
    return this;
}

ZvSize ZvImageWin::size() const
{
    if (!bitmap_)
        return {};
    return {float(bitmap_->width()), float(bitmap_->height())};
}

bool ZvImageWin::setName(const ZvString* name)
{
    name_.assign(const_cast<ZvString*>(name));
    return true;
}

void ZvImageWin::lockFocus()
{
    savedContext_ = ZvGraphics::currentContext();
    focusContext_ = graphics();
    ZvGraphics::setCurrentContext(focusContext_.get());
}

ZvObjectPtr<ZvGraphics> ZvImageWin::graphics()
{
    // The context paints into bitmap_ itself, so release it before the image is initialised again
    // or destroyed.
    return ZvObjectPtr<ZvGraphics>::adopt(ZvGraphicsWin::create()->initWithBitmap(bitmap_));
}

void ZvImageWin::unlockFocus()
{
    // The earlier context goes back before the focus context is released, so the current one
    // doesn't dangle.
    ZvGraphics::setCurrentContext(savedContext_);
    savedContext_ = nullptr;
    focusContext_.reset();
}

void ZvImageWin::releaseGraphics(ZvObjectPtr<ZvGraphics>& context) { context.reset(); }

void ZvImageWin::createCachedBitmap()
{
    // Later painting reaches the copy only when this is called again.
    releaseCachedBitmap();
    if (bitmap_)
        cached_ = new QImage(bitmap_->copy());
}

void ZvImageWin::releaseCachedBitmap()
{
    delete cached_;
    cached_ = nullptr;
}

const CLASSINFO* ZvImageWin::classInfo() const { return &classRecord; }

} // namespace Zelvora::Gui
