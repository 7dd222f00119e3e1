// The engine functions of InputLib: properties, scheduled parameters (with the motor-platter
// side effects of the deck parameters) and listen events.
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvGraphElements.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "contract/ZvReadablePlaylist.h"
#include "contract/ZvReadableTrack.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/userinput/ZvInputHardwareUser.h"
#include "plugins/userinput/ZvInputLib.h"
#include "plugins/userinput/ZvLuaObjects.h"
#include "plugins/userinput/ZvUserText.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cmath>
#include <string>

namespace Zelvora::UserInput {

using namespace AudioUnit;

namespace {

// Marks a call into the host's controllers for the instance's bounded waits.
class ZvHostCallScope
{
public:
    // Entry can be refused. The caller must then skip its host call, so each use tests entered()
    // before going on.
    explicit ZvHostCallScope(ZvInputHardwareUser& instance) : instance_(instance), entered_(instance.enterHostCall()) {}
    ~ZvHostCallScope()
    {
        // Only a granted entry is given back; leaving after a refusal would unbalance the
        // instance's count of calls.
        if (entered_) instance_.leaveHostCall();
    }
    // A copy would leave the same host call a second time when it is destroyed.
    ZvHostCallScope(const ZvHostCallScope&) = delete;
    ZvHostCallScope& operator=(const ZvHostCallScope&) = delete;
    bool entered() const { return entered_; }

private:
    ZvInputHardwareUser& instance_;
    const bool entered_;
};

// Ids below this are decks: they index platterDecks_ and get the special handling in
// getScheduledParameter and scheduleParameter.
constexpr int32_t kDecks = 3;
// Silent frames before every track's first sample.
constexpr double kTrackLeadIn = 8192.0;

// First data bytes of the control change messages that scheduleParameter sends to the controller;
// the second byte carries the direction or speed.
constexpr int32_t kMotorDirection = 103;
constexpr int32_t kMotorFastSpeed = 104;
constexpr int32_t kMotorSlowSpeed = 105;

// Decides only how getProperty presents a result: a track held by one of these properties becomes
// a full Lua table, while other values go through pushObjectValue.
bool isTrackProperty(uint32_t id)
{
    return id == PlayerProperty_Track || id == LibraryProperty_SelectedTrack || id == LibraryProperty_SelectedWaitlistTrack ||
           id == LibraryProperty_SelectedTrackFromWaitlistOrTrackList || id == LibraryProperty_CasePlayerTrack;
}

void setString(lua_State* state, const char* key, const ZvObjectPtr<ZvString>& value)
{
    const std::string text = utf8Of(value.get());
    lua_pushlstring(state, text.data(), text.size());
    // Expects the table on top of the stack. The pushed text moves it to -2, and setting the field
    // pops the text, so the table is on top again for the next field.
    lua_setfield(state, -2, key);
}

void setInteger(lua_State* state, const char* key, const ZvObjectPtr<ZvNumber>& value)
{
    // A missing number is written as 0, so a script cannot tell an unset year or rating from a
    // real zero.
    lua_pushinteger(state, value ? value->intValue() : 0);
    lua_setfield(state, -2, key);
}

void setNumber(lua_State* state, const char* key, const ZvObjectPtr<ZvNumber>& value)
{
    lua_pushnumber(state, value ? value->doubleValue() : 0.0);
    lua_setfield(state, -2, key);
}

// Reads in scope 0 and drops the frame offset. A missing unit or a failed read also gives 0.0, so
// a test against 1.0 fails for an unknown parameter, but a test against 0.0 passes.
double scheduledValue(ZvAudioUnit* unit, uint32_t id, uint32_t element = 0)
{
    float value = 0.0f;
    uint32_t offset = 0;
    if (!unit || !unit->getScheduledParameter(id, 0, element, &value, &offset)) return 0.0;
    return value;
}

// Tracks, cues and playlists are the program's objects, read through their read interfaces.
template <class T>
T* readable(ZvObject* object)
{
    // Checks the class before the cast and gives null for null or any other class. The result is
    // borrowed: the caller's own object pointer must outlive it.
    return object && object->isKindOfClass(&T::classRecord) ? static_cast<T*>(object) : nullptr;
}

// Leaves exactly one new table on the stack. The plain fields are always set, but the four cue
// arrays are added only when there is a cue list and the mixer reports a sample rate.
void pushTrackTable(lua_State* state, ZvReadableTrack* track, ZvAudioUnit* mixer)
{
    lua_newtable(state);
    setInteger(state, "Id", track->key());
    setString(state, "Title", track->title());
    setString(state, "Artist", track->artist());
    setString(state, "Path", track->path());
    setNumber(state, "Bpm", track->bpm());
    setInteger(state, "Samplerate", track->sampleRate());
    setInteger(state, "Bitrate", track->bitRate());
    setString(state, "Kind", track->kind());
    setInteger(state, "Channels", track->channels());
    setString(state, "PlayLength", track->playLength());
    setInteger(state, "PlayLengthInSamples", track->lengthInFrames());
    setString(state, "Album", track->album());
    setString(state, "Mood", track->mood());
    setString(state, "Grouping", track->grouping());
    setString(state, "Comments", track->comment());
    setString(state, "Version", track->version());
    setInteger(state, "Year", track->year());
    setString(state, "FileOwner", track->fileOwner());
    setString(state, "Copyright", track->copyright());
    setString(state, "Publisher", track->publisher());
    setInteger(state, "Rating", track->rating());
    setNumber(state, "Autocue", track->autoCue());
    setInteger(state, "TrackNo", track->trackNumber());
    setInteger(state, "TrackTotal", track->trackTotal());
    setString(state, "Isrc", track->isrc());
    setInteger(state, "Playcount", track->playCount());
    setNumber(state, "ReplayGain", track->replayGain());
    setString(state, "Genre", track->genre());
    ZvObjectPtr<ZvReadableCueList> cues = track->readableCues();
    // Without a cue list, NumCues is still set, to 0.
    const int32_t count = cues ? cues->count() : 0;
    lua_pushinteger(state, count);
    lua_setfield(state, -2, "NumCues");
    pushObjectHandle(state, track);
    lua_setfield(state, -2, "CObject");

    // Frames per millisecond, 48 at 48000 Hz. Zero means that the mixer is missing or did not
    // answer; stopping here avoids dividing by it below.
    const double perMillisecond = scheduledValue(mixer, MixerParameter_SampleRate) / 1000.0;
    if (perMillisecond == 0.0 || !cues) return;
    const char* keys[] = {"CueName", "CuePosInMSec", "CueLengthInMSec", "CueType"};
    // Builds four parallel arrays, one per pass, so that the same index in each describes the same
    // cue.
    for (int table = 0; table < 4; ++table) {
        lua_newtable(state);
        for (int32_t at = 0; at < count; ++at) {
            switch (table) {
            case 0: {
                const std::string name = utf8Of(cues->nameAt(at).get());
                lua_pushlstring(state, name.data(), name.size());
                break;
            }
            case 1: {
                ZvObjectPtr<ZvNumber> start = cues->startAt(at);
                const double position = start ? start->doubleValue() : 0.0;
                // The lead-in is taken off first, then the result is cut, not rounded, to two
                // decimals. At 48000 Hz a cue at frame 8292 is 100 frames in: 100 / 48 = 2.0833,
                // stored as 2.08. A cue without a start counts as frame 0 and comes out negative,
                // at -170.66.
                lua_pushnumber(state, std::trunc(((position - kTrackLeadIn) / perMillisecond) * 100.0) / 100.0);
                break;
            }
            case 2: {
                ZvObjectPtr<ZvNumber> length = cues->lengthAt(at);
                const double value = length ? length->doubleValue() : 0.0;
                // A length is a distance, so no lead-in is subtracted: 1000 frames at 48000 Hz
                // give 20.83.
                lua_pushnumber(state, std::trunc((value / perMillisecond) * 100.0) / 100.0);
                break;
            }
            default: {
                ZvObjectPtr<ZvNumber> type = cues->typeAt(at);
                lua_pushinteger(state, type ? type->intValue() : 0);
                break;
            }
            }
            // Lua arrays start at 1, so cue 0 lands at index 1.
            lua_rawseti(state, -2, at + 1);
        }
        lua_setfield(state, -2, keys[table]);
    }
}

} // namespace

// Answers one value, or no result when the instance, address, unit or value is missing. Arguments
// 1 to 4 are the address.
int ZvInputLib::getProperty(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    ZvEngineAddress address{};
    if (!instance || !instance->host_ || !readEngineAddress(state, 1, address)) return 0;
    const auto [id, propertyId, scope, element] = address;
    ZvAudioUnitGraph* graph = instance->host_->graph();
    ZvAudioUnit* unit = graph ? graph->controller(uint32_t(id)) : nullptr;
    if (!unit) return 0;
    ZvObjectPtr<ZvObject> value;
    {
        // The braces end the host call as soon as the property has been read, before any Lua value
        // is built from it.
        const ZvHostCallScope call(*instance);
        if (!call.entered()) return 0;
        instance->callHost([&] { unit->getProperty(value, uint32_t(propertyId), uint32_t(scope), uint32_t(element)); });
    }
    if (!value) return 0;
    ZvReadableTrack* track = isTrackProperty(uint32_t(propertyId)) ? readable<ZvReadableTrack>(value.get()) : nullptr;
    if (track) {
        // The mixer is passed along because the cue times are worked out from its sample rate.
        pushTrackTable(state, track, graph->controller(kMixerElement));
        return 1;
    }
    return pushObjectValue(state, value.get()) ? 1 : 0;
}

int ZvInputLib::setProperty(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    ZvEngineAddress address{};
    // Tells a missing fifth argument from an explicit nil: the first ends the call without a
    // result, the second goes on as a null value.
    if (!instance || !instance->host_ || lua_isnone(state, 5) || !readEngineAddress(state, 1, address)) return 0;
    const auto [id, propertyId, scope, element] = address;

    ZvObjectPtr<ZvObject> value;
    bool isTable = false;
    switch (lua_type(state, 5)) {
    case LUA_TNIL:
        break;
    case LUA_TBOOLEAN:
        value = ZvNumber::numberWithBool(lua_toboolean(state, 5) != 0);
        break;
    case LUA_TNUMBER:
        // Lua's double is narrowed to float, so whole numbers above 16777216 can lose their last
        // digits: 16777217 is passed on as 16777216.
        value = ZvNumber::numberWithFloat(float(lua_tonumber(state, 5)), 2);
        break;
    case LUA_TSTRING:
        value = stringFromUtf8(lua_tostring(state, 5));
        break;
    case LUA_TUSERDATA: {
        ZvObject* object = objectFromHandle(state, 5);
        // A handle that yields no object ends the call with no result, unlike the later refusals,
        // which answer false.
        if (!object) return 0;
        value = ZvObjectPtr<ZvObject>(object);
        break;
    }
    case LUA_TTABLE: {
        ZvObjectPtr<ZvMutableDictionary> dictionary = ZvMutableDictionary::dictionaryWithCapacity(10);
        dictionaryFromLuaTable(dictionary.get(), state, 5);
        value = dictionary;
        // Remembers that the dictionary came from a Lua table, as only that selects the table
        // branches below and makes the cast to a dictionary valid.
        isTable = true;
        break;
    }
    default:
        return 0;
    }

    // A table stands for a track by its "Id" and is looked up by loadTrackById; it is never handed
    // to the deck as a dictionary.
    if (isTable && uint32_t(propertyId) == PlayerProperty_Track) {
        // The library's playlist lives on the GUI thread: it loads the track while this waits.
        // A load cut off by the stop never runs later, and the GUI thread never waits for the
        // map: when it waits for this map's script it runs the load itself.
        bool loaded = false;
        const ZvObjectPtr<ZvDictionary> table(static_cast<ZvDictionary*>(value.get()));
        instance->callOnGuiThread([&] {
            loaded = loadTrackById(*instance, id, uint32_t(propertyId), uint32_t(scope), uint32_t(element), table.get());
        });
        // Still false if the load was cut off before it ran, so the script sees that as a failed
        // load.
        lua_pushboolean(state, loaded);
        return 1;
    }
    if (isTable &&
        (uint32_t(propertyId) == LibraryProperty_SelectedTrack || uint32_t(propertyId) == LibraryProperty_SelectedWaitlistTrack ||
         uint32_t(propertyId) == LibraryProperty_SelectedTrackFromWaitlistOrTrackList)) {
        // Library selections cannot be set from a table; the script gets false and no unit is
        // called.
        lua_pushboolean(state, false);
        return 1;
    }
    // A deck loads only a track object.
    if (uint32_t(propertyId) == PlayerProperty_Track && value && !readable<ZvReadableTrack>(value.get())) {
        // Null is let through by the test above, so a nil from the script still reaches the deck,
        // while a string, number or other object is refused here.
        lua_pushboolean(state, false);
        return 1;
    }
    ZvAudioUnit* unit = instance->host_->graph() ? instance->host_->graph()->controller(uint32_t(id)) : nullptr;
    const ZvHostCallScope call(*instance);
    // Stays false when there is no such unit or the host call was refused, so the script gets the
    // same answer as for a property the unit rejects.
    bool result = false;
    if (unit && call.entered())
        instance->callHost(
            [&] { result = unit->setProperty(uint32_t(propertyId), uint32_t(scope), uint32_t(element), value.get()); });
    lua_pushboolean(state, result);
    return 1;
}

// Runs on the GUI thread on behalf of setProperty. It takes the selected playlist from the
// library, finds the track there by its key and sets that track object on the deck; a failure at
// any step answers false and leaves the deck alone.
bool ZvInputLib::loadTrackById(ZvInputHardwareUser& instance, int32_t id, uint32_t propertyId, uint32_t scope,
                               uint32_t element, const ZvDictionary* table)
{
    ZvAudioUnitGraph* graph = instance.host_ ? instance.host_->graph() : nullptr;
    if (propertyId != PlayerProperty_Track || !graph) return false;
    ZvObjectPtr<ZvObject> playlist;
    if (ZvAudioUnit* library = graph->controller(kLibraryElement))
        library->getProperty(playlist, LibraryProperty_SelectedPlaylist, 0, 0);
    // "Id" is the field pushTrackTable fills from the track's key, so a table got from getProperty
    // can be passed back to load the same track.
    ZvObject* key = table ? table->objectForKey(ZvString::stringWithWideChars(u"Id").get()) : nullptr;
    ZvReadablePlaylist* list = readable<ZvReadablePlaylist>(playlist.get());
    if (!list || !key || !isNumberObject(key)) return false;
    // Only the currently selected playlist is searched; a valid key of a track that is not in it
    // finds nothing.
    ZvObjectPtr<ZvReadableTrack> track = list->readableTrackWithKey(static_cast<ZvNumber*>(key)->intValue());
    if (!track) return false;
    ZvAudioUnit* deck = graph->controller(uint32_t(id));
    return deck && deck->setProperty(propertyId, scope, element, track.get());
}

// Answers a value and its frame offset, or nothing. Some deck parameters are answered from the
// instance's own state, with offset 0; the rest are asked of the unit.
int ZvInputLib::getScheduledParameter(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    ZvEngineAddress address{};
    if (!instance || !instance->host_ || !readEngineAddress(state, 1, address, instance->playerIdStartOffset_.load()))
        return 0;
    const auto [id, parameterId, scope, element] = address;
    ZvAudioUnitGraph* graph = instance->host_->graph();
    ZvAudioUnit* unit = graph ? graph->controller(uint32_t(id)) : nullptr;

    auto answer = [&](double value) {
        lua_pushnumber(state, value);
        lua_pushinteger(state, 0);
        return 2;
    };
    if (id < kDecks) {
        // activePlayer_ counts from 1, while scripts count from the start offset. With offset 1, a
        // script that sets player 2 stores 2 - 1 + 1 = 2 and reads back 1 + 2 - 1 = 2.
        if (parameterId == PlayerParameter_HL_ActivePlayer)
            return answer(instance->playerIdStartOffset_.load() + instance->activePlayer_.load() - 1);
        if (parameterId == PlayerParameter_HL_ActiveMidiLayer) return answer(instance->midiLayer_.load());
        if (parameterId == PlayerParameter_HL_JogControlMotorized) {
            // Guards the platter records against scheduleParameter, which changes them under the
            // same mutex. It is released at the end of this block, before the general read below.
            std::lock_guard lock(instance->platterMutex_);
            const ZvPlatterDeck& record = instance->platterDecks_[size_t(id)];
            switch (element) {
            case 0:
            case 1:
                return 0;
            case 2:
                return answer(record.motorOn ? 1 : 0);
            case 3:
                return answer(record.motorSpeed);
            case 4:
                return answer(record.motorDirection);
            case 5:
                return answer(record.skipStartDelay ? 1 : 0);
            case 6:
                break;
            case 7:
                // Undoes the division in scheduleParameter, so a script reads back the scale it
                // wrote: 500000 is kept as 0.0005.
                return answer(instance->timecodeUnitLength_ * 1e9);
            case 8:
                return answer(instance->timecodeJogResolution_);
            case 9:
                return answer(record.emulationEnabled ? 1 : 0);
            default:
                // Elements without a case here fall through to the unit's own answer below.
                break;
            }
            if (element == 6) {
                float value = 0.0f;
                uint32_t offset = 0;
                // Element 6 has no stored field; it is the deck's live scratch state, so here the
                // real frame offset is passed on too.
                if (!unit || !unit->getScheduledParameter(PlayerParameter_IsScratchOn, 0, 0, &value, &offset)) return 0;
                lua_pushnumber(state, value);
                lua_pushinteger(state, lua_Integer(offset));
                return 2;
            }
        }
    }
    float value = 0.0f;
    uint32_t offset = 0;
    bool answered = false;
    if (unit) {
        const ZvHostCallScope call(*instance);
        if (call.entered())
            instance->callHost([&] {
                answered = unit->getScheduledParameter(uint32_t(parameterId), uint32_t(scope), uint32_t(element),
                                                       &value, &offset);
            });
    }
    if (!answered) return 0;
    lua_pushnumber(state, value);
    lua_pushinteger(state, lua_Integer(offset));
    return 2;
}

// Updates the platter state and the controller's motor for some deck parameters, then forwards the
// value to the unit. In the switch, break means "still forward" and return means "drop the call".
// No path gives Lua a result, so a script cannot see a refusal.
int ZvInputLib::scheduleParameter(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    if (!instance || !instance->host_) return 0;
    ZvEngineAddress address{};
    if (!isArgumentPresent(state, 5) || !isArgumentPresent(state, 6) ||
        !readEngineAddress(state, 1, address, instance->playerIdStartOffset_.load()))
        return 0;
    const auto [id, parameterId, scope, element] = address;
    float value = 0.0f;
    // Only booleans and numbers carry a value; any other type, even a numeric string, is sent as
    // 0.
    if (lua_type(state, 5) == LUA_TBOOLEAN)
        value = lua_toboolean(state, 5) ? 1.0f : 0.0f;
    else if (lua_type(state, 5) == LUA_TNUMBER)
        value = float(lua_tonumber(state, 5));
    const int32_t frameOffset = optionalInteger(state, 6, -1);
    // The offset becomes unsigned when it is forwarded, so a negative one must be stopped here.
    if (frameOffset < 0) return 0;
    ZvAudioUnitGraph* graph = instance->host_->graph();
    ZvAudioUnit* unit = graph ? graph->controller(uint32_t(id)) : nullptr;
    if (!unit) return 0;

    if (id < kDecks) {
        const int32_t model = instance->controllerModel_.load();
        // A control change status byte with the channel in its low bits: channel 2 with layer 1
        // gives 0xB3. It is built before the switch, so a layer change in this call counts only
        // from the next one.
        const uint8_t status = uint8_t(0xB0 + instance->unitChannel_.load() + instance->midiLayer_.load());
        // Motor messages go out only to these two models and only with an open target port.
        // Without that, send does nothing, but the records below are still updated.
        const bool feedback = (model == kModelS3700 || model == kModelHs5500) && instance->targetPort_;
        auto send = [&](int32_t data1, int32_t data2) {
            if (feedback) instance->sendShortMidi(status, data1, data2);
        };
        auto set = [&](uint32_t parameter, uint32_t at, float newValue) {
            // Side effects take hold at offset 0, whatever frame offset the script gave for its
            // own parameter.
            unit->setParameterAtOffset(parameter, 0, at, newValue, 0);
        };
        auto read = [&](uint32_t parameter, uint32_t at = 0) { return scheduledValue(unit, parameter, at); };
        // Held for the whole switch, since the record is read and changed in several steps, and
        // released before the value is forwarded.
        std::unique_lock lock(instance->platterMutex_);
        ZvPlatterDeck& record = instance->platterDecks_[size_t(id)];

        switch (uint32_t(parameterId)) {
        case PlayerParameter_HL_JogBendModeOnOff:
            if (record.emulationEnabled && read(PlayerParameter_Run) == 1.0) {
                const bool studder = read(PlayerParameter_Studder) == 1.0;
                if (value == 1.0f && model == kModelS3700) set(PlayerParameter_JogMotorizedScratchOn, 1, 0.0f);
                // The motor follows bend mode only while this parameter is 1: bend on stops it,
                // bend off starts it again.
                if (studder) {
                    if (value == 0.0f) record.scratchHold = 0;
                    if (model == kModelHs5500 && value == 1.0f) {
                        record.scratchCounter = 200;
                        set(PlayerParameter_JogScratchOn, 0, 0.0f);
                        set(PlayerParameter_JogScratchModeOn, 1, 0.0f);
                    }
                    send(kMotorControl, value == 0.0f ? 127 : 0);
                    // Mirrors the motor switch, the reverse of bend: value 1 writes 0 and value 0
                    // writes 1. It goes straight to the unit, so the case for element 2 below does
                    // not run.
                    if (model == kModelS3700) set(PlayerParameter_HL_JogControlMotorized, 2, 1.0f - value);
                    record.motorOn = value == 0.0f;
                }
            }
            break;
        case PlayerParameter_HL_JogControlMotorized:
            switch (element) {
            case 0:
            case 1:
                return 0;
            case 2:
                // While bend mode is on it owns the motor, so a script's motor switch is dropped
                // entirely.
                if (!record.emulationEnabled || read(PlayerParameter_HL_JogBendModeOnOff) == 1.0) return 0;
                // Switching on while cue is held or the deck is stopped reaches the unit, but
                // neither starts the motor nor marks it as on.
                if (value == 1.0f && (read(PlayerParameter_HL_Cue) == 1.0 || read(PlayerParameter_Run) != 1.0)) break;
                record.motorOn = value != 0.0f;
                if (feedback) {
                    if (model == kModelHs5500 && !record.motorOn) set(PlayerParameter_JogScratchModeOn, 1, 0.0f);
                    send(kMotorControl, record.motorOn ? 127 : 0);
                }
                break;
            case 3: {
                if (!record.emulationEnabled) return 0;
                // The clamped speed is also what the unit gets at the end: a request for 3 is
                // forwarded as 2.
                value = std::clamp(value, 0.0f, 2.0f);
                if (!instance->targetPort_) break;
                // Rounds to hundredths, the step the controller messages use: 1.234 becomes 1.23
                // and 1.236 becomes 1.24.
                const double f = std::floor((double(value) + 0.005) * 100.0) * 0.01;
                // A speed of at least 0.02 also starts a stopped motor, if the deck runs and bend
                // mode is off. This comes before the speed message so that the motor is on when it
                // arrives.
                if (f >= 0.02 && !record.motorOn && read(PlayerParameter_Run) == 1.0 &&
                    read(PlayerParameter_HL_JogBendModeOnOff) == 0.0) {
                    send(kMotorControl, 127);
                    record.motorOn = true;
                    set(PlayerParameter_HL_JogControlMotorized, 2, 1.0f);
                }
                if (f >= 1.0) {
                    // From normal speed up, the byte is the excess in hundredths: 1.5 sends 50,
                    // and the limit of 2 sends 100.
                    send(kMotorFastSpeed, int32_t((f - 1.0) * 100.0));
                } else if (f < 0.02) {
                    // Below 0.02 the platter counts as stopped. During bend mode the motor state
                    // is left to the bend case above.
                    if (read(PlayerParameter_HL_JogBendModeOnOff) == 0.0) {
                        send(kMotorControl, 0);
                        if (model == kModelHs5500) set(PlayerParameter_JogScratchModeOn, 1, 0.0f);
                        record.motorOn = false;
                        set(PlayerParameter_HL_JogControlMotorized, 2, 0.0f);
                    }
                } else {
                    // Below normal speed the byte is the shortfall: 0.75 sends 25. Under 0.3 it
                    // stays at 70, the value 0.3 itself gives.
                    send(kMotorSlowSpeed, f < 0.3 ? 70 : clampedInteger(100.0 - f * 100.0));
                }
                record.motorSpeed = float(f);
                if (model == kModelS3700) {
                    // Makes up for the rounding of the speed. The formula comes to 2 - q, so 1.234
                    // rounded to 1.23 gives q = 0.9968 and a correction of about 1.0032. The test
                    // for zero avoids a division by zero.
                    const double q = value == 0.0f ? 0.0 : f / value;
                    const double j = instance->jogFactor_.load();
                    record.speedCorrection = ((1.0 - q) * j + j) / j;
                }
                break;
            }
            case 4:
                // Repeating the current direction is dropped: no message is sent and nothing is
                // forwarded.
                if (!record.emulationEnabled || value == float(record.motorDirection)) return 0;
                send(kMotorDirection, value == 1.0f ? 127 : 0);
                record.motorDirection = clampedInteger(value);
                break;
            case 5:
                if (!record.emulationEnabled || (value != 0.0f) == record.skipStartDelay) return 0;
                record.skipStartDelay = value != 0.0f;
                break;
            case 7:
                if (!record.emulationEnabled) return 0;
                instance->timecodeUnitLength_ = value / 1e9;
                break;
            case 8:
                if (!record.emulationEnabled) return 0;
                instance->timecodeJogResolution_ = clampedInteger(value);
                break;
            case 9:
                // Has no test of emulationEnabled, because this is the switch that the other
                // stored platter settings depend on; it must work while emulation is off.
                record.emulationEnabled = value != 0.0f;
                break;
            default:
                break;
            }
            break;
        case PlayerParameter_HL_ActivePlayer: {
            // Accepts four players counted from the start offset. With offset 1, value 3 gives 2
            // and is stored as 3; a value outside the range leaves the active player as it was but
            // is still forwarded.
            const double player = double(value) - instance->playerIdStartOffset_.load();
            if (player >= 0.0 && player <= 3.0)
                instance->activePlayer_ = clampedInteger(value) - instance->playerIdStartOffset_.load() + 1;
            break;
        }
        case PlayerParameter_HL_ActiveMidiLayer:
            instance->midiLayer_ = uint8_t(clampedInteger(value));
            break;
        default:
            break;
        }
    }
    // The platter mutex is already free here, so the forwarding call does not hold up other users
    // of the records.
    const ZvHostCallScope call(*instance);
    if (call.entered())
        instance->callHost([&] {
            unit->setParameterAtOffset(uint32_t(parameterId), uint32_t(scope), uint32_t(element), value,
                                       uint32_t(frameOffset));
        });
    return 0;
}

namespace {

// The listen-event arguments as an event type; false when any is missing or out of range.
bool listenEventType(ZvInputHardwareUser* instance, ZvAudioUnitGraph* graph, lua_State* state, ZvAudioUnitEvent& type)
{
    // Argument 1 is the kind of event and arguments 2 to 5 the address, one place later than in
    // the property functions.
    ZvEngineAddress address{};
    if (!isArgumentPresent(state, 1) || !readEngineAddress(state, 2, address)) return false;
    const int32_t kind = optionalInteger(state, 1, -1);
    const auto [id, eventId, scope, element] = address;
    if (uint32_t(kind) != kZvAudioUnitEventParameterChange && uint32_t(kind) != kZvAudioUnitEventPropertyChange)
        return false;
    ZvAudioUnit* unit = graph ? graph->controller(uint32_t(id)) : nullptr;
    if (!unit) return false;
    // The value field is only a filler; sameEvent does not compare it.
    type = {uint32_t(kind), unit, uint32_t(eventId), uint32_t(scope), uint32_t(element), 0.0f};
    return true;
}

bool sameEvent(const ZvAudioUnitEvent& a, const ZvAudioUnitEvent& b)
{
    // Compares what identifies a registration. The unit is compared by pointer, so the same
    // address matches only while it leads to the same unit object.
    return a.kind == b.kind && a.unit == b.unit && a.id == b.id && a.scope == b.scope && a.element == b.element;
}

} // namespace

int ZvInputLib::addListenEvent(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    ZvAudioUnitEvent type{};
    if (!instance || !instance->host_ || !instance->eventListener_ ||
        !listenEventType(instance, instance->host_->graph(), state, type))
        return 0;
    const bool added = instance->eventListener_->addEventType(&type, instance);
    // listenedEvents_ holds each registration once, because removeListenEvent rebuilds the
    // listener from it. A repeated add therefore needs only one removal.
    if (added && std::none_of(instance->listenedEvents_.begin(), instance->listenedEvents_.end(),
                              [&](const ZvAudioUnitEvent& other) { return sameEvent(other, type); }))
        instance->listenedEvents_.push_back(type);
    lua_pushboolean(state, added);
    return 1;
}

int ZvInputLib::removeListenEvent(lua_State* state)
{
    ZvInputHardwareUser* instance = ZvInputHardwareUser::instanceForLuaState(state);
    ZvAudioUnitEvent type{};
    if (!instance || !instance->host_ || !instance->eventListener_ ||
        !listenEventType(instance, instance->host_->graph(), state, type))
        return 0;
    auto& events = instance->listenedEvents_;
    const auto found = std::find_if(events.begin(), events.end(),
                                    [&](const ZvAudioUnitEvent& other) { return sameEvent(other, type); });
    // An event that was never added answers false, and the listener is not touched.
    if (found == events.end()) {
        lua_pushboolean(state, false);
        return 1;
    }
    // Must happen before the loop below, which would otherwise register the removed event again.
    events.erase(found);
    // The listener drops registrations only all at once: the others are made again.
    instance->eventListener_->removeAllEventTypes();
    for (const ZvAudioUnitEvent& event : events)
        instance->eventListener_->addEventType(&event, instance);
    lua_pushboolean(state, true);
    return 1;
}

} // namespace Zelvora::UserInput
