// ZvImage: a picture the toolkit draws, and ZvImageWin, its implementation over QImage: loaded
// from a built-in resource (PNG) or a file, or made empty at a size to paint into, with a copy
// in the back buffer's pixel format for fast drawing on screen. lockFocus/unlockFocus change
// the process-wide current context and are main-thread only; a worker may paint an image
// through its own context (graphics/releaseGraphics).
#pragma once

#include "foundation/ZvObject.h"
#include "foundation/ZvString.h"
#include "gui/ZvGeometry.h"

class QImage;

namespace Zelvora::Gui {

class ZvGraphics;

class ZvImage : public ZvObject
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvImage", &ZvObject::classRecord};

    // Built-in image by name, any case; an image without pixels (size 0, 0) when none has it.
    static ZvObjectPtr<ZvImage> imageNamed(const ZvString* name);
    // An empty (transparent) 32-bit image of the whole width and height.
    static ZvObjectPtr<ZvImage> imageWithSize(ZvSize size);

    virtual ZvImage* initWithFile(const ZvString* path) = 0;
    virtual ZvImage* initWithResourceName(const ZvString* name) = 0;
    virtual ZvImage* initWithSize(ZvSize size) = 0;
    // (0, 0) without pixels.
    virtual ZvSize size() const = 0;
    virtual bool setName(const ZvString* name) = 0;
    virtual ZvString* name() const = 0;
    // Makes a context drawing into the image current; unlockFocus puts the old one back.
    virtual void lockFocus() = 0;
    // A new context drawing into the image (the caller holds its reference).
    virtual ZvObjectPtr<ZvGraphics> graphics() = 0;
    virtual void unlockFocus() = 0;
    virtual void releaseGraphics(ZvObjectPtr<ZvGraphics>& context) = 0;
    // The screen copy, or null.
    virtual const QImage* cachedBitmap() const = 0;
    // The pixels, or null without any.
    virtual QImage* bitmap() = 0;
    virtual void createCachedBitmap() = 0;
    virtual void releaseCachedBitmap() = 0;

    const CLASSINFO* classInfo() const override;

protected:
    ZvImage() = default;
};

class ZvImageWin final : public ZvImage
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvImageWin", &ZvImage::classRecord};

    static ZvImageWin* alloc();

    ZvImage* initWithFile(const ZvString* path) override;
    ZvImage* initWithResourceName(const ZvString* name) override;
    ZvImage* initWithSize(ZvSize size) override;
    ZvSize size() const override;
    bool setName(const ZvString* name) override;
    ZvString* name() const override { return name_.get(); }
    void lockFocus() override;
    ZvObjectPtr<ZvGraphics> graphics() override;
    void unlockFocus() override;
    void releaseGraphics(ZvObjectPtr<ZvGraphics>& context) override;
    const QImage* cachedBitmap() const override { return cached_; }
    QImage* bitmap() override { return bitmap_; }
    void createCachedBitmap() override;
    void releaseCachedBitmap() override;

    const CLASSINFO* classInfo() const override;
    ~ZvImageWin() override;

private:
    ZvImageWin() = default;
    void setBitmap(QImage&& image);

    QImage* bitmap_ = nullptr;      // null when loading failed
    QImage* cached_ = nullptr;
    ZvObjectPtr<ZvString> name_;
    ZvObjectPtr<ZvGraphics> focusContext_;  // the context made by lockFocus
    ZvGraphics* savedContext_ = nullptr;    // the context current before lockFocus
};

} // namespace Zelvora::Gui
