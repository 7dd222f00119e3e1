// ZvFakeTrack: a library track that only knows its path, for plug-in tests that hand tracks
// around (loading, comparing); every other field is empty. Tests that need more (an auto cue,
// cues) derive from it.
#pragma once

#include "foundation/ZvString.h"
#include "library/ZvCues.h"
#include "library/ZvTrack.h"

#include <string>

namespace Zelvora::PluginTestKit {

class ZvFakeTrack : public Recordcase::ZvTrack
{
public:
    explicit ZvFakeTrack(const std::string& path = {}) : path_(path) {}
    static ZvObjectPtr<ZvFakeTrack> withPath(const std::string& path)
    {
        return ZvObjectPtr<ZvFakeTrack>::adopt(new ZvFakeTrack(path));
    }

    ZvObjectPtr<ZvString> path() override { return ZvString::stringWithUTF8String(path_.c_str()); }
    bool isValid() override { return true; }
    ZvObjectPtr<ZvNumber> key() override { return {}; }
    ZvObjectPtr<ZvString> title() override { return {}; }
    ZvObjectPtr<ZvString> artist() override { return {}; }
    ZvObjectPtr<ZvData> beatGrid() override { return {}; }
    ZvObjectPtr<ZvNumber> bpm() override { return {}; }
    ZvObjectPtr<ZvString> playLength() override { return {}; }
    ZvObjectPtr<ZvNumber> lengthInFrames() override { return {}; }
    ZvObjectPtr<ZvNumber> sampleRate() override { return {}; }
    ZvObjectPtr<ZvNumber> bitRate() override { return {}; }
    ZvObjectPtr<ZvString> kind() override { return {}; }
    ZvObjectPtr<ZvNumber> channels() override { return {}; }
    ZvObjectPtr<ZvString> album() override { return {}; }
    ZvObjectPtr<ZvString> mood() override { return {}; }
    ZvObjectPtr<ZvString> grouping() override { return {}; }
    ZvObjectPtr<ZvString> comment() override { return {}; }
    ZvObjectPtr<ZvString> version() override { return {}; }
    ZvObjectPtr<ZvNumber> year() override { return {}; }
    ZvObjectPtr<ZvString> fileOwner() override { return {}; }
    ZvObjectPtr<ZvString> copyright() override { return {}; }
    ZvObjectPtr<ZvString> publisher() override { return {}; }
    ZvObjectPtr<ZvNumber> rating() override { return {}; }
    ZvObjectPtr<ZvNumber> autoCue() override { return {}; }
    ZvObjectPtr<ZvNumber> trackNumber() override { return {}; }
    ZvObjectPtr<ZvNumber> trackTotal() override { return {}; }
    ZvObjectPtr<ZvString> isrc() override { return {}; }
    ZvObjectPtr<ZvNumber> flags() override { return {}; }
    ZvObjectPtr<ZvNumber> playCount() override { return {}; }
    void markPlayed(bool, double, float) override {}
    void setBeatGrid(const ZvData*) override {}
    ZvObjectPtr<ZvNumber> replayGain() override { return {}; }
    ZvObjectPtr<ZvString> genre() override { return {}; }
    ZvObjectPtr<ZvString> lastPlayedPlusMinutes(int32_t) override { return {}; }
    bool updateColumns(const ZvString*, bool) override { return false; }
    bool executeSql(const ZvString*) override { return false; }
    void reload() override {}
    ZvObjectPtr<Recordcase::ZvCues> cues() override { return {}; }

private:
    std::string path_;
};

} // namespace Zelvora::PluginTestKit
