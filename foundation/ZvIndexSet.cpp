#include "foundation/ZvIndexSet.h"

#include "foundation/ZvFatal.h"

#include <algorithm>
#include <new>

namespace Zelvora {

// ---- ZvIndexSet

ZvIndexSet* ZvIndexSet::alloc()
{
    return ZvNew("ZvIndexSet::alloc", [] { return new ZvIndexSet; });
}

uint32_t ZvIndexSet::count() const noexcept
{
    // Every range ends at or below 0x7FFFFFFF, so the sum fits.
    uint32_t total = 0;
    for (const ZvRange& range : ranges_)
        total += range.length;
    return total;
}

uint32_t ZvIndexSet::firstIndex() const noexcept { return ranges_.empty() ? ZvNotFound : ranges_.front().location; }

uint32_t ZvIndexSet::positionOf(uint32_t index) const noexcept
{
    // The ranges are disjoint and sorted, so their ends ascend too: a halving search finds the
    // first range that ends after the index.
    auto at = std::partition_point(ranges_.begin(), ranges_.end(),
                                   [index](const ZvRange& range) { return range.end() <= index; });
    return uint32_t(at - ranges_.begin());
}

uint32_t ZvIndexSet::indexGreaterThanIndex(uint32_t index) const noexcept
{
    if (ranges_.empty() || index >= ZvNotFound)
        return ZvNotFound;
    const uint32_t wanted = index + 1;
    const uint32_t at = positionOf(wanted);
    if (at == ranges_.size())
        return ZvNotFound;
    const ZvRange& range = ranges_[at];
    return range.location <= wanted ? wanted : range.location;
}

bool ZvIndexSet::isEqualToIndexSet(const ZvIndexSet* other) const noexcept
{
    return other && other->ranges_ == ranges_;
}

ZvObjectPtr<ZvObject> ZvIndexSet::selfPointer()
{
    ZvIndexSet* snapshot = alloc();
    ZvOrDie("ZvIndexSet::selfPointer", [&] { snapshot->ranges_ = ranges_; });
    return ZvObjectPtr<ZvObject>::adopt(snapshot);
}

const CLASSINFO* ZvIndexSet::classInfo() const { return &classRecord; }

bool ZvIndexSet::isEqual(const ZvObject* other) const
{
    if (!other || !other->isKindOfClass(&ZvIndexSet::classRecord))
        return false;
    return isEqualToIndexSet(static_cast<const ZvIndexSet*>(other));
}

ZvIndexSet::~ZvIndexSet() = default;

// ---- ZvMutableIndexSet

ZvMutableIndexSet* ZvMutableIndexSet::alloc()
{
    return ZvNew("ZvMutableIndexSet::alloc", [] { return new ZvMutableIndexSet; });
}

ZvObjectPtr<ZvMutableIndexSet> ZvMutableIndexSet::indexSet() { return ZvObjectPtr<ZvMutableIndexSet>::adopt(alloc()); }

void ZvMutableIndexSet::addIndex(uint32_t index) { addIndexesInRange({index, 1}); }

void ZvMutableIndexSet::addIndexesInRange(ZvRange range)
{
    if (range.length == 0 || range.end() > ZvNotFound)
        return;

    // A range that holds (or ends right before) the location takes the new one after it.
    size_t at = positionOf(range.location);
    if (at < ranges_.size() && ranges_[at].location <= range.location)
        ++at;

    uint32_t location = range.location;
    uint64_t end = range.end();

    // Swallow the ranges before that overlap or touch the new one...
    size_t first = at;
    while (first > 0 && ranges_[first - 1].end() >= location) {
        --first;
        location = std::min(location, ranges_[first].location);
        end = std::max(end, ranges_[first].end());
    }
    // ...and those after it.
    size_t last = at;
    while (last < ranges_.size() && ranges_[last].location <= end) {
        end = std::max(end, ranges_[last].end());
        ++last;
    }

    const ZvRange merged{location, uint32_t(end - location)};
    ZvOrDie("ZvMutableIndexSet::addIndexesInRange", [&] {
        ranges_.erase(ranges_.begin() + first, ranges_.begin() + last);
        ranges_.insert(ranges_.begin() + first, merged);
    });
}

const CLASSINFO* ZvMutableIndexSet::classInfo() const { return &classRecord; }

ZvMutableIndexSet::~ZvMutableIndexSet() = default;

} // namespace Zelvora
