// ZvWaveProgressIndicator: the deck's whole-track strip. The decoding worker's waveform points
// are reduced to one amplitude byte per pixel column as they arrive; new columns are painted
// into a cached image, the played part is tinted, and a click or drag positions the deck.
//
// Threads: clearWaveform, setTotalLength, appendWaveform and completeWaveform may run on the
// decoding worker; they change the points and columns only under `lock` (so one thread at a time
// derives columns) and post their redisplays to the main thread, each post holding its own
// reference to the overview. Drawing and mouse tracking run on the main thread and only try the
// lock.
//
//     ZvObjectPtr<ZvWaveProgressIndicator> overview =
//         ZvWaveProgressIndicator::waveProgressIndicatorWithFrame({6, 19, width - 12, 22});
//     overview->setTotalLength(frames);           // then, on the worker:
//     overview->appendWaveform(data, resolution);
#pragma once

#include "foundation/ZvData.h"
#include "foundation/ZvLock.h"
#include "foundation/ZvThread.h"
#include "gui/ZvColor.h"
#include "gui/ZvControl.h"
#include "gui/ZvImage.h"
#include "gui/ZvTheme.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvWaveProgressIndicator : public ZvControl
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvWaveProgressIndicator", &ZvControl::classRecord};

    // While loading, the strip is redrawn at most this often (plus layout changes and the end).
    static constexpr double loadingRedisplayInterval = 0.5;

    static ZvWaveProgressIndicator* alloc();
    static ZvObjectPtr<ZvWaveProgressIndicator> waveProgressIndicatorWithFrame(const ZvRect& frame);

    // The view's init, the default colours, the current theme, the buffers and the image; the
    // calling thread becomes the one redisplays are posted to. Null when the view's init fails.
    ZvWaveProgressIndicator* initWithFrame(const ZvRect& frame) override;
    // "Progress Wave view" colours; null does nothing. Columns already painted keep theirs.
    virtual void applyTheme(ZvTheme* theme);

    void mouseDown(ZvEvent* event) override;
    void drawRect(const ZvRect& rect) override;
    float floatValue() override;
    // Stores the position whatever the state (the drag sets it this way) and redisplays.
    void setFloatValue(float position) override;
    int32_t action() override { return int32_t(action_); }
    void setAction(int32_t code) override { action_ = uint32_t(code); }
    ZvActionTarget* target() override { return target_; }
    void setTarget(ZvActionTarget* target) override { target_ = target; }

    // ---- Deliveries (any thread).
    void clearWaveform();
    void setTotalLength(int32_t frames);
    // `data` holds every point received so far; `scale` frames per point. A delivery with a
    // scale other than the track's first is ignored.
    void appendWaveform(const ZvData* data, float scale);
    void completeWaveform(const ZvData* data, float scale);

    // ---- Main thread.
    // Ignored while dragging or before any point; redraws only when the pixel column changes.
    void setPosition(int64_t frames);
    int64_t position() const;
    float scale() const;
    // Pixels from the left edge for a position; 0 until the number of points is known.
    float pixelForPosition(int64_t frames) const;

    // ---- State, for the panel and for checks.
    std::vector<uint8_t> columnValues() const;
    uint32_t pointLength() const;
    float columnsPerPoint() const;
    int32_t pointCount() const;
    bool isLoading() const;
    bool isDragging() const { return dragging_ != 0; }
    ZvColor* backgroundColor() const { return background_.get(); }
    ZvColor* outlineColor() const { return outline_.get(); }
    ZvColor* fillColor() const { return fill_.get(); }
    ZvColor* progressColor() const { return progress_.get(); }

    const CLASSINFO* classInfo() const override;
    ~ZvWaveProgressIndicator() override;

protected:
    ZvWaveProgressIndicator() = default;

private:
    // Takes the new points; with `throttledRedisplay` new columns post a redisplay at most
    // every 0.5 s.
    void addWaveformData(const ZvData* data, float scale, bool throttledRedisplay);
    // Point count and columns per point from the total length and the scale, once both are
    // known; true when the point count changed (the columns are then emptied). The caller holds
    // the lock.
    bool layOutPoints();
    // Turns points up to `limit` into columns; the caller holds the lock.
    void updateColumns(uint32_t limit);
    // Asks the owner thread for a full redisplay; the posted call keeps the overview alive.
    void postRedisplay();
    // After new columns: a redisplay when the last one while loading is 0.5 s old.
    void postThrottledRedisplay();
    float pixelForPositionLocked(int64_t frames) const;
    // Paints the columns not yet in the image; the caller holds the lock and the image's focus.
    void paintNewColumns(ZvGraphics* context, float height);
    uint8_t pointValue(uint32_t index) const;

    int32_t pointCount_ = 0;
    int32_t totalLength_ = 0;
    int32_t drawnColumns_ = 0;
    uint8_t clearPending_ = 1;
    float columnsPerPoint_ = 0;
    ZvObjectPtr<Threads::ZvThread> ownerThread_;
    uint8_t outlineEqualsFill_ = 0;
    uint8_t loading_ = 0;
    uint8_t complete_ = 1;
    ZvObjectPtr<ZvImage> image_;
    float amplitudeScale_ = 0;
    int32_t centre_ = 0;
    int64_t position_ = 0;
    uint32_t action_ = 0;
    uint8_t dragging_ = 0;
    float scale_ = 0;
    float inverseScale_ = 1.0f / 384.0f;
    ZvObjectPtr<ZvMutableData> points_;
    ZvObjectPtr<ZvMutableData> columns_;
    ZvActionTarget* target_ = nullptr;   // not retained
    ZvObjectPtr<ZvColor> background_;
    ZvObjectPtr<ZvColor> outline_;
    ZvObjectPtr<ZvColor> fill_;
    ZvObjectPtr<ZvColor> progress_;
    double lastAppendTime_ = 0;
    double lastImageTime_ = 0;
    ZvObjectPtr<Threads::ZvLock> lock_ = Threads::ZvLock::newLock();
    double lastRedisplayTime_ = 0;
    float width_ = 0;
};

} // namespace Zelvora::Gui
