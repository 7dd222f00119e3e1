/*
 * Turns waveform points into one amplitude byte per pixel column, paints the columns into an image
 * and copies that image to the screen. A delivery appends its new points under the lock; columns
 * follow once the track length and the frames per point are both known, so either may come first.
 * Redisplays are posted after the lock is released, at a limited rate while points stream in.
 * drawRect then adds the columns the image lacks and lays the played tint over it on screen.
 */
#include "gui/ZvWaveProgressIndicator.h"

#include "foundation/ZvClock.h"
#include "gui/ZvDragEvents.h"
#include "gui/ZvGraphics.h"
#include "foundation/ZvLockScope.h"
#include "gui/ZvThemeValues.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Gui {

using Threads::ZvThread;

namespace {
// Keeps a column drawn both ways from the centre inside the strip: at a height of 22 the factor is
// about 0.043, so byte 255 becomes 10.96 and is cut to 10.
constexpr float amplitudePerHeight = 0.001953125f;   // 1 / 512
constexpr float backgroundGrey = 0.1328125f;
constexpr uint32_t initialPointCapacity = 2000;
constexpr uint32_t initialColumnCapacity = 1000;

// The cast is unchecked, so the first object must be a ZvWaveProgressIndicator.
int32_t redisplayOverview(ZvObject* overview, ZvObject*)
{
    static_cast<ZvWaveProgressIndicator*>(overview)->setNeedsDisplay(true);
    return 0;
}
} // namespace

ZvWaveProgressIndicator* ZvWaveProgressIndicator::alloc()
{
    return ZvNew("ZvWaveProgressIndicator::alloc", [] { return new ZvWaveProgressIndicator; });
}

ZvObjectPtr<ZvWaveProgressIndicator> ZvWaveProgressIndicator::waveProgressIndicatorWithFrame(const ZvRect& frame)
{
    ZvWaveProgressIndicator* overview = alloc();
    if (!overview->initWithFrame(frame)) {
        overview->release();
        return nullptr;
    }
    return ZvObjectPtr<ZvWaveProgressIndicator>::adopt(overview);
}

ZvWaveProgressIndicator::~ZvWaveProgressIndicator() = default;
const CLASSINFO* ZvWaveProgressIndicator::classInfo() const { return &classRecord; }

// Other methods use points_, columns_, image_ and the colours without a null check, so this must
// succeed before they are called. The default colours come before applyTheme, which may compare
// outline_ with fill_ and which leaves them as they are when the theme lacks this element.
ZvWaveProgressIndicator* ZvWaveProgressIndicator::initWithFrame(const ZvRect& frame)
{
    if (!ZvControl::initWithFrame(frame))
        return nullptr;
    background_ = ZvColor::colorWithCalibratedRed(backgroundGrey, backgroundGrey, backgroundGrey, 1);
    outline_ = ZvColor::colorWithCalibratedRed(0.98f, 0.988f, 0.885f, 1);
    fill_ = ZvColor::colorWithCalibratedRed(0.8f, 0.918f, 0.545f, 1);
    progress_ = ZvColor::colorWithCalibratedRed(0.9f, 1.0f, 0.645f, 0.2f);
    applyTheme(ZvTheme::currentTheme());
    Threads::ZvLockScope hold(lock_.get());
    width_ = frame.width;
    amplitudeScale_ = frame.height * amplitudePerHeight;
    centre_ = int32_t(frame.height) / 2;
    points_ = ZvMutableData::dataWithCapacity(initialPointCapacity);
    columns_ = ZvMutableData::dataWithCapacity(initialColumnCapacity);
    image_ = ZvImage::imageWithSize({frame.width, frame.height});
    ownerThread_ = ZvObjectPtr<ZvThread>(ZvThread::currentThread());
    return this;
}

void ZvWaveProgressIndicator::applyTheme(ZvTheme* theme)
{
    ZvDictionary* element = ZvThemeElementOf(theme, ZvThemeElement::ProgressWaveView);
    if (!element)
        return;
    using A = ZvThemeAttribute;
    bool changed = ZvTakeThemeColor(element, A::BackgroundColor, background_);
    // Unlike a chain of ||, |= still makes the call when an earlier colour has changed, so no
    // colour is skipped.
    changed |= ZvTakeThemeColor(element, A::Outline, outline_);
    changed |= ZvTakeThemeColor(element, A::Fill, fill_);
    changed |= ZvTakeThemeColor(element, A::ProgressFill, progress_);
    if (!changed)
        return;
    // Lets paintNewColumns draw a column with a single stroke when both colours match.
    outlineEqualsFill_ = outline_->isEqualToColor(fill_.get()) ? 1 : 0;
    setNeedsDisplay(true);
}

// ---- Redisplay from any thread

void ZvWaveProgressIndicator::postRedisplay()
{
    // The posted call retains this overview until it has run, so it never reaches a dead one.
    if (ownerThread_)
        ownerThread_->performSelector(redisplayOverview, this, nullptr);
}

void ZvWaveProgressIndicator::postThrottledRedisplay()
{
    {
        // The test and the new stamp share one hold of the lock, so two threads cannot both find
        // the interval over and post twice.
        Threads::ZvLockScope hold(lock_.get());
        const double now = ZvTimeNow();
        if (now - lastRedisplayTime_ <= loadingRedisplayInterval)
            return;
        // Counted from the post as well as from the drawing, so a main thread that is slow to
        // draw is not flooded with requests.
        lastRedisplayTime_ = now;
    }
    postRedisplay();
}

// ---- Deliveries

void ZvWaveProgressIndicator::clearWaveform()
{
    {
        // While scale_ is 0 the next delivery may bring a new scale, and while the inverse is 0
        // layOutPoints does nothing. The image keeps the old columns until drawRect acts on
        // clearPending_.
        Threads::ZvLockScope hold(lock_.get());
        points_->setLength(0);
        columns_->setLength(0);
        scale_ = 0;
        inverseScale_ = 0;
        columnsPerPoint_ = 0;
        pointCount_ = 0;
        totalLength_ = 0;
        drawnColumns_ = 0;
        position_ = 0;
        loading_ = 0;
        complete_ = 1;
        clearPending_ = 1;
    }
    postRedisplay();
}

void ZvWaveProgressIndicator::setTotalLength(int32_t frames)
{
    {
        Threads::ZvLockScope hold(lock_.get());
        totalLength_ = frames;
        // Points that came before the length are laid out now.
        if (layOutPoints() && points_->length() != 0) {
            // layOutPoints has emptied the columns, so painting must start from the left again.
            drawnColumns_ = 0;
            updateColumns(points_->length());
        }
    }
    postRedisplay();
}

bool ZvWaveProgressIndicator::layOutPoints()
{
    if (totalLength_ == 0 || inverseScale_ == 0)
        return false;
    // For example, 1,024,000 frames at 512 frames per point give 2000 points, and a width of 500
    // then gives 0.25 columns per point. A fraction of a point at the end is dropped.
    const auto points = int32_t(float(totalLength_) * inverseScale_);
    if (points > 0)
        columnsPerPoint_ = width_ / float(points);
    // With an unchanged count the columns are kept, so calling this for each delivery does not
    // force a full repaint.
    if (points == pointCount_)
        return false;
    pointCount_ = points;
    columns_->setLength(0);
    return true;
}

void ZvWaveProgressIndicator::addWaveformData(const ZvData* data, float scale, bool throttledRedisplay)
{
    if (!data)
        return;
    bool relayout = false;
    bool grew = false;
    {
        Threads::ZvLockScope hold(lock_.get());
        // Returning before any state changes means a mismatched delivery leaves loading_ and
        // complete_ alone too.
        if (scale_ > 0 && scale_ != scale)
            return;
        loading_ = 1;
        complete_ = 0;
        if (scale_ == 0) {
            scale_ = scale;
            inverseScale_ = scale > 0 ? 1.0f / scale : 0;
        }
        // Read before layOutPoints, which may empty the columns. If there were none, a new layout
        // has nothing to replace and the throttled redisplay is enough.
        const bool hadColumns = columns_->length() != 0;
        relayout = layOutPoints() && hadColumns;
        const uint32_t before = points_->length();
        // With 300 points held, a delivery of 450 adds its last 150 bytes; one of 300 or fewer
        // adds nothing.
        if (data->length() > before)
            points_->appendBytes(data->bytes() + before, data->length() - before);
        // Stamped even when nothing was added: drawRect compares it with lastImageTime_, so a
        // completing delivery that repeats known points still gets its last columns painted.
        lastAppendTime_ = ZvTimeNow();
        // Waits until at least two columns are due: with 10 columns at 0.25 per point, 47 points
        // are too few and 48 are enough. The limit passed is the length before this append, so the
        // newest points wait for a later call or for completeWaveform.
        if (columnsPerPoint_ != 0
            && float(columns_->length() + 1) < std::floor(float(points_->length()) * columnsPerPoint_)) {
            updateColumns(before);
            grew = true;
        }
        if (relayout)
            drawnColumns_ = 0;
    }
    if (relayout)
        postRedisplay();
    else if (grew && throttledRedisplay)
        postThrottledRedisplay();
}

void ZvWaveProgressIndicator::appendWaveform(const ZvData* data, float scale) { addWaveformData(data, scale, true); }

void ZvWaveProgressIndicator::completeWaveform(const ZvData* data, float scale)
{
    // The end is always shown, by the one redisplay posted below.
    addWaveformData(data, scale, false);
    {
        Threads::ZvLockScope hold(lock_.get());
        // Must follow addWaveformData, which resets it to 0. The full length passed next takes in
        // the points that the deliveries held back.
        complete_ = 1;
        updateColumns(points_->length());
        lastRedisplayTime_ = ZvTimeNow();
    }
    postRedisplay();
}

uint8_t ZvWaveProgressIndicator::pointValue(uint32_t index) const
{
    // The product is truncated: at a height of 22, byte 128 gives 5.5 and so 5. The index is not
    // checked here; the caller must keep it below the number of points.
    return uint8_t(int32_t(float(points_->bytes()[index]) * amplitudeScale_));
}

void ZvWaveProgressIndicator::updateColumns(uint32_t limit)
{
    if (columnsPerPoint_ == 0)
        return;
    const auto width = uint32_t(std::max(width_, 0.0f));
    limit = std::min(limit, points_->length());
    // The caller's lock stays held across the yield, so a drawRect that runs meanwhile fails its
    // tryLock and returns.
    auto appendColumn = [this](uint8_t value) {
        columns_->appendBytes(&value, 1);
        ZvThread::yield();
    };
    if (columnsPerPoint_ < 1) {
        // Several points per column: each column is their rounded mean.
        const auto perColumn = uint32_t(1.0f / columnsPerPoint_);
        if (perColumn == 0 || columns_->length() >= width)
            return;
        // Work restarts at the column count times perColumn. With 0.25 columns per point, one
        // column made and a limit of 10, next is 4 and end is 12. Points 4 to 7 bring x to 1 and
        // make a column; 8 and 9 are summed, but p then meets the limit and their sum is dropped.
        // The next call starts again at 8.
        const uint32_t next = columns_->length() * perColumn;
        const uint32_t end = (limit + next) / perColumn * perColumn;
        float x = 0;
        int64_t lastColumn = 0;
        uint32_t sum = 0;
        uint32_t count = 0;
        for (uint32_t p = next; p < end && p != limit; ++p) {
            sum += pointValue(p);
            ++count;
            x += columnsPerPoint_;
            if (int64_t(std::floor(x)) == lastColumn)
                continue;
            lastColumn = int64_t(std::floor(x));
            // Adding 0.5 before the truncation rounds to nearest: a sum of 15 over 4 points is
            // 3.75 and gives 4.
            appendColumn(uint8_t(uint32_t(float(sum) / float(count) + 0.5f)));
            sum = 0;
            count = 0;
            if (end - (p + 1) < perColumn || columns_->length() >= width)
                break;
        }
        return;
    }
    // Fewer points than columns: each point fills the columns up to where the next begins.
    if (columns_->length() >= width || limit == 0)
        return;
    const auto first = uint32_t(float(columns_->length()) / columnsPerPoint_);
    float x = 0;
    int64_t made = 0;
    uint32_t sum = 0;
    uint32_t count = 0;
    // A point's columns are written one pass later, when x says where the next point begins. From
    // empty at 2.5 columns per point, point 0 fills columns 0 and 1 (x is 2.5) and point 1 fills 2
    // to 4 (x is 5).
    for (uint32_t p = first;; ++p) {
        if (count > 0 && made < int64_t(std::floor(x))) {
            const auto value = uint8_t(uint32_t(float(sum) / float(count) + 0.5f));
            while (made < int64_t(std::floor(x)) && columns_->length() < width) {
                appendColumn(value);
                ++made;
            }
            sum = 0;
            count = 0;
        }
        // Stands between writing and reading: at the limit the last point's columns are already
        // written, and pointValue is not called past the end.
        if (p >= limit || columns_->length() >= width)
            break;
        x += columnsPerPoint_;
        ++count;
        sum += pointValue(p);
    }
}

// ---- Position

float ZvWaveProgressIndicator::pixelForPositionLocked(int64_t frames) const
{
    if (pointCount_ == 0)
        return 0;
    // Frame 512,000 at 512 frames per point is point 1000; with 2000 points across 500 pixels that
    // is pixel 250.
    return width_ * (inverseScale_ * float(frames) / float(pointCount_));
}

float ZvWaveProgressIndicator::pixelForPosition(int64_t frames) const
{
    Threads::ZvLockScope hold(lock_.get());
    return pixelForPositionLocked(frames);
}

void ZvWaveProgressIndicator::setPosition(int64_t frames)
{
    if (dragging_)
        return;
    {
        Threads::ZvLockScope hold(lock_.get());
        if (points_->length() == 0)
            return;
        // A move within one pixel is not stored either, so position() can trail the value passed
        // in. With 2048 frames to a pixel, going from 512,000 to 513,000 stays in pixel 250.
        if (std::floor(pixelForPositionLocked(frames)) == std::floor(pixelForPositionLocked(position_)))
            return;
        position_ = frames;
    }
    setNeedsDisplay(true);
}

int64_t ZvWaveProgressIndicator::position() const
{
    Threads::ZvLockScope hold(lock_.get());
    return position_;
}

// A float holds every whole number only up to 16,777,216; later frames may be rounded, while
// position() stays exact.
float ZvWaveProgressIndicator::floatValue() { return float(position()); }

void ZvWaveProgressIndicator::setFloatValue(float value)
{
    {
        Threads::ZvLockScope hold(lock_.get());
        position_ = int64_t(value);
    }
    setNeedsDisplay(true);
}

float ZvWaveProgressIndicator::scale() const
{
    Threads::ZvLockScope hold(lock_.get());
    return scale_;
}

std::vector<uint8_t> ZvWaveProgressIndicator::columnValues() const
{
    Threads::ZvLockScope hold(lock_.get());
    // The copy is built before the lock is released, so the caller gets one consistent snapshot.
    return {columns_->bytes(), columns_->bytes() + columns_->length()};
}

uint32_t ZvWaveProgressIndicator::pointLength() const
{
    Threads::ZvLockScope hold(lock_.get());
    return points_->length();
}

float ZvWaveProgressIndicator::columnsPerPoint() const
{
    Threads::ZvLockScope hold(lock_.get());
    return columnsPerPoint_;
}

int32_t ZvWaveProgressIndicator::pointCount() const
{
    Threads::ZvLockScope hold(lock_.get());
    return pointCount_;
}

bool ZvWaveProgressIndicator::isLoading() const
{
    Threads::ZvLockScope hold(lock_.get());
    return loading_ != 0;
}

// ---- Drawing

void ZvWaveProgressIndicator::paintNewColumns(ZvGraphics* context, float height)
{
    const auto count = int32_t(columns_->length());
    // Columns below drawnColumns_ count as painted. Code that rebuilds columns_ must set it back
    // to 0, or the rebuilt ones are skipped.
    const int32_t from = drawnColumns_;
    drawnColumns_ = count;
    if (count - from >= 1) {
        context->setColor(background_.get());
        context->fillRect({float(from), 0, float(count - from), height});
    }
    const auto centre = float(centre_);
    for (int32_t c = from; c < count; ++c) {
        // A silent column still shows as a short line across the centre.
        const float v = std::max<float>(columns_->bytes()[c], 1);
        const auto x = float(c);
        if (outlineEqualsFill_) {
            context->setColor(fill_.get());
            context->strokeLine({x, centre + v}, {x, centre - v});
            continue;
        }
        context->setColor(outline_.get());
        // Short columns are outline colour throughout. Taller ones get outline ends with fill
        // between: with the centre at 11 and v at 10, outline runs from 1 to 2 and from 21 to 20,
        // and fill from 20 to 2.
        if (v <= 2) {
            context->strokeLine({x, centre + v}, {x, centre - v});
            continue;
        }
        context->strokeLine({x, centre - v}, {x, centre - v + 1});
        context->strokeLine({x, centre + v}, {x, centre + v - 1});
        context->setColor(fill_.get());
        context->strokeLine({x, centre + v - 1}, {x, centre - v + 1});
    }
}

void ZvWaveProgressIndicator::drawRect(const ZvRect& rect)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    const ZvSize size{bounds().width, bounds().height};
    // Gives up this drawing rather than wait for a thread that holds the lock. No scope object
    // releases it here, so each later exit must unlock by hand.
    if (!lock_->tryLock())
        return;
    const ZvRect area{rect.x, rect.y, size.width, size.height};
    // clearPending_ starts at 1 and is set by a clear, so the first drawing after either goes
    // through the image; later empty ones go straight to the screen.
    if (points_->length() == 0 && !clearPending_) {
        lock_->unlock();
        context->setShouldAntialias(false);
        context->setColor(background_.get());
        context->fillRect(area);
        context->setColor(outline_.get());
        context->strokeLine({0, float(centre_)}, {std::trunc(size.width), float(centre_)});
        return;
    }

    const bool redraw = loading_ && lastAppendTime_ != lastImageTime_;
    const ZvSize imageSize = image_->size();
    const bool sameSize = imageSize.width == size.width && imageSize.height == size.height;
    if (clearPending_ || redraw || !sameSize) {
        // A new image holds none of the old columns, and a new width changes how points map to
        // them, so they are derived afresh and painted from 0.
        if (!sameSize) {
            image_ = ZvImage::imageWithSize(size);
            width_ = size.width;
            const auto points = int32_t(float(totalLength_) * inverseScale_);
            if (points != 0) {
                columnsPerPoint_ = size.width / float(points);
                columns_->setLength(0);
                updateColumns(points_->length());
                drawnColumns_ = 0;
            }
        }
        image_->lockFocus();
        // Fetched again after lockFocus so that these strokes go into the image; `context` stays
        // the one for the screen.
        ZvGraphics* picture = ZvGraphics::currentContext();
        picture->setShouldAntialias(false);
        if (clearPending_) {
            picture->setColor(background_.get());
            picture->fillRect(area);
            picture->setColor(outline_.get());
            picture->strokeLine({0, float(centre_)}, {std::trunc(size.width), float(centre_)});
            clearPending_ = 0;
            // Columns that arrived before this first drawing are painted now, not left for a
            // redisplay that may never come.
            drawnColumns_ = 0;
        }
        if (columnsPerPoint_ != 0)
            paintNewColumns(picture, size.height);
        image_->unlockFocus();
        // A finished strip is drawn from the image's screen copy, which would still hold what
        // was painted before (the old track after a clear); the next such drawing copies anew.
        image_->releaseCachedBitmap();
        if (redraw)
            lastImageTime_ = lastAppendTime_;
    }

    context->setShouldAntialias(false);
    context->setColor(background_.get());
    context->fillRect(area);
    context->drawImage(image_.get(), {0, 0}, nullptr, !loading_);
    if (loading_)
        lastRedisplayTime_ = ZvTimeNow();
    const float played = std::floor(pixelForPositionLocked(position_));
    // loading_ outlives completion until this point, so isLoading() stays true until the finished
    // strip has been drawn once.
    if (loading_ && complete_)
        loading_ = 0;
    lock_->unlock();
    ZvThread::yield();
    // The tint never enters the image, so a moved position needs no column repainted.
    if (played >= 1) {
        context->setColor(progress_.get());
        context->fillRect({0, 0, played, size.height});
    }
}

// ---- Positioning by mouse

void ZvWaveProgressIndicator::mouseDown(ZvEvent* event)
{
    if (!event || event->type() != ZvLeftMouseDown)
        return;
    // The action or the nested event loop may drop the last outside reference; this one keeps the
    // view alive until dragging_ is reset.
    ZvObjectPtr<ZvView> hold(this);
    // Makes setPosition return at once, so position updates cannot pull the strip away from the
    // pointer during the drag.
    dragging_ = 1;
    // A tap's release is often queued before its press is handled: the press still positions,
    // where the queue says the pointer ended, as a press held down does.
    bool released = false;
    ZvObjectPtr<ZvEvent> current = ZvTakeQueuedDragEvents(window(), released);
    if (!current)
        current = ZvObjectPtr<ZvEvent>(event);   // the press itself positions
    float previousX = 0;
    for (;;) {
        const float width = bounds().width;
        const float x = std::clamp(convertPointFromView(current->locationInWindow(), nullptr).x, 0.0f, width);
        if (x != previousX && width > 0) {
            float framesPerPoint;
            int32_t points;
            int64_t before;
            {
                // Copied out so that the lock is free again before setFloatValue, which takes it
                // itself, and before the action, whose target may call back into the strip.
                Threads::ZvLockScope lock(lock_.get());
                framesPerPoint = scale_;
                points = pointCount_;
                before = position_;
            }
            // At 250 of 500 pixels, 2000 points of 512 frames give frame 512,000. With no layout
            // yet the count is 0, and so is the result.
            const auto frames = int64_t(double(x) / double(width) * double(points) * double(framesPerPoint));
            if (frames != before) {
                setFloatValue(float(frames));
                sendAction(int32_t(action_), target_);
                setNeedsDisplay(true);
            }
        }
        previousX = x;
        if (released)
            break;
        ZvObjectPtr<ZvWindow> owner(window());
        current = owner ? owner->nextEventMatchingMask(ZvLeftDragEventMask, false) : ZvObjectPtr<ZvEvent>();
        // A release while tracking ends the drag where the last move left it.
        if (!current || current->type() == ZvLeftMouseUp)
            break;
    }
    dragging_ = 0;
}

} // namespace Zelvora::Gui
