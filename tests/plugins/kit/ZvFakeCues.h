// ZvFakeCues: a track's cue list that only knows its start positions (cue 0 the auto cue), for
// plug-in tests of hot-cue LEDs; every other field is empty and changes are ignored.
#pragma once

#include "foundation/ZvNumber.h"
#include "library/ZvCues.h"

#include <utility>
#include <vector>

namespace Zelvora::PluginTestKit {

// Every answer comes from one vector of starts that is fixed at construction, so a cue list reads
// the same throughout a test. Reads by index are bounded by the vector's size, and the mutating
// calls either do nothing or answer false.
class ZvFakeCues final : public Recordcase::ZvCues
{
public:
    explicit ZvFakeCues(std::vector<int32_t> starts) : starts_(std::move(starts)) {}
    static ZvObjectPtr<Recordcase::ZvCues> withStarts(std::vector<int32_t> starts)
    {
        return ZvObjectPtr<Recordcase::ZvCues>::adopt(new ZvFakeCues(std::move(starts)));
    }

    int32_t count() override { return int32_t(starts_.size()); }
    ZvObjectPtr<ZvNumber> startAt(int32_t index) override
    {
        // The range is checked before the cast, since -1 as size_t would be a huge index. With
        // starts {0, 500}, index 1 gives the number 500, while -1 and 2 give an empty pointer. A
        // start of 0 still gives a number, so it stays distinct from no cue.
        return index >= 0 && index < count() ? ZvNumber::numberWithInt(starts_[size_t(index)]) : ZvObjectPtr<ZvNumber>();
    }
    // Setters change nothing, so the stored start and the current one cannot differ.
    ZvObjectPtr<ZvNumber> storedStartAt(int32_t index) override { return startAt(index); }
    ZvObjectPtr<ZvNumber> storedKeyAt(int32_t) override { return {}; }
    ZvObjectPtr<ZvNumber> trackKey() override { return {}; }
    ZvObjectPtr<ZvString> nameAt(int32_t) override { return {}; }
    bool moveCue(int32_t, int32_t) override { return false; }
    ZvObjectPtr<ZvNumber> lengthAt(int32_t) override { return {}; }
    ZvObjectPtr<ZvNumber> typeAt(int32_t) override { return {}; }
    void setName(const ZvString*, int32_t) override {}
    void setStart(const ZvNumber*, int32_t) override {}
    void setLength(const ZvNumber*, int32_t) override {}
    void setType(const ZvNumber*, int32_t) override {}
    void placeAtLoad(const ZvNumber*, const ZvNumber*, int32_t) override {}
    bool followsAutoCue(int32_t) override { return false; }
    void addCue(int32_t, const ZvString*, int32_t, int32_t) override {}
    bool removeCue(int32_t) override { return false; }
    void select(int32_t) override {}
    // -1 lies outside the range startAt() accepts, so passing it on gives an empty pointer.
    int32_t selectedIndex() override { return -1; }
    ZvObjectPtr<ZvArray> names() override { return {}; }
    void save() override {}

private:
    std::vector<int32_t> starts_;
};

} // namespace Zelvora::PluginTestKit
