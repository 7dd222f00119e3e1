/*
 * Paints a waveform as a row of fixed-width tile images and shows it in a scroll view with a play
 * line, a cue or loop marker and the beat grid. Incoming bytes become tiles while renderLock_ is
 * held, and each finished image enters the shared list under lock_; code that needs both takes
 * renderLock_ first. Drawing only tries renderLock_, and puts a pass off when lock_ is busy. A
 * theme change marks track tiles stale, and drawing repaints them as they come into view. Mouse
 * dragging is turned into a frame position and reported through actions.
 */
#include "gui/ZvWaveIndicator.h"

#include "foundation/ZvThread.h"
#include "gui/ZvDragEvents.h"
#include "gui/ZvGraphics.h"
#include "gui/ZvGraphicsPath.h"
#include "foundation/ZvLockScope.h"
#include "gui/ZvScrollView.h"
#include "gui/ZvThemeValues.h"
#include "platform/PlatformKeyboard.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace Zelvora::Gui {

using Threads::ZvThread;

namespace {
// For a height of 128 the scale becomes 0.25, so a byte of 255 reaches 63 pixels to either side of
// the centre at 64.
constexpr float amplitudePerHeight = 0.001953125f;   // 1 / 512
constexpr float backgroundGrey = 0.1328125f;
// The outline runs 3 pixels past both tile edges, so neighbouring tiles join without a gap.
constexpr float tileOverlap = 3;
constexpr float markerSquare = 10;

// The sign of a grid word plays no part in its position. Widening first matters: the magnitude of
// INT32_MIN doesn't fit in 32 bits.
int64_t magnitude(int32_t value) { return std::llabs(int64_t(value)); }
} // namespace

ZvWaveIndicator* ZvWaveIndicator::alloc() { return ZvNew("ZvWaveIndicator::alloc", [] { return new ZvWaveIndicator; }); }

ZvObjectPtr<ZvWaveIndicator> ZvWaveIndicator::waveIndicatorWithFrame(const ZvRect& frame)
{
    ZvWaveIndicator* wave = alloc();
    if (!wave->initWithFrame(frame)) {
        wave->release();
        return nullptr;
    }
    return ZvObjectPtr<ZvWaveIndicator>::adopt(wave);
}

ZvWaveIndicator::ZvWaveIndicator()
    : lock_(Threads::ZvLock::newLock()), renderLock_(Threads::ZvLock::newLock())
{
}

ZvWaveIndicator::~ZvWaveIndicator() = default;
const CLASSINFO* ZvWaveIndicator::classInfo() const { return &classRecord; }

void ZvWaveIndicator::setDefaultColours()
{
    background_ = ZvColor::colorWithCalibratedRed(backgroundGrey, backgroundGrey, backgroundGrey, 1);
    outline_ = ZvColor::colorWithCalibratedRed(0.98f, 0.988f, 0.685f, 1);
    fill_ = ZvColor::colorWithCalibratedRed(0.8f, 0.918f, 0.545f, 1);
    rangeFill_ = ZvColor::colorWithCalibratedRed(0.7f, 1.0f, 0.45f, 0.1f);
    playLine_ = ZvColor::colorWithCalibratedRed(1, 1, 1, 1);
    cue_ = ZvColor::colorWithCalibratedRed(0.7f, 1.0f, 0.45f, 1);
    beat_ = ZvColor::colorWithCalibratedRed(0.667f, 0.667f, 0.667f, 1);
    editedBeat_ = ZvColor::colorWithCalibratedRed(1, 0, 0, 1);
}

ZvWaveIndicator* ZvWaveIndicator::initWithFrame(const ZvRect& frame)
{
    if (!ZvControl::initWithFrame(frame))
        return nullptr;
    initialFrame_ = frame;
    // Height, amplitude scale and centre are fixed here from the frame and have to be set before
    // renderLeadIn, which paints with them.
    height_ = frame.height;
    amplitudeScale_ = frame.height * amplitudePerHeight;
    centre_ = int32_t(frame.height) / 2;
    {
        Threads::ZvLockScope hold(lock_.get());
        setDefaultColours();
    }
    {
        Threads::ZvLockScope rendering(renderLock_.get());
        renderLeadIn();
    }
    applyTheme(ZvTheme::currentTheme());
    return this;
}

void ZvWaveIndicator::applyTheme(ZvTheme* theme)
{
    ZvDictionary* element = ZvThemeElementOf(theme, ZvThemeElement::WaveView);
    if (!element)
        return;
    using A = ZvThemeAttribute;
    // Held from the colour change to the marking of stale tiles, so no track tile is being painted
    // in between: each one is either already listed and gets marked, or is painted later with the
    // new colours.
    Threads::ZvLockScope rendering(renderLock_.get());
    bool changed = false;
    {
        Threads::ZvLockScope hold(lock_.get());
        // The |= evaluates its right side even when changed is already true, so all the colours
        // are taken; || would stop at the first change.
        changed |= ZvTakeThemeColor(element, A::BackgroundColor, background_);
        changed |= ZvTakeThemeColor(element, A::Outline, outline_);
        changed |= ZvTakeThemeColor(element, A::Fill, fill_);
        changed |= ZvTakeThemeColor(element, A::LoopFill, rangeFill_);
        changed |= ZvTakeThemeColor(element, A::Playline, playLine_);
        changed |= ZvTakeThemeColor(element, A::Cue, cue_);
        changed |= ZvTakeThemeColor(element, A::Beat, beat_);
        changed |= ZvTakeThemeColor(element, A::EditBeatPos, editedBeat_);
    }
    if (!changed)
        return;
    renderLeadIn();
    // The track's tiles are painted again as they come into view: all of them at once takes the
    // main thread most of a second on a long track, and a colour chooser changes the colour at
    // every move.
    for (TrackTile& tile : trackTiles_)
        tile.stale = true;
    {
        Threads::ZvLockScope hold(lock_.get());
        rangeImage_.reset();
    }
    setNeedsDisplay(true);
}

// The first call appends the silent tiles, later ones replace them in place. The caller holds
// renderLock_.
void ZvWaveIndicator::renderLeadIn()
{
    const unsigned char silence[tileWidth] = {};
    for (uint32_t i = 0; i < leadInTiles; ++i) {
        int32_t noBeats = 0;
        placeTile(i, paintTile(silence, i * tileWidth, nullptr, noBeats), i * tileWidth);
    }
    Threads::ZvLockScope hold(lock_.get());
    tileCount_ = std::max(tileCount_, leadInTiles);
}

// index may be at most the list's size, so the list grows without gaps. A replaced image isn't
// dropped here but parked in retiredImages_, which drawRect empties.
void ZvWaveIndicator::placeTile(uint32_t index, ZvObjectPtr<ZvImage> image, uint32_t x)
{
    Threads::ZvLockScope hold(lock_.get());
    if (index < tiles_.size()) {
        retiredImages_.push_back(std::move(tiles_[index].image));
        tiles_[index].image = std::move(image);
    } else {
        assert(index == tiles_.size());
        tiles_.push_back({std::move(image), float(x), 0});
    }
}

// Keeps what a later repaint needs before painting: a copy of the tile's bytes, its x and whether
// it has beats. Track tile n owns the bytes from n * tileWidth on, so both lists must grow
// together.
void ZvWaveIndicator::renderTrackTile(const unsigned char* bytes, uint32_t x, const ZvData* beats)
{
    if (beats && (!trackBeats_ || trackBeats_->length() != beats->length() ||
                  std::memcmp(trackBeats_->bytes(), beats->bytes(), beats->length()) != 0))
        trackBeats_ = ZvData::dataWithData(beats);
    trackTileBytes_.insert(trackTileBytes_.end(), bytes, bytes + tileWidth);
    trackTiles_.push_back({x, beats != nullptr, false});
    renderTile(bytes, x, beats);
}

// Repaints the stale track tiles among the given indexes, both ends included. Lead-in tiles are
// passed over, as applyTheme has them repainted at once.
void ZvWaveIndicator::repaintStaleTiles(uint32_t first, uint32_t last)
{
    // The worker is painting: the tiles stay as they are until a later drawing.
    if (!renderLock_->tryLock())
        return;
    const int32_t whole = wholeScale();
    for (uint32_t i = std::max(first, leadInTiles); i <= last && i - leadInTiles < trackTiles_.size(); ++i) {
        TrackTile& tile = trackTiles_[i - leadInTiles];
        if (!tile.stale)
            continue;
        const ZvData* beats = tile.beats ? trackBeats_.get() : nullptr;
        // The first beat this tile draws, as painting tile after tile leaves it: one on the left
        // edge belongs to the tile before, unless that is the lead-in.
        int32_t cursor = 0;
        const auto count = beats ? int32_t(beats->length() / 4) : 0;
        // tile.x counts from the view's left edge but beats from the track's start, hence the
        // lead-in is taken off. With a whole scale of 100, a beat at frame 44100 lies at pixel
        // 441.
        const int64_t edge = int64_t(tile.x) - int64_t(leadInPixels);
        while (cursor < count) {
            const int64_t b = magnitude(gridWord(beats, cursor)) / whole;
            if (b > edge || (b == edge && edge == 0))
                break;
            ++cursor;
        }
        placeTile(i, paintTile(trackTileBytes_.data() + size_t(i - leadInTiles) * tileWidth, tile.x, beats, cursor),
                  tile.x);
        tile.stale = false;
    }
    renderLock_->unlock();
}

// ---- Scale

int32_t ZvWaveIndicator::wholeScale() const { return std::max(int32_t(scale_), 1); }

// framesPerPixel must not be zero, as its reciprocal is stored. Beats use the truncated scale, so
// 100.7 counts as 100 and anything below 1 as 1. Tiles already painted keep their beats at the old
// scale.
void ZvWaveIndicator::setScale(float framesPerPixel)
{
    Threads::ZvLockScope hold(lock_.get());
    scale_ = framesPerPixel;
    inverseScale_ = 1.0f / framesPerPixel;
}

float ZvWaveIndicator::scale() const
{
    Threads::ZvLockScope hold(lock_.get());
    return scale_;
}

float ZvWaveIndicator::inverseScale() const
{
    Threads::ZvLockScope hold(lock_.get());
    return inverseScale_;
}

// ---- Tiles

ZvObjectPtr<ZvImage> ZvWaveIndicator::paintTile(const unsigned char* bytes, uint32_t x, const ZvData* beats,
                                                int32_t& cursor)
{
    TilePalette palette;
    {
        // Colours and scale are copied together, so the painting that follows runs without lock_
        // and keeps one consistent set.
        Threads::ZvLockScope hold(lock_.get());
        palette = {background_, outline_, fill_, beat_, wholeScale()};
    }
    ZvObjectPtr<ZvImage> image = ZvImage::imageWithSize({float(tileWidth), height_});
    ZvObjectPtr<ZvGraphics> context = image->graphics();
    context->setColor(palette.background.get());
    context->fillRect({0, 0, float(tileWidth), height_});

    const auto centre = float(centre_);
    auto amplitude = [&](uint32_t i) { return float(uint8_t(int32_t(float(bytes[i]) * amplitudeScale_))); };
    ZvObjectPtr<ZvGraphicsPath> path = context->newPath();
    path->startFigure();
    constexpr uint32_t last = tileWidth - 1;
    // The outline runs right along centre plus amplitude and comes back left along centre minus
    // amplitude, and closeFigure joins the ends. On the way out, column 0 is placed 3 pixels
    // before the tile and the last column 3 pixels further right.
    ZvPoint previous{-tileOverlap, centre + amplitude(0)};
    for (uint32_t i = 1; i < last; ++i) {
        const ZvPoint next{float(i), centre + amplitude(i)};
        path->addLine(previous, next);
        previous = next;
    }
    path->addLine({float(last) + 2, previous.y}, {float(last) + tileOverlap, centre + amplitude(last)});
    previous = {float(last) + tileOverlap, centre - amplitude(last)};
    for (int32_t i = int32_t(last) - 1; i >= 0; --i) {
        const ZvPoint next{float(i), centre - amplitude(uint32_t(i))};
        path->addLine(previous, next);
        previous = next;
    }
    path->closeFigure();
    context->setColor(palette.fill.get());
    context->fillPath(path.get());
    context->setColor(palette.outline.get());
    context->strokePath(path.get());
    context->setColor(palette.beat.get());
    context->setShouldAntialias(false);

    if (x >= uint32_t(leadInPixels) && beats) {
        // Each beat is a four-byte word. The cursor stops at the first beat beyond this tile and
        // carries over, so the next tile resumes there without searching; the beats must therefore
        // come in ascending order.
        const auto count = int32_t(beats->length() / 4);
        while (cursor < count) {
            const int64_t b = magnitude(gridWord(beats, cursor)) / palette.wholeScale;
            const int64_t along = b + int64_t(leadInPixels) - int64_t(x);
            if (along < 0 || along > int64_t(tileWidth))
                break;
            // A beat on the next tile's left edge belongs to this one's last column.
            int64_t column = b % int64_t(tileWidth);
            if (column == 0)
                column = last;
            context->strokeLine({float(column), 0}, {float(column), height_});
            ++cursor;
        }
    }
    image->releaseGraphics(context);
    // One yield per tile: here a yield hands the processor to every other runnable process,
    // and one per outline segment made a tile take many time slices on a busy machine. The
    // main thread never waits for a tile being painted, so it needs no more.
    ZvThread::yield();

    return image;
}

// Callers hold renderLock_, so the tile count can't change between painting and placing.
// beatCursor_ carries the grid position from tile to tile. The count goes up only once the image
// is in the list, so drawing doesn't reach an index without its tile.
uint32_t ZvWaveIndicator::renderTile(const unsigned char* bytes, uint32_t x, const ZvData* beats)
{
    ZvObjectPtr<ZvImage> image = paintTile(bytes, x, beats, beatCursor_);
    const uint32_t index = tileCount();
    placeTile(index, std::move(image), x);
    Threads::ZvLockScope hold(lock_.get());
    noteChangedTiles(tileCount_, tileCount_ + 1);
    return tileCount_++;
}

// The changed tiles form one half-open span: [4, 5) followed by [7, 8) becomes [4, 8), which also
// covers the tiles between. An empty span is ignored. The caller holds lock_.
void ZvWaveIndicator::noteChangedTiles(uint32_t first, uint32_t end)
{
    if (first >= end)
        return;
    changedFirst_ = std::min(changedFirst_, first);
    changedEnd_ = std::max(changedEnd_, end);
}

void ZvWaveIndicator::clearWaveform()
{
    // Waits until a running append or completion is through, so none of its tiles lands in the
    // emptied list.
    Threads::ZvLockScope rendering(renderLock_.get());
    Threads::ZvLockScope hold(lock_.get());
    beatCursor_ = 0;
    // Has to come before the count is lowered, since the old count tells how far the cleared area
    // reaches.
    noteChangedTiles(leadInTiles, tileCount_);
    tileCount_ = leadInTiles;
    for (size_t i = leadInTiles; i < tiles_.size(); ++i)
        retiredImages_.push_back(std::move(tiles_[i].image));
    tiles_.resize(leadInTiles);
    consumedBytes_ = 0;
    trackTileBytes_.clear();
    trackTiles_.clear();
    trackBeats_.reset();
}

// data is the whole waveform so far, not a new piece: painting resumes at consumedBytes_. Only
// full tiles are painted; with two and a half tile widths present, two are painted and the half
// waits for a later call.
void ZvWaveIndicator::appendWaveform(const ZvData* data, const ZvData* beats)
{
    if (!data)
        return;
    Threads::ZvLockScope rendering(renderLock_.get());
    uint32_t consumed = consumedBytes();
    const uint32_t maximum = maximumDataBytes();
    while (data->length() >= consumed + tileWidth && consumed < maximum) {
        renderTrackTile(data->bytes() + consumed, consumed + uint32_t(leadInPixels), beats);
        consumed += tileWidth;
        Threads::ZvLockScope hold(lock_.get());
        consumedBytes_ = consumed;
    }
}

// Counts the whole tiles that fit behind the lead-in, less the silent ones and one more for the
// partly filled last tile. If 20 fitted and silentTilesAfterEnd were 2, 17 would remain; a frame
// too narrow gives 0.
uint32_t ZvWaveIndicator::maximumDataBytes() const
{
    // initialFrame_ is set once, before the worker delivers.
    const float tiles = std::floor((initialFrame_.width - leadInPixels) / float(tileWidth));
    const float shown = tiles - float(silentTilesAfterEnd + 1);
    return shown > 0 ? uint32_t(shown) * tileWidth : 0;
}

// Paints the remaining full tiles, then the rest padded with silence, then the silent tiles.
// Unless the room runs out first, consumedBytes_ ends at the data length, which may lie off a tile
// boundary, so clearWaveform must come before another waveform.
void ZvWaveIndicator::completeWaveform(const ZvData* data, const ZvData* beats)
{
    if (!data)
        return;
    Threads::ZvLockScope rendering(renderLock_.get());
    uint32_t consumed = consumedBytes();
    const uint32_t maximum = maximumDataBytes();
    while (data->length() >= consumed + tileWidth) {
        if (consumed >= maximum)
            return;
        renderTrackTile(data->bytes() + consumed, consumed + uint32_t(leadInPixels), beats);
        consumed += tileWidth;
        Threads::ZvLockScope hold(lock_.get());
        consumedBytes_ = consumed;
    }
    unsigned char block[tileWidth] = {};
    // The loop above leaves less than one tile width, so the copy fits in block; the bytes behind
    // it stay zero, which draws as silence.
    if (data->length() > consumed)
        std::memcpy(block, data->bytes() + consumed, data->length() - consumed);
    if (consumed < maximum) {
        renderTrackTile(block, consumed + uint32_t(leadInPixels), nullptr);
        std::memset(block, 0, sizeof(block));
        for (uint32_t k = 1; k <= silentTilesAfterEnd; ++k)
            renderTrackTile(block, consumed + uint32_t(leadInPixels) + k * tileWidth, nullptr);
    }
    Threads::ZvLockScope hold(lock_.get());
    consumedBytes_ = data->length();
}

// ---- Position and range

ZvScrollView* ZvWaveIndicator::enclosingScrollView() const
{
    ZvView* clip = superview();
    ZvView* outer = clip ? clip->superview() : nullptr;
    if (!outer || !outer->isKindOfClass(&ZvScrollView::classRecord))
        return nullptr;
    return static_cast<ZvScrollView*>(outer);
}

float ZvWaveIndicator::scrollViewWidth() const
{
    ZvScrollView* scroller = enclosingScrollView();
    return scroller ? scroller->bounds().width : 0;
}

float ZvWaveIndicator::floatValue() { return value_; }

// While the mouse drags, value_ belongs to mouseDown, so a position arriving from elsewhere
// scrolls the view but doesn't replace it.
void ZvWaveIndicator::setFloatValue(float position)
{
    if (!dragging_)
        value_ = position;
    ZvScrollView* scroller = enclosingScrollView();
    if (!scroller)
        return;
    if (tileCount() <= leadInTiles) {
        scroller->scrollClipViewToPoint({0, 0});
        return;
    }
    // Brings the position under the play line. At 100 frames per pixel, frame 44100 lies 441
    // pixels into the track; the lead-in is added and the play line's distance from the left edge
    // taken off.
    const float x = leadInPixels - playLineShare * (scroller->bounds().width - 5)
        + std::floor(position * inverseScale());
    scroller->scrollClipViewToPoint({x, 0});
}

void ZvWaveIndicator::markNewTilesForDisplay()
{
    ZvRect changed = std::exchange(skippedRect_, ZvZeroRect);
    {
        Threads::ZvLockScope hold(lock_.get());
        if (changedFirst_ < changedEnd_)
            ZvRectUnion(changed, {float(changedFirst_ * tileWidth), 0, float((changedEnd_ - changedFirst_) * tileWidth),
                                  height_});
        changedFirst_ = UINT32_MAX;
        changedEnd_ = 0;
    }
    const ZvRect shown = ZvIntersectionOf(changed, visibleRect());
    if (!ZvRectIsEmpty(shown))
        setNeedsDisplayInRect(shown);
}

// start and length are in pixels. A length over 1 is drawn as a loop, anything else as a single
// cue line. Dropping the image makes drawRect build one for the new range.
void ZvWaveIndicator::setRange(float start, float length)
{
    {
        Threads::ZvLockScope hold(lock_.get());
        rangeImage_.reset();
        rangeLength_ = length;
        rangeStart_ = start + leadInPixels;
    }
    setNeedsDisplay(true);
}

// Includes the lead-in: a range set at 50 reads back as 50 + leadInPixels.
float ZvWaveIndicator::rangeStart() const
{
    Threads::ZvLockScope hold(lock_.get());
    return rangeStart_;
}

float ZvWaveIndicator::rangeLength() const
{
    Threads::ZvLockScope hold(lock_.get());
    return rangeLength_;
}

// ---- State

uint32_t ZvWaveIndicator::tileCount() const
{
    Threads::ZvLockScope hold(lock_.get());
    return tileCount_;
}

uint32_t ZvWaveIndicator::consumedBytes() const
{
    Threads::ZvLockScope hold(lock_.get());
    return consumedBytes_;
}

size_t ZvWaveIndicator::tileListSize() const
{
    Threads::ZvLockScope hold(lock_.get());
    return tiles_.size();
}

// The copy holds its own reference to the image, so it remains usable if the tile is replaced. An
// index past the end gives an empty tile.
ZvWaveIndicator::Tile ZvWaveIndicator::tileAt(uint32_t index) const
{
    Threads::ZvLockScope hold(lock_.get());
    return index < tiles_.size() ? tiles_[index] : Tile{};
}

ZvObjectPtr<ZvImage> ZvWaveIndicator::tileImage(uint32_t index) const { return tileAt(index).image; }

ZvWaveIndicator::BeatList ZvWaveIndicator::beatLines() const
{
    Threads::ZvLockScope hold(lock_.get());
    return beatLines_;
}

ZvWaveIndicator::BeatList ZvWaveIndicator::editLines() const
{
    Threads::ZvLockScope hold(lock_.get());
    return editLines_;
}

void ZvWaveIndicator::dropRetiredImages() { retiredImages_.clear(); }

// ---- Drawing

void ZvWaveIndicator::drawBeatRecord(ZvGraphics* context, const BeatRecord& record, int32_t wholeScale, float shift,
                                     float height)
{
    for (const int32_t position : record) {
        const float x = float(magnitude(position) / wholeScale) + shift;
        context->strokeLine({x, 0}, {x, height});
    }
}

// Needs lock_ held. Copies the tiles under the range into one picture starting on a tile boundary,
// adds their beats and lays the range colour on top. Everything is drawn relative to left.
void ZvWaveIndicator::drawRangeImage()
{
    const uint32_t first = uint32_t(std::max(rangeStart_ + 0.5f, 0.0f)) / tileWidth;
    // The extra tile covers a range that starts inside a tile: half a tile in and one tile long,
    // it reaches into the second.
    const uint32_t last = first + uint32_t((rangeLength_ + 0.5f) / float(tileWidth)) + 1;
    const float left = float(first * tileWidth);
    rangeImage_ = ZvImage::imageWithSize({float((last - first + 1) * tileWidth), height_});
    rangeImage_->lockFocus();
    ZvGraphics* picture = ZvGraphics::currentContext();
    if (picture) {
        picture->setColor(beat_.get());
        picture->setShouldAntialias(false);
        for (uint32_t i = first; i <= last; ++i) {
            const float at = float((i - first) * tileWidth);
            if (i < tileCount_ && i < tiles_.size() && tiles_[i].image)
                picture->drawImage(tiles_[i].image.get(), {at, 0}, nullptr, false);
            if (i >= leadInTiles && i - leadInTiles < beatLines_.size())
                drawBeatRecord(picture, beatLines_[i - leadInTiles], wholeScale(), leadInPixels - left, height_);
        }
        picture->setColor(rangeFill_.get());
        picture->fillRect({rangeStart_ - left, 0, rangeLength_, height_});
    }
    rangeImage_->unlockFocus();
}

void ZvWaveIndicator::drawMarker(ZvGraphics* context, const ZvRect& rect)
{
    context->setColor(cue_.get());
    if (rangeLength_ > 1) {
        if (rangeImage_) {
            const ZvSize size = rangeImage_->size();
            if (!ZvRectIsEmpty(ZvIntersectionOf({rangeStart_, 0, size.width, size.height}, rect))) {
                // The same rounding as in drawRangeImage, so the copied tiles land exactly on the
                // originals.
                const float left = float(uint32_t(std::max(rangeStart_ + 0.5f, 0.0f)) / tileWidth * tileWidth);
                context->drawImage(rangeImage_.get(), {left, 0}, nullptr, true);
            }
        }
        const float end = std::floor(rangeStart_ + rangeLength_ + 0.5f);
        context->strokeLine({rangeStart_, 0}, {rangeStart_, height_});
        context->strokeLine({end, 0}, {end, height_});
        context->strokeRect({rangeStart_ - markerSquare, 0, markerSquare, markerSquare});
        context->strokeRect({rangeStart_ + rangeLength_ - 1, height_ - markerSquare, markerSquare, markerSquare});
    } else {
        context->strokeLine({rangeStart_, 0}, {rangeStart_, height_});
        context->strokeRect({rangeStart_ - markerSquare, 0, markerSquare, markerSquare});
        context->strokeRect({rangeStart_ - 1, height_ - markerSquare, markerSquare, markerSquare});
    }
}

void ZvWaveIndicator::drawRect(const ZvRect& rect)
{
    ZvGraphics* context = ZvGraphics::currentContext();
    if (!context)
        return;
    const uint32_t first = uint32_t(std::max(rect.x, 0.0f) + 0.5f) / tileWidth;
    const uint32_t last = uint32_t(std::max(rect.x + rect.width, 0.0f) + 0.5f) / tileWidth;
    // Done before lock_ is taken, because placeTile takes it and renderLock_ must come first.
    repaintStaleTiles(first, last);
    if (rangeStart_ != -1.0f && rangeLength_ > 1 && !rangeImage_) {
        // The range picture copies tiles that may lie outside the dirty area, so these are
        // refreshed first. The span has to match the one in drawRangeImage.
        const uint32_t rangeFirst = uint32_t(std::max(rangeStart_ + 0.5f, 0.0f)) / tileWidth;
        repaintStaleTiles(rangeFirst, rangeFirst + uint32_t((rangeLength_ + 0.5f) / float(tileWidth)) + 1);
    }
    // The worker only swaps tiles under the lock; a busy lock skips this drawing, and the next
    // position update marks the area again.
    if (!lock_->tryLock()) {
        ZvRectUnion(skippedRect_, rect);
        return;
    }
    dropRetiredImages();
    if (rangeStart_ != -1.0f && rangeLength_ > 1 && !rangeImage_)
        drawRangeImage();

    const bool antialias = context->shouldAntialias();
    context->setShouldAntialias(false);
    const int32_t whole = wholeScale();
    const bool showEdits = beatGridShown_ || beatGridEditing_ || gridModified_;
    for (uint32_t i = first; i <= last; ++i) {
        const float left = float(i * tileWidth);
        if (i < tileCount_ && i < tiles_.size()) {
            if (tiles_[i].image)
                context->drawImage(tiles_[i].image.get(), {left, 0}, nullptr, true);
        } else {
            // Only this tile's strip: a whole-rect fill would wipe the tiles just drawn.
            context->setColor(background_.get());
            context->fillRect(ZvIntersectionOf({left, rect.y, float(tileWidth), rect.height}, rect));
        }
    }
    // A rangeStart_ of -1 stands for no range at all.
    if (rangeStart_ != -1.0f)
        drawMarker(context, rect);
    // The edited grid goes over the loop's picture, which covers whole tiles.
    for (uint32_t i = std::max(first, leadInTiles); showEdits && i <= last; ++i) {
        if (i - leadInTiles >= editLines_.size())
            break;
        context->setColor(editedBeat_.get());
        drawBeatRecord(context, editLines_[i - leadInTiles], whole, leadInPixels, rect.height);
    }
    lock_->unlock();

    // The play line sits at a fixed share of the visible width, wherever the dirty area lies.
    const float lineX = visibleRect().x + std::floor((superview() ? superview()->frame().width : 0) * playLineFraction_);
    context->setColor(playLine_.get());
    context->strokeLine({lineX, height_}, {lineX, 0});
    context->setShouldAntialias(antialias);
}

// ---- Scrubbing

void ZvWaveIndicator::mouseDown(ZvEvent* event)
{
    if (!event || event->type() != ZvLeftMouseDown)
        return;
    // Actions and the nested event loop could give up the last reference to this view; this one
    // keeps it alive until the end.
    ZvObjectPtr<ZvView> hold(this);
    dragging_ = 1;
    const float pressX = event->locationInWindow().x;
    const float startX = pressX + 1.0f;
    // Noted once at the press, since the actions below may scroll the view during the drag.
    const float startOffset = visibleRect().x;
    const ZvPoint local = convertPointFromView(event->locationInWindow(), nullptr);
    const float framesPerPixel = scale();
    // A press 200 pixels behind the lead-in at 100 frames per pixel gives 20000; one inside the
    // lead-in gives 0.
    clickPosition_ = std::max((local.x - leadInPixels) * framesPerPixel, 0.0f);
    const bool control = Platform::isModifierKeyDown(Platform::ModifierKey::Control);
    altAtMouseDown_ = Platform::isModifierKeyDown(Platform::ModifierKey::Alt) && !control ? 1 : 0;
    shiftAtMouseDown_ = Platform::isModifierKeyDown(Platform::ModifierKey::Shift) && !control ? 1 : 0;
    // Sent at press and release alike; dragging_ is 1 now and 0 the second time.
    sendAction(int32_t(mouseDownAction_), target_);

    const float playLineOffset = (scrollViewWidth() - 5) * playLineShare;
    bool sawLeftUp = false;
    ZvObjectPtr<ZvEvent> current = ZvTakeQueuedDragEvents(window(), sawLeftUp);
    if (sawLeftUp)
        dragging_ = 0;
    for (;;) {
        if (!current) {
            // Fetched again for every wait, as an action may have taken the view out of its
            // window; holding it keeps the window alive during the wait.
            ZvObjectPtr<ZvWindow> owner(window());
            if (!owner || !dragging_)
                break;
            current = owner->nextEventMatchingMask(ZvLeftDragEventMask, false);
            if (!current)
                break;   // the window went away or the program quits
            if (current->type() == ZvLeftMouseUp)
                dragging_ = 0;
        }
        if (dragging_) {
            const float x = current->locationInWindow().x;
            if (beatGridShown_) {
                // The grid follows the hand: the frames the mouse moved since this press, later
                // when positive, wherever the view stands and whatever drags came before.
                value_ = (x - pressX) * framesPerPixel;
            } else {
                // Dragging left moves on in the track: with an offset of 500, x 50 pixels left of
                // startX gives 550. The value is the frame then under the play line, the reverse
                // of the formula in setFloatValue.
                const float shift = std::max(startOffset - (x - startX), 0.0f);
                const float pixel = std::max(playLineOffset + shift - leadInPixels, 0.0f);
                value_ = pixel * framesPerPixel;
            }
            sendAction(int32_t(action_), target_);
        }
        if (!dragging_)
            break;
        current.reset();
    }
    if (beatGridShown_)
        commitBeatDrag();
    // Still needed when the loop ended without a release, for instance because no event came back.
    dragging_ = 0;
    sendAction(int32_t(mouseDownAction_), target_);
}

} // namespace Zelvora::Gui
