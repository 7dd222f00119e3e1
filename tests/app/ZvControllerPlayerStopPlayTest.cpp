// A deck stopped and played again, and a standing deck's waveform grabbed and let go: the real
// decks rendered as the mixer pulls them, at 44.1 and 48 kHz, in buffers of 256, 512 and 1024
// frames, without key lock and with the standard and the high-quality stretcher, at the track's
// speed and faster and slower; the stops also through the master clock and the mixer. Judged from what the deck plays: Play goes on from the frame heard
// as the deck stopped; a grab, held still or dragged, stops sounding with its release, and the
// deck stands silent where the grab left it until Play, which goes on from there.
#include "tests/app/DeckFixture.h"
#include "tests/app/DeckPanels.h"
#include "tests/app/LockedDecksFixture.h"

#include "foundation/ZvThread.h"
#include "platform/PlatformKeyboard.h"
#include "tests/engine/PlayerFixture.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace DeckTest;

namespace {

using LockedDecks::KeyLock;
using LockedDecks::modeName;

// The track: a quiet low tone throughout, so that every fade shows, and a short high blip every
// tenth of a second, whose places in the output say which frame of the track is heard when.
constexpr double kTrackSeconds = 20.0;
constexpr double kToneHz = 200.0;
constexpr double kToneLevel = 0.2;
constexpr double kBlipHz = 3000.0;
constexpr double kBlipSeconds = 0.003;
constexpr double kBlipLevel = 0.5;
constexpr double kBlipPeriodSeconds = 0.1;
// Below this a sample is silence (a standing deck's output is dither far below it).
constexpr float kSilent = 1.0e-5f;
// Frames around a blip's peak that hold all of it, also smeared by key lock.
constexpr int64_t kBlipReach = 1000;
// Frames of the transport's fades at a stop and a start.
constexpr int64_t kFadeFrames = 64;
// How many blips on each side of a stop place the frame heard there.
constexpr size_t kBlipsPerSide = 4;
// Play goes on from the frame heard within this many frames of the track: the sound's ends are
// found to a frame or two, and key lock's blips to a few more.
constexpr double kResumeFrames = 8.0;
// Key lock at another tempo plays each hop of its output at the track's own speed, so the frame
// heard is known only to within half the slip of its longest hop.
constexpr double kLongestHop = 938.0;
double resumeTolerance(KeyLock mode, double speed)
{
    return mode == KeyLock::Off ? kResumeFrames : kResumeFrames + 0.5 * kLongestHop * std::fabs(1.0 - speed);
}
// A grab that ends stands within this many frames of where it was grabbed.
constexpr double kStandFrames = 2.0;

std::vector<float> trackSamples(uint32_t rate)
{
    std::vector<float> out(size_t(kTrackSeconds * rate));
    const auto blipFrames = int64_t(kBlipSeconds * rate);
    const auto period = int64_t(std::lround(kBlipPeriodSeconds * rate));
    for (size_t i = 0; i < out.size(); ++i) {
        double v = kToneLevel * std::sin(2.0 * M_PI * kToneHz * double(i) / rate);
        const int64_t inBlip = int64_t(i) % period;
        if (inBlip < blipFrames) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(inBlip) / double(blipFrames));
            v += kBlipLevel * window * std::sin(2.0 * M_PI * kBlipHz * double(inBlip) / rate);
        }
        out[i] = float(v);
    }
    return out;
}

// The blips of `samples` in [from, to): the centre of each one's energy in the signal's
// changes of step, which the low tone hardly has, in frames.
std::vector<double> blipCentres(const std::vector<float>& samples, int64_t from, int64_t to)
{
    from = std::max<int64_t>(from, 2);
    to = std::min<int64_t>(to, int64_t(samples.size()));
    auto bend = [&](int64_t i) {
        return double(samples[size_t(i)]) - 2.0 * double(samples[size_t(i - 1)]) + double(samples[size_t(i - 2)]);
    };
    constexpr double kLoudBend = 0.01;
    std::vector<double> centres;
    for (int64_t i = from; i < to; ++i) {
        if (std::fabs(bend(i)) < kLoudBend)
            continue;
        // The blip's whole reach from its first loud frame.
        double weight = 0.0;
        double moment = 0.0;
        const int64_t end = std::min<int64_t>(i + kBlipReach, to);
        for (int64_t j = std::max<int64_t>(i - kBlipReach / 2, from); j < end; ++j) {
            const double energy = bend(j) * bend(j);
            weight += energy;
            moment += energy * double(j);
        }
        centres.push_back(moment / weight);
        i = end;
    }
    return centres;
}

// The blips of the track itself, in its frames.
const std::vector<double>& trackBlips(uint32_t rate)
{
    static std::vector<double> blips[2];
    std::vector<double>& cached = blips[rate == 44100 ? 0 : 1];
    if (cached.empty()) {
        const std::vector<float> samples = trackSamples(rate);
        cached = blipCentres(samples, 0, int64_t(samples.size()));
    }
    return cached;
}

// The track's frame heard at output frame `at`, from the blips heard with their centres in
// [from, to) at `speed` track frames per output frame: the last few of them, or the first few.
// `near` is about the frame heard at `at`, to tell the track's blips apart. None when no blip
// was heard there.
std::optional<double> frameHeard(const std::vector<float>& out, int64_t from, int64_t to, int64_t at, double speed,
                                 double near, uint32_t rate, bool last)
{
    std::vector<double> heard;
    for (double centre : blipCentres(out, from - 2 * kBlipReach, to + 2 * kBlipReach))
        if (centre >= double(from) && centre < double(to))
            heard.push_back(centre);
    if (heard.empty())
        return std::nullopt;
    if (heard.size() > kBlipsPerSide) {
        if (last)
            heard.erase(heard.begin(), heard.end() - kBlipsPerSide);
        else
            heard.resize(kBlipsPerSide);
    }
    const std::vector<double>& track = trackBlips(rate);
    double sum = 0.0;
    for (double o : heard) {
        // The track's blip nearest where this one would be if nothing had skipped.
        const double expected = near + (o - double(at)) * speed;
        const auto nearest = std::min_element(track.begin(), track.end(), [&](double a, double b) {
            return std::fabs(a - expected) < std::fabs(b - expected);
        });
        sum += *nearest + (double(at) - o) * speed;
    }
    return sum / double(heard.size());
}

// The first frame at or after `from` that starts `frames` silent frames; the end when none.
int64_t silenceFrom(const std::vector<float>& out, int64_t from, int64_t frames)
{
    int64_t run = 0;
    for (int64_t i = from; i < int64_t(out.size()); ++i) {
        run = std::fabs(out[size_t(i)]) < kSilent ? run + 1 : 0;
        if (run == frames)
            return i - frames + 1;
    }
    return int64_t(out.size());
}

// The first sounding frame at or after `from`; the end when none.
int64_t soundFrom(const std::vector<float>& out, int64_t from)
{
    for (int64_t i = from; i < int64_t(out.size()); ++i)
        if (std::fabs(out[size_t(i)]) >= kSilent)
            return i;
    return int64_t(out.size());
}

double loudest(const std::vector<float>& out, int64_t from, int64_t to)
{
    double largest = 0.0;
    for (int64_t i = from; i < std::min<int64_t>(to, int64_t(out.size())); ++i)
        largest = std::max(largest, double(std::fabs(out[size_t(i)])));
    return largest;
}

// The track frames Play skipped in `out`, from the blips before the deck stopped (at output
// frame `stopped`, its position then `heardAtStop`) and after it played again (`started`).
double skippedFrames(const std::vector<float>& out, uint32_t rate, double speed, int64_t stopped, double heardAtStop,
                     int64_t started)
{
    const int64_t soundEnd = silenceFrom(out, stopped, 256);
    const int64_t soundStart = soundFrom(out, std::max(started, soundEnd));
    // Blips clear of the fades and of the silence.
    const std::optional<double> before =
        frameHeard(out, soundEnd - kFadeFrames - int64_t(rate), soundEnd - kFadeFrames - 2 * kBlipReach, soundEnd,
                   speed, heardAtStop + double(soundEnd - stopped) * speed, rate, true);
    EXPECT_TRUE(before) << "no blip heard before the stop";
    if (!before)
        return 1.0e9;
    const std::optional<double> after = frameHeard(out, soundStart + kFadeFrames + 2 * kBlipReach,
                                                   soundStart + int64_t(rate), soundStart, speed, *before, rate, false);
    EXPECT_TRUE(after) << "no blip heard after Play";
    if (!after)
        return 1.0e9;
    return *after - *before;
}

// One deck with the blip track, its panels attached, key lock and speed as asked.
class StopPlayTest : public testing::Test
{
protected:
    void start(uint32_t rate, uint32_t buffer, KeyLock mode, double speed)
    {
        rate_ = rate;
        buffer_ = buffer;
        speed_ = speed;
        engine_ = std::make_unique<DeckEngine>(rate, 1);
        deck()->setView(&player_);
        deck()->setWaveView(&wave_);
        deck()->setFilterView(&filter_);
        deck()->setEffectsView(&effects_);
        // The library's track with the blip track's sound in its file.
        LibraryTrack track = engine_->addTrack({{"AutoCue", -1, 0, 0}}, kTrackSeconds, 1000.0f, false);
        const std::vector<float> samples = trackSamples(rate);
        ASSERT_TRUE(PlayerFixture::writeWav(track.path, {samples, samples}, rate));
        ASSERT_NO_FATAL_FAILURE(engine_->load(0, track));
        if (mode != KeyLock::Off) {
            engine_->send(0, PlayerParameter_HQTimeStretchEnabled, mode == KeyLock::HighQuality ? 1.0f : 0.0f);
            engine_->send(0, PlayerParameter_TimeStretchEnabled, 1.0f);
        }
        // Key lock plays the speed in the tempo, the key kept; without it the pitch is the speed.
        engine_->send(0, mode == KeyLock::Off ? PlayerParameter_Pitch : PlayerParameter_Tempo, float(speed));
        play(0.2);
        ASSERT_EQ(engine_->player(0)->isTimeStretchRunning(), mode != KeyLock::Off);
    }
    void TearDown() override
    {
        if (engine_) {
            deck()->setView(nullptr);
            deck()->setWaveView(nullptr);
            deck()->setFilterView(nullptr);
            deck()->setEffectsView(nullptr);
            EXPECT_EQ(engine_->allocations, 0) << "the audio thread allocated";
        }
        engine_.reset();
        Threads::ZvThread::processPendingMessages();
    }

    ZvControllerPlayer* deck() { return engine_->deck(0); }
    void play(double seconds) { engine_->render(size_t(std::ceil(seconds * rate_ / buffer_)) * buffer_, buffer_); }
    int64_t at() const { return int64_t(engine_->output.size()); }
    const std::vector<float>& out() const { return engine_->output; }
    // The deck's position in the track's frames.
    double position() { return double(engine_->get(0, PlayerParameter_Position)) - kLead; }
    void act(int32_t action, int32_t tag, float value = 0.0f)
    {
        EXPECT_TRUE(deck()->performAction(action, TestControl::make(tag, value).get()));
        Threads::ZvThread::processPendingMessages();
    }
    void grab(bool pressed)
    {
        wave_.pressed = pressed;
        act(1004, PlayerParameter_MouseScratchOn);
    }
    // The zoomed waveform dragged to `frame` while it is held.
    void drag(float frame) { act(1005, PlayerParameter_MouseScratchOn, frame); }
    void pressPlay() { act(1000, PlayerParameter_Run); }

    double skipped(int64_t stopped, double heardAtStop, int64_t started)
    {
        return skippedFrames(out(), rate_, speed_, stopped, heardAtStop, started);
    }

    PanelLog log_;
    LoggingPlayerView player_{log_};
    LoggingWaveView wave_{log_};
    LoggingFilterView filter_{log_};
    LoggingEffectsView effects_{log_};
    std::unique_ptr<DeckEngine> engine_;
    uint32_t rate_ = 44100;
    uint32_t buffer_ = 512;
    double speed_ = 1.0;
};

struct DeckCase
{
    uint32_t rate;
    uint32_t buffer;
    double speed;
    KeyLock mode;
};

std::string caseName(const DeckCase& c)
{
    const auto percent = int(std::lround(c.speed * 100.0));
    return std::string(modeName(c.mode)) + "_" + std::to_string(c.rate) + "Hz_" + std::to_string(c.buffer) +
           "Frames_Speed" + std::to_string(percent);
}

void PrintTo(const DeckCase& c, std::ostream* out) { *out << caseName(c); }

const DeckCase kDeckCases[] = {
    {44100, 512, 1.0, KeyLock::Off},          {44100, 256, 1.06, KeyLock::Off},
    {48000, 1024, 0.94, KeyLock::Off},        {48000, 512, 1.0, KeyLock::Off},
    {44100, 1024, 1.0, KeyLock::Standard},    {48000, 256, 1.06, KeyLock::Standard},
    {44100, 512, 0.94, KeyLock::Standard},    {48000, 512, 1.0, KeyLock::HighQuality},
    {44100, 256, 0.94, KeyLock::HighQuality}, {44100, 1024, 1.06, KeyLock::HighQuality},
};

class StopThenPlay : public StopPlayTest, public testing::WithParamInterface<DeckCase>
{
};

TEST_P(StopThenPlay, GoesOnFromTheFrameHeard)
{
    const DeckCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.rate, c.buffer, c.mode, c.speed));
    engine_->send(0, PlayerParameter_Run, 1.0f);
    play(1.0);
    // Stops at other places in the buffer (the stop's offset in it) and in key lock's steps.
    for (const uint32_t offset : {0u, 192u, 64u, 320u, 128u, 448u}) {
        SCOPED_TRACE(offset);
        play(0.3 + double(offset) / c.rate);
        const int64_t stopped = at();
        const double heardAtStop = position();
        engine_->send(0, PlayerParameter_Run, 0.0f, 0, std::min(offset, c.buffer - 64));
        play(0.4);
        ASSERT_EQ(engine_->get(0, PlayerParameter_Run), 0.0f);
        EXPECT_LT(loudest(out(), at() - int64_t(0.2 * c.rate), at()), kSilent) << "the deck stopped sounding";
        const int64_t started = at();
        engine_->send(0, PlayerParameter_Run, 1.0f);
        play(1.2);
        const double skip = skipped(stopped, heardAtStop, started);
        EXPECT_LE(std::fabs(skip), resumeTolerance(c.mode, c.speed)) << "track frames skipped by Play";
    }
}

INSTANTIATE_TEST_SUITE_P(Decks, StopThenPlay, testing::ValuesIn(kDeckCases),
                         [](const auto& info) { return caseName(info.param); });

// The same at the mixer: the master clock, the mixer and its device (44.1 kHz, buffers of 512
// frames) pull the deck, whose sound is taken as the mixer gets it.
class StopThenPlayAtTheMixer : public LockedDecks::LockedDecksTest, public testing::WithParamInterface<KeyLock>
{
};

TEST_P(StopThenPlayAtTheMixer, GoesOnFromTheFrameHeard)
{
    const KeyLock mode = GetParam();
    constexpr uint32_t kRate = LockedDecks::kRate;
    ASSERT_TRUE(engine->loadByProperty(0, addTrack(PlayerFixture::recipe("stop play blips 1", {double(kRate), kTrackSeconds}),
                                                    [] { return trackSamples(kRate); }, 120.0, kRate, "stopplayblips.wav").get()));
    if (mode != KeyLock::Off) {
        engine->send(0, PlayerParameter_HQTimeStretchEnabled, mode == KeyLock::HighQuality ? 1.0f : 0.0f);
        engine->send(0, PlayerParameter_TimeStretchEnabled, 1.0f);
    }
    play(0.3);
    ASSERT_EQ(engine->player(0)->isTimeStretchRunning(), mode != KeyLock::Off);
    engine->send(0, PlayerParameter_Run, 1.0f);
    play(1.0);
    for (const uint32_t offset : {0u, 192u, 448u, 64u}) {
        SCOPED_TRACE(offset);
        play(0.3);
        const int64_t stopped = rendered();
        const double heardAtStop = double(engine->get(0, PlayerParameter_Position)) - kLead;
        engine->send(0, PlayerParameter_Run, 0.0f, 0, offset);
        play(0.4);
        const int64_t started = rendered();
        engine->send(0, PlayerParameter_Run, 1.0f);
        play(1.2);
        const double skip = skippedFrames(taps[0]->samples, kRate, 1.0, stopped, heardAtStop, started);
        EXPECT_LE(std::fabs(skip), kResumeFrames) << "track frames skipped by Play";
    }
    EXPECT_EQ(allocations, 0) << "the audio thread allocated";
}

INSTANTIATE_TEST_SUITE_P(Decks, StopThenPlayAtTheMixer,
                         testing::Values(KeyLock::Off, KeyLock::Standard, KeyLock::HighQuality),
                         [](const auto& info) { return std::string(modeName(info.param)); });

// How a grab is let go: plainly, with Ctrl held (which a Ctrl-click's release takes for the
// grid editor), or after autoplay came on during the hold (a press under autoplay grabs nothing).
enum class Release { Plain, WithCtrl, AutoplayCameOn };

// A grab of a standing deck, at its cue or paused after playing, held still or dragged by
// `moved` frames, and let go as `release` says: every release ends the scrub.
struct GrabCase
{
    DeckCase deck;
    bool paused;
    float moved;
    Release release = Release::Plain;
};

std::string grabName(const GrabCase& c)
{
    const char* release = c.release == Release::WithCtrl         ? "_ReleasedWithCtrl"
                          : c.release == Release::AutoplayCameOn ? "_AutoplayCameOn"
                                                                 : "";
    return caseName(c.deck) + (c.paused ? "_Paused" : "_AtCue") + (c.moved != 0.0f ? "_Dragged" : "") + release;
}
void PrintTo(const GrabCase& c, std::ostream* out) { *out << grabName(c); }

const GrabCase kGrabCases[] = {
    {{44100, 512, 1.0, KeyLock::Off}, false, 0.0f},         {{44100, 512, 1.0, KeyLock::Off}, true, 0.0f},
    {{48000, 256, 1.0, KeyLock::Off}, true, 0.0f},          {{44100, 1024, 1.0, KeyLock::Standard}, false, 0.0f},
    {{48000, 512, 1.0, KeyLock::Standard}, true, 0.0f},     {{44100, 256, 1.0, KeyLock::HighQuality}, true, 0.0f},
    {{48000, 1024, 1.0, KeyLock::HighQuality}, false, 0.0f}, {{44100, 512, 1.0, KeyLock::Off}, true, 7000.0f},
    {{48000, 256, 1.0, KeyLock::Standard}, false, -5000.0f},
    {{44100, 512, 1.0, KeyLock::Off}, false, 0.0f, Release::WithCtrl},
    {{44100, 512, 1.0, KeyLock::Off}, true, 7000.0f, Release::WithCtrl},
    {{48000, 512, 1.0, KeyLock::Standard}, true, 0.0f, Release::WithCtrl},
    {{44100, 512, 1.0, KeyLock::Off}, true, 0.0f, Release::AutoplayCameOn},
    {{48000, 256, 1.0, KeyLock::Standard}, false, -5000.0f, Release::AutoplayCameOn},
    {{44100, 256, 1.0, KeyLock::HighQuality}, false, 0.0f, Release::AutoplayCameOn},
};

class GrabStandingDeck : public StopPlayTest, public testing::WithParamInterface<GrabCase>
{
};

TEST_P(GrabStandingDeck, ReleaseEndsItsSoundAndPlayGoesOnFromThere)
{
    const GrabCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.deck.rate, c.deck.buffer, c.deck.mode, c.deck.speed));
    if (c.paused) {
        pressPlay();
        play(1.3);
        pressPlay();
        play(0.3);
        ASSERT_EQ(engine_->get(0, PlayerParameter_Run), 0.0f);
    }
    ASSERT_EQ(deck()->isPaused(), c.paused);
    double stands = position();
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        const int64_t pressed = at();
        grab(true);
        if (c.moved == 0.0f) {
            play(0.25);
            EXPECT_NEAR(position(), stands, kStandFrames) << "held without movement";
        } else {
            // The last part of the drag comes just before the release, its step not yet taken.
            const float from = 20000.0f;
            drag(from);
            play(0.1);
            drag(from + 0.5f * c.moved);
            play(0.1);
            drag(from + c.moved);
            stands += double(c.moved);
        }
        EXPECT_GT(loudest(out(), pressed, at()), kToneLevel) << "the grab scrubs the deck";
        if (c.release == Release::WithCtrl)
            Platform::setModifierKeyDown(Platform::ModifierKey::Control, true);
        if (c.release == Release::AutoplayCameOn)
            engine_->library->autoPlay.store(1.0f);
        grab(false);
        Platform::setModifierKeyDown(Platform::ModifierKey::Control, false);
        // The sound fades out within a buffer or two.
        play(0.05);
        const int64_t released = at();
        play(0.6);
        EXPECT_LT(loudest(out(), released, at()), kSilent) << "the deck sounds after the release";
        EXPECT_NEAR(position(), stands, kStandFrames) << "where the deck stands after the release";
        EXPECT_EQ(engine_->get(0, PlayerParameter_Studder), 1.0f);
        EXPECT_EQ(engine_->get(0, PlayerParameter_Run), 0.0f);
        engine_->library->autoPlay.store(0.0f);
    }
    // Play goes on from where the grab left the deck.
    const int64_t started = at();
    pressPlay();
    play(1.0);
    EXPECT_EQ(engine_->get(0, PlayerParameter_Run), 1.0f);
    const int64_t soundStart = soundFrom(out(), started);
    const std::optional<double> resumed = frameHeard(out(), soundStart + kFadeFrames + 2 * kBlipReach,
                                                     soundStart + int64_t(rate_), soundStart, speed_, stands, rate_, false);
    ASSERT_TRUE(resumed);
    EXPECT_NEAR(*resumed, stands, kResumeFrames) << "the frame Play started from";
}

INSTANTIATE_TEST_SUITE_P(Decks, GrabStandingDeck, testing::ValuesIn(kGrabCases),
                         [](const auto& info) { return grabName(info.param); });

} // namespace
