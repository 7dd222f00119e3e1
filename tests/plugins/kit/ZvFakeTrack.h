// ZvFakeTrack: a library track that only knows its path, for plug-in tests that hand tracks
// around (loading, comparing); every other field is empty. Tests that need more (an auto cue,
// cues) derive from it.
#pragma once

#include "foundation/ZvString.h"
#include "tests/plugins/kit/ZvEmptyTrackFields.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <string>

namespace Zelvora::PluginTestKit {

class ZvFakeTrack : public ZvEmptyTrackFields<Recordcase::ZvTrack>
{
public:
    explicit ZvFakeTrack(const std::string& path = {}) : path_(path) {}
    static ZvObjectPtr<ZvFakeTrack> withPath(const std::string& path)
    {
        return ZvObjectPtr<ZvFakeTrack>::adopt(new ZvFakeTrack(path));
    }

    ZvObjectPtr<ZvString> path() override { return ZvString::stringWithUTF8String(path_.c_str()); }
    bool isValid() override { return true; }
    ZvObjectPtr<ZvData> beatGrid() override { return {}; }
    ZvObjectPtr<ZvNumber> flags() override { return {}; }
    void markPlayed(bool, double, float) override {}
    void setBeatGrid(const ZvData*) override {}
    ZvObjectPtr<ZvString> lastPlayedPlusMinutes(int32_t) override { return {}; }
    bool updateColumns(const ZvString*, bool) override { return false; }
    bool executeSql(const ZvString*) override { return false; }
    void reload() override {}
    ZvObjectPtr<Recordcase::ZvCues> cues() override { return {}; }

private:
    std::string path_;
};

} // namespace Zelvora::PluginTestKit
