// The beat-grid editor of the zoomed waveform: the deck hands over the grid of the loaded track,
// the user drags it (whole, after or before the pressed point), moves single beats by tapping
// near them or taps a new grid that is then extended over the track; edits can be undone or
// reset. Main thread; the grids are written under the control's lock so drawing sees each edit
// whole.
#include "gui/ZvWaveIndicator.h"

#include "foundation/ZvLockScope.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Zelvora::Gui {

namespace {
int64_t magnitude(int32_t value) { return std::llabs(int64_t(value)); }

ZvObjectPtr<ZvMutableData> copyOf(const ZvData* grid) { return ZvMutableData::dataWithData(grid); }

int32_t held(int64_t value, int32_t limit)
{
    const int64_t bound = std::llabs(int64_t(limit));
    return int32_t(std::clamp(value, -bound, bound));
}
} // namespace

int32_t ZvWaveIndicator::gridWord(const ZvData* grid, int32_t index)
{
    assert(grid && index >= 0 && uint32_t(index) < grid->length() / 4);
    int32_t word;
    std::memcpy(&word, grid->bytes() + size_t(index) * 4, sizeof(word));
    return word;
}

void ZvWaveIndicator::setGridWord(ZvMutableData* grid, int32_t index, int32_t value)
{
    assert(grid && index >= 0 && uint32_t(index) < grid->length() / 4);
    std::memcpy(grid->mutableBytes() + size_t(index) * 4, &value, sizeof(value));
}

int32_t ZvWaveIndicator::beatCount() const { return workingGrid_ ? int32_t(workingGrid_->length() / 4) : 0; }

int32_t ZvWaveIndicator::editableBeatCount() const
{
    const int32_t count = beatCount();
    const bool closed = count > 0 && loadedGrid_ && int32_t(loadedGrid_->length() / 4) == count &&
        gridWord(loadedGrid_.get(), count - 1) == positionOffset;
    return closed ? count - 1 : count;
}

void ZvWaveIndicator::buildBeatLines(const ZvData* grid, int32_t trackLength, BeatList& list) const
{
    if (!grid)
        return;
    list.assign(1, {});
    auto count = int32_t(grid->length() / 4);
    // The stored grid's closing 0 arrives as the track's first frame after the last line; in tap
    // mode the slots not yet tapped hold 0.
    if (count > 1 && gridWord(grid, count - 1) == positionOffset &&
        (gridWord(grid, count - 2) == 0 || magnitude(gridWord(grid, count - 2)) > positionOffset))
        --count;
    while (count > 0 && gridWord(grid, count - 1) == 0)
        --count;
    const int64_t whole = wholeScale();
    // Positions count from the lead-in's start: the track's last frame lies at its length plus
    // the offset.
    const int64_t limit = int64_t(trackLength) + positionOffset + tileWidth;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t word = gridWord(grid, j);
        const int64_t at = magnitude(word);
        if (at > limit)
            continue;
        const auto tile = size_t(at / whole / tileWidth);
        if (tile >= list.size())
            list.resize(tile + 1);
        list[tile].push_back(word);
    }
}

void ZvWaveIndicator::rebuildEditLines()
{
    Threads::ZvLockScope hold(lock_.get());
    buildBeatLines(workingGrid_.get(), trackLength_, editLines_);
}

void ZvWaveIndicator::setBeatGrid(const ZvData* grid, int32_t trackLength, double beatLength)
{
    const double spacing = beatLength > 0.0 ? std::min(beatLength, double(INT32_MAX)) : 0.0;
    ZvObjectPtr<ZvMutableData> source = grid ? copyOf(grid) : ZvMutableData::dataWithLength(0);
    const auto count = int32_t(source->length() / 4);
    // One offset per beat at least, whatever the lengths say (a beat length of 0 included).
    const auto whole = int32_t(spacing);
    int64_t entries = whole > 0 ? int64_t(trackLength) / whole + 100 : 0;
    entries = std::max<int64_t>(entries, count);
    Threads::ZvLockScope hold(lock_.get());
    gridModified_ = 0;
    // Taps belong to the grid they were made over: a new grid ends their recording.
    tapMode_ = 0;
    tapCount_ = 0;
    trackLength_ = trackLength;
    beatLength_ = whole;
    beatSpacing_ = spacing;
    dragBase_ = source;
    beatOffsets_ = ZvMutableData::dataWithLength(uint32_t(entries * 4));
    workingGrid_ = copyOf(source.get());
    loadedGrid_ = copyOf(source.get());
    undoGrid_ = copyOf(source.get());
    buildBeatLines(source.get(), trackLength_, beatLines_);
    buildBeatLines(workingGrid_.get(), trackLength_, editLines_);
}

ZvObjectPtr<ZvData> ZvWaveIndicator::beatGridData() const
{
    ZvObjectPtr<ZvMutableData> frames = ZvMutableData::dataWithData(workingGrid_ ? workingGrid_.get() : ZvData::data().get());
    for (int32_t i = 0; i < int32_t(frames->length() / 4); ++i)
        setGridWord(frames.get(), i, gridWord(frames.get(), i) - positionOffset);
    return frames;
}

std::vector<int32_t> ZvWaveIndicator::workingPositions() const
{
    std::vector<int32_t> positions;
    for (int32_t i = 0; i < beatCount(); ++i)
        positions.push_back(gridWord(workingGrid_.get(), i));
    return positions;
}

std::vector<int32_t> ZvWaveIndicator::beatOffsetValues() const
{
    std::vector<int32_t> offsets;
    for (int32_t i = 0; beatOffsets_ && i < int32_t(beatOffsets_->length() / 4); ++i)
        offsets.push_back(gridWord(beatOffsets_.get(), i));
    return offsets;
}

void ZvWaveIndicator::setShowsBeatGrid(bool flag)
{
    beatGridShown_ = flag ? 1 : 0;
    setNeedsDisplay(true);
}

void ZvWaveIndicator::saveUndoBeatGrid()
{
    if (workingGrid_)
        undoGrid_ = copyOf(workingGrid_.get());
}

void ZvWaveIndicator::undoBeatGrid()
{
    if (!undoGrid_)
        return;
    {
        Threads::ZvLockScope hold(lock_.get());
        workingGrid_ = copyOf(undoGrid_.get());
        for (int32_t i = 0; i < beatCount(); ++i) {
            setGridWord(dragBase_.get(), i, gridWord(workingGrid_.get(), i));
            setGridWord(beatOffsets_.get(), i, 0);
        }
    }
    rebuildEditLines();
    setNeedsDisplay(true);
}

void ZvWaveIndicator::resetBeatGrid()
{
    if (!loadedGrid_)
        return;
    {
        Threads::ZvLockScope hold(lock_.get());
        gridModified_ = 0;
        undoGrid_ = copyOf(loadedGrid_.get());
        for (int32_t i = 0; i < beatCount(); ++i) {
            const int32_t loaded = gridWord(loadedGrid_.get(), i);
            setGridWord(dragBase_.get(), i, loaded);
            setGridWord(workingGrid_.get(), i, loaded);
            setGridWord(beatOffsets_.get(), i, 0);
        }
    }
    rebuildEditLines();
    setNeedsDisplay(true);
}

template <class Place, class Apply>
void ZvWaveIndicator::forEachDraggedBeat(int32_t offset, Place place, Apply apply)
{
    for (int32_t i = 0; i < editableBeatCount(); ++i) {
        const int32_t current = gridWord(beatOffsets_.get(), i);
        const int32_t change = held(int64_t(current) + offset, dragLimit_);
        const int64_t at = place(i, current, change);
        if (altAtMouseDown_ && clickPosition_ > float(at))
            continue;   // Alt: only beats at or after the press move
        if (shiftAtMouseDown_ && clickPosition_ < float(at))
            break;      // Shift: only beats up to the press move
        apply(i, change);
    }
}

void ZvWaveIndicator::dragBeats(int32_t offset)
{
    if (beatGridEditing_ || beatLength_ <= 0 || !workingGrid_)
        return;
    {
        Threads::ZvLockScope hold(lock_.get());
        dragOffset_ = offset;
        forEachDraggedBeat(
            offset, [this](int32_t i, int32_t current, int32_t) { return magnitude(gridWord(dragBase_.get(), i)) + current; },
            [this](int32_t i, int32_t change) {
                // A line may go into the lead-in, before the track's first frame, where it was
                // dragged: the deck tells such a line from one on that frame.
                const int64_t moved = magnitude(gridWord(dragBase_.get(), i)) + change;
                setGridWord(workingGrid_.get(), i, int32_t(std::max<int64_t>(moved, 0)));
            });
        gridModified_ = 1;
    }
    rebuildEditLines();
    setNeedsDisplay(true);
}

void ZvWaveIndicator::commitBeatDrag()
{
    if (!workingGrid_)
        return;
    Threads::ZvLockScope hold(lock_.get());
    forEachDraggedBeat(
        dragOffset_, [this](int32_t i, int32_t, int32_t change) { return magnitude(gridWord(workingGrid_.get(), i)) + change; },
        [this](int32_t i, int32_t change) { setGridWord(beatOffsets_.get(), i, change); });
    dragOffset_ = 0;
}

void ZvWaveIndicator::tapBeat(int32_t position)
{
    if (!beatGridEditing_ || beatLength_ <= 0 || !workingGrid_)
        return;
    const int32_t count = editableBeatCount();
    if (!tapMode_) {
        // The loaded beat nearest the tap within 1.25 beats moves to it.
        int64_t threshold = int64_t(double(beatLength_) * 1.25);
        int32_t nearest = -1;
        for (int32_t i = 0; i < count; ++i) {
            const int64_t distance = std::llabs(magnitude(gridWord(loadedGrid_.get(), i)) - position);
            if (nearest >= 0 && distance > 5 * int64_t(beatLength_))
                break;
            if (distance < threshold) {
                nearest = i;
                threshold = distance;
            }
        }
        if (nearest < 0)
            return;
        Threads::ZvLockScope hold(lock_.get());
        setGridWord(beatOffsets_.get(), nearest, 0);
        setGridWord(workingGrid_.get(), nearest, position);
        setGridWord(dragBase_.get(), nearest, position);
        gridModified_ = 1;
        buildBeatLines(workingGrid_.get(), trackLength_, editLines_);
        return;
    }

    if (tapCount_ >= count)
        return;
    if (tapCount_ > 0 && gridWord(workingGrid_.get(), tapCount_ - 1) > position) {
        // A tap before the last ones takes their place.
        const int32_t old = tapCount_;
        int32_t kept = 0;
        for (int32_t slot = tapCount_ - 1; slot >= 1; --slot) {
            if (gridWord(workingGrid_.get(), slot) < position) {
                kept = slot + 1;
                break;
            }
        }
        tapCount_ = kept;
        Threads::ZvLockScope hold(lock_.get());
        for (int32_t i = kept; i < old; ++i)
            setGridWord(workingGrid_.get(), i, 0);
        gridModified_ = 1;
    }
    {
        Threads::ZvLockScope hold(lock_.get());
        if (tapCount_ <= 1 || int64_t(position) >= int64_t(gridWord(dragBase_.get(), tapCount_ - 1)) + beatLength_ / 2) {
            setGridWord(dragBase_.get(), tapCount_, position);
            setGridWord(workingGrid_.get(), tapCount_, position);
            ++tapCount_;
        }
        gridModified_ = 1;
    }
    rebuildEditLines();
}

void ZvWaveIndicator::setTapMode(bool flag)
{
    if (beatLength_ <= 0 || !workingGrid_)
        return;
    const int32_t count = editableBeatCount();
    if (flag) {
        {
            Threads::ZvLockScope hold(lock_.get());
            tapCount_ = 0;
            for (int32_t i = 0; i < count; ++i)
                setGridWord(workingGrid_.get(), i, 0);
            std::memset(beatOffsets_->mutableBytes(), 0, beatOffsets_->length());
        }
        rebuildEditLines();
        setNeedsDisplay(true);
        tapMode_ = 1;
        return;
    }
    if (count == 0 || gridWord(workingGrid_.get(), 0) == 0) {
        resetBeatGrid();
        tapMode_ = 0;
        return;
    }
    // The taps, extended back to the first loaded beat and forward over the whole grid, with
    // missed beats filled in. A tapped line before the track's first frame stays where it was
    // tapped, in the lead-in, as a dragged one does: the deck tells it from one on that frame.
    // Lines are counted from the nearest tap at the beat length with its fraction, each rounded
    // to its frame: whole-frame steps would lose the fraction at every line and drift off the
    // kicks, by tens of milliseconds over a long track.
    const double spacing = beatSpacing_;
    const auto span = [spacing](int64_t k) { return std::llround(double(k) * spacing); };
    const int64_t lowest = int64_t(gridWord(loadedGrid_.get(), 0)) - beatLength_ / 2;
    std::vector<int64_t> grid;
    const int64_t tap = gridWord(workingGrid_.get(), 0);
    if (tap <= lowest) {
        grid.push_back(tap);
    } else {
        // tap, a beat before it, ... while above half a beat before the first loaded beat,
        // earliest first; only the first `count` of them can be kept.
        auto last = int64_t(std::ceil(double(tap - lowest) / spacing)) - 1;
        while (tap - span(last + 1) > lowest)
            ++last;
        while (last > 0 && tap - span(last) <= lowest)
            --last;
        for (int64_t k = last; k >= 0 && int32_t(grid.size()) < count; --k)
            grid.push_back(tap - span(k));
    }
    int64_t anchor = grid.back();
    int64_t filled = 0;
    const auto extend = [&] { grid.push_back(anchor + span(++filled)); };
    for (int32_t i = 1; i < count && int32_t(grid.size()) < count;) {
        const int64_t next = gridWord(workingGrid_.get(), i);
        if (next <= 0)
            break;
        if (double(next) > double(grid.back()) + 1.5 * spacing) {
            extend();
        } else {
            grid.push_back(next);
            anchor = next;
            filled = 0;
            ++i;
        }
    }
    while (int32_t(grid.size()) < count)
        extend();
    {
        Threads::ZvLockScope hold(lock_.get());
        for (int32_t i = 0; i < count; ++i) {
            const auto position = int32_t(std::clamp<int64_t>(grid[size_t(i)], 0, INT32_MAX));
            setGridWord(dragBase_.get(), i, position);
            setGridWord(workingGrid_.get(), i, position);
            setGridWord(beatOffsets_.get(), i, 0);
        }
    }
    rebuildEditLines();
    setNeedsDisplay(true);
    tapMode_ = 0;
}

} // namespace Zelvora::Gui
