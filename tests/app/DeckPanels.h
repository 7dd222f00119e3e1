// Recording stand-ins for all five panels of a deck: every call the deck makes lands as one
// line of text in a shared log, in order, so that tests can ask what a panel was told.
#pragma once

#include "app/ZvControllerEffectsView.h"
#include "app/ZvControllerFilterView.h"
#include "app/ZvControllerPlayerView.h"
#include "app/ZvControllerPluginsView.h"
#include "app/ZvControllerWaveView.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvString.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace DeckTest {

// Collects lines in order of arrival, with the mutex keeping calls from different threads apart.
// The views below hold it by reference, so it must outlive them, and one log can serve several
// views to show the order of calls across panels. Searching and counting leave the lines in place;
// take empties the log, which lets a test look at one step at a time.
class PanelLog
{
public:
    void add(const std::string& line)
    {
        std::lock_guard guard(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> take()
    {
        std::lock_guard guard(mutex_);
        // After this, has, last and count see only lines added later.
        return std::exchange(lines_, {});
    }
    // Whether a line equal to `line` was logged (not taken).
    bool has(const std::string& line)
    {
        std::lock_guard guard(mutex_);
        // The whole line must match: "play" does not find "play 1".
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    // The last line starting with `prefix`, "" for none.
    std::string last(const std::string& prefix)
    {
        std::lock_guard guard(mutex_);
        // Walks back from the newest line. rfind with position 0 can match only at the start of a
        // line, so it is a prefix test. Prefixes overlap: "pitch" also finds "pitchLabel" and
        // "pitchRange" lines, while "pitch " with its space finds only the pitch value.
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (it->rfind(prefix, 0) == 0)
                return *it;
        return {};
    }
    size_t count(const std::string& prefix)
    {
        std::lock_guard guard(mutex_);
        // The same prefix test as in last: "play" would also count "player applyTheme", "play "
        // only the play state.
        return size_t(std::count_if(lines_.begin(), lines_.end(),
                                    [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline std::string flag(bool on) { return on ? "1" : "0"; }
inline std::string number(float value)
{
    char text[32];
    // Two decimals are what tests compare against: 7.996 becomes "8.00", and a small negative such
    // as -0.004 becomes "-0.00", which is not equal to "0.00". A text longer than the buffer is
    // cut, not overrun.
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}
inline std::string textOf(const Zelvora::ZvString* text)
{
    // UTF8String is called through a non-const pointer, hence the cast. Null becomes "(null)", so
    // a log line tells it from an empty text.
    return text ? const_cast<Zelvora::ZvString*>(text)->UTF8String() : std::string("(null)");
}

// Most setters only write a line, while the getters answer from public fields that a test sets in
// advance. The two are joined just for the slider range and the fast forward and reverse buttons,
// where a value the deck sets is the one it reads back.
class LoggingPlayerView : public ZvControllerPlayerView
{
public:
    explicit LoggingPlayerView(PanelLog& log) : log_(log) {}
    void setController(ZvController*) override { log_.add("player setController"); }
    void setPlayState(bool on) override { log_.add("play " + flag(on)); }
    void blinkPlay() override { log_.add("blinkPlay"); }
    void setVinylState(bool on) override { log_.add("vinyl " + flag(on)); }
    void setAbsoluteState(bool on) override { log_.add("absolute " + flag(on)); }
    void setBendUpState(bool on) override { log_.add("bendUp " + flag(on)); }
    void setBendDownState(bool on) override { log_.add("bendDown " + flag(on)); }
    void setCueState(bool on) override { log_.add("cue " + flag(on)); }
    void setMatchState(int32_t index, bool on) override { log_.add("match " + std::to_string(index) + " " + flag(on)); }
    void setLockState(bool on) override { log_.add("lock " + flag(on)); }
    void setPitch(float percent) override { log_.add("pitch " + number(percent)); }
    void setTempo(float percent) override { log_.add("tempo " + number(percent)); }
    void setKey(float semitones) override { log_.add("key " + number(semitones)); }
    void setLoopState(bool on) override { log_.add("loop " + flag(on)); }
    void refreshCueList() override { log_.add("refreshCueList"); }
    // Logged only: selectedCueRow goes on answering `selectedRow` until the test changes it.
    void selectCueRow(int32_t row) override { log_.add("selectCueRow " + std::to_string(row)); }
    int32_t selectedCueRow() override { return selectedRow; }
    void setStretchState(bool on) override { log_.add("stretch " + flag(on)); }
    void setStretchQuality(bool on) override { log_.add("quality " + flag(on)); }
    void setQuantizeState(bool on) override { log_.add("quantize " + flag(on)); }
    void setTitleText(const ZvString* text) override { log_.add("title " + textOf(text)); }
    void setPitchLabel(const ZvString* text) override { log_.add("pitchLabel " + textOf(text)); }
    void setTempoLabel(const ZvString* text) override { log_.add("tempoLabel " + textOf(text)); }
    void setPitchSliderHidden(bool hidden) override { log_.add("pitchHidden " + flag(hidden)); }
    void setTempoSliderHidden(bool hidden) override { log_.add("tempoHidden " + flag(hidden)); }
    float pitchSliderRange() override { return range; }
    void setPitchSliderRange(float percent) override
    {
        // Kept as well as logged, so the deck reads back the range it set; before that it reads 0.
        range = percent;
        log_.add("pitchRange " + number(percent));
    }
    bool isCuePressed() override { return cuePressed; }
    bool isFastForwardPressed() override { return fastForward; }
    bool isFastReversePressed() override { return fastReverse; }
    // This setter and the next store without a line, so a test must look at the fields and not at
    // the log.
    void setFastForwardPressed(bool pressed) override { fastForward = pressed; }
    void setFastReversePressed(bool pressed) override { fastReverse = pressed; }
    void applyTheme() override { log_.add("player applyTheme"); }

    int32_t selectedRow = 0;
    float range = 0.0f;
    bool cuePressed = false;
    bool fastForward = false;
    bool fastReverse = false;

private:
    PanelLog& log_;
};

// Waveform data, play position, cue region and tapped beats are dropped without a line, so the log
// cannot show whether they came. The edit and tap states and the drag limit are stored and read
// back by the deck.
class LoggingWaveView : public ZvControllerWaveView
{
public:
    explicit LoggingWaveView(PanelLog& log) : log_(log) {}
    void setController(ZvController*) override { log_.add("wave setController"); }
    void clearWaveform() override { log_.add("clearWaveform"); }
    void appendWaveform(ZvData*, ZvData*, float) override {}
    void completeWaveform(ZvData*, ZvData*, float) override {}
    void setOverviewLength(int32_t frames) override { log_.add("overview " + std::to_string(frames)); }
    void setBeatGrid(ZvData* data, int32_t length, double half) override
    {
        // The first number is the data's size in bytes, not in beats: ten 32-bit positions log 40,
        // and null logs 0. The last number has six decimals, so null data with length 1000 and
        // half 0.5 gives "beatGrid 0 1000 0.500000".
        log_.add("beatGrid " + std::to_string(data ? data->length() : 0) + " " + std::to_string(length) + " " +
                 std::to_string(half));
    }
    void setPlayPosition(float) override {}
    void setCueRegion(float, float) override {}
    void setBpmText(float bpm) override { log_.add("bpm " + number(bpm)); }
    void setElapsedTimeText(const ZvString* text) override { log_.add("elapsed " + textOf(text)); }
    void setRemainingTimeText(const ZvString* text) override { log_.add("remaining " + textOf(text)); }
    void setFramesPerPoint(int32_t frames) override { log_.add("framesPerPoint " + std::to_string(frames)); }
    bool isBeatGridEditShown() override { return gridShown; }
    void showBeatGridEdit(bool shown) override
    {
        // Stored before it is logged, so isBeatGridEditShown agrees with the last call.
        gridShown = shown;
        log_.add("grid " + flag(shown));
    }
    bool isBeatGridEditing() override { return editing; }
    // Stored without a line, as is the tap mode below.
    void setBeatGridEditing(bool on) override { editing = on; }
    bool isTapMode() override { return tapMode; }
    void setTapMode(bool on) override { tapMode = on; }
    void tapBeat(int64_t) override {}
    void dragBeats(float offset) override { log_.add("dragBeats " + number(offset)); }
    float dragLimit() override { return limit; }
    void setDragLimit(float frames) override
    {
        limit = frames;
        log_.add("dragLimit " + number(frames));
    }
    void resetBeatGrid() override { log_.add("resetBeatGrid"); }
    void saveUndoCopy() override { log_.add("saveUndoCopy"); }
    void undo() override { log_.add("undo"); }
    // With no edited grid set by the test, the deck gets empty data and not null.
    ZvObjectPtr<ZvData> editedBeatGrid() override { return edited ? edited : ZvData::data(); }
    bool isZoomedWaveformPressed() override { return pressed; }
    void applyTheme() override { log_.add("wave applyTheme"); }

    bool gridShown = false;
    bool editing = false;
    bool tapMode = false;
    bool pressed = false;
    float limit = 0.0f;
    ZvObjectPtr<ZvData> edited;

private:
    PanelLog& log_;
};

// Only the filter type set by the deck is read back. Frequency, amplitude, wet level and bandwidth
// are logged, but their getters answer from the fields the test fills, so after setFrequency(50,
// 1) the deck still reads the old `frequency[1]`.
class LoggingFilterView : public ZvControllerFilterView
{
public:
    explicit LoggingFilterView(PanelLog& log) : log_(log) {}
    void setController(ZvController*) override {}
    void setFilterType(int32_t value) override
    {
        type = value;
        log_.add("filterType " + std::to_string(value));
    }
    void setFrequency(float percent, int32_t band) override
    {
        log_.add("frequency " + number(percent) + " " + std::to_string(band));
    }
    void setAmplitude(float percent, int32_t band) override
    {
        log_.add("amplitude " + number(percent) + " " + std::to_string(band));
    }
    void setWetLevel(float percent) override { log_.add("wet " + number(percent)); }
    void setBandwidth(float value) override { log_.add("bandwidth " + number(value)); }
    int32_t filterType() override { return type; }
    // The band indexes a three-element array unchecked, here and in the amplitude getter, so it
    // must be 0 to 2.
    float frequencyPercent(int32_t band) override { return frequency[band]; }
    float amplitudeDecibels(int32_t band) override { return amplitude[band]; }
    float wetLevelPercent() override { return wet; }
    // One width answers for whichever band is asked.
    float bandwidth(int32_t) override { return width; }
    void setSampleRate(uint32_t) override {}
    void applyTheme() override { log_.add("filter applyTheme"); }

    int32_t type = 0;
    float frequency[3] = {0, 0, 0};
    float amplitude[3] = {0, 0, 0};
    float wet = 100.0f;
    float width = 1.0f;

private:
    PanelLog& log_;
};

// Switching a button from the deck writes a line but leaves `buttons` alone; a test that wants the
// new state read back sets the array itself.
class LoggingEffectsView : public ZvControllerEffectsView
{
public:
    explicit LoggingEffectsView(PanelLog& log) : log_(log) {}
    void setController(ZvController*) override {}
    void setButtonState(int32_t index, bool on) override
    {
        log_.add("effect " + std::to_string(index) + " " + flag(on));
    }
    // The index must be 0 to 3, the size of `buttons`.
    bool buttonState(int32_t index) override { return buttons[index]; }
    void applyTheme() override { log_.add("effects applyTheme"); }

    bool buttons[4] = {false, false, false, false};

private:
    PanelLog& log_;
};

// Keeps no state: whatever the deck sets, it reads back that no editor is open and no plugin is
// selected.
class LoggingPluginsView : public ZvControllerPluginsView
{
public:
    explicit LoggingPluginsView(PanelLog& log) : log_(log) {}
    void setController(ZvController*) override { log_.add("plugins setController"); }
    // Logs the number of names and not the names; a null array and an empty one both give "menus
    // 0".
    void setPluginMenus(ZvArray* names) override { log_.add("menus " + std::to_string(names ? names->count() : 0)); }
    void selectPlugin(int32_t slot, const ZvString* title) override
    {
        // A null title shows as "(null)", so clearing slot 1 that way logs "select 1 (null)".
        log_.add("select " + std::to_string(slot) + " " + textOf(title));
    }
    void setBypassState(int32_t slot, bool on) override { log_.add("bypass " + std::to_string(slot) + " " + flag(on)); }
    void setEditState(int32_t slot, bool on) override { log_.add("edit " + std::to_string(slot) + " " + flag(on)); }
    bool isEditOn(int32_t) override { return false; }
    ZvObjectPtr<ZvString> selectedPluginName(int32_t) const override { return nullptr; }
    void applyTheme() override { log_.add("plugins applyTheme"); }

private:
    PanelLog& log_;
};

} // namespace DeckTest
