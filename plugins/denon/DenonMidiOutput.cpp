/*
 * Turns requests to show text, numbers, times, rings, LEDs and platter motion into short MIDI
 * messages for a unit's channels. The drawing methods first check that the channel can be reached,
 * then split values into the digits or nibbles the display takes. A message goes straight to the
 * port or, in MIDI safe mode, into a bounded queue that sendQueuedMidi empties one message at a
 * time. One mutex guards the port, the queue and the time of the last queued send. The deck
 * records remember what is shown, so several methods send only what changed.
 */
#include "plugins/denon/DenonMidiOutput.h"

#include "contract/ZvPlayerIds.h"
#include "foundation/ZvThread.h"
#include "plugins/denon/DenonHostIds.h"
#include "plugins/framework/ZvPluginClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <tuple>

namespace Zelvora::Denon {

namespace {

using Threads::ZvThread;

constexpr int32_t kAllLeds = 68;
constexpr int32_t kAllModelLeds = 65;
constexpr uint8_t kBlankCell = 0x20;
// What a UTF-16 unit outside ISO 8859-1 shows.
constexpr uint8_t kReplacement = '?';

// Display codes of ISO 8859-1 bytes 0xA2-0xFD; 0 = no code (shown blank).
constexpr uint8_t kFirstMapped = 0xA2;
constexpr uint8_t kLastMapped = 0xFD;
// The table is filled at compile time and indexed by byte minus 0xA2. A pair outside the mapped
// range would index past the array and so fail to compile.
constexpr std::array<uint8_t, kLastMapped - kFirstMapped + 1> kDisplayCodes = [] {
    std::array<uint8_t, kLastMapped - kFirstMapped + 1> codes{};
    const uint8_t pairs[][2] = {
        {0xA2, 0xEE}, {0xA3, 0xAA}, {0xA4, 0x24}, {0xA6, 0x2D}, {0xA7, 0xBF}, {0xAB, 0x0C}, {0xAD, 0x2D},
        {0xAF, 0x7E}, {0xB0, 0xBB}, {0xB1, 0xB4}, {0xB2, 0xB2}, {0xB3, 0xB3}, {0xB5, 0xB8}, {0xB9, 0xB1},
        {0xBA, 0xBB}, {0xBB, 0x0D}, {0xBC, 0xBC}, {0xBD, 0xBD}, {0xBE, 0xBE}, {0xBF, 0xB9}, {0xC0, 0xC1},
        {0xC1, 0xC0}, {0xC4, 0xD1}, {0xC5, 0xD0}, {0xC6, 0xE2}, {0xC7, 0x8B}, {0xC8, 0xC3}, {0xC9, 0xC2},
        {0xCA, 0xD2}, {0xCB, 0xD3}, {0xCC, 0xC5}, {0xCD, 0xC4}, {0xCE, 0xD4}, {0xCF, 0xD5}, {0xD1, 0x8A},
        {0xD2, 0xC7}, {0xD3, 0xC6}, {0xD4, 0xD6}, {0xD5, 0xE6}, {0xD6, 0xD7}, {0xD7, 0x78}, {0xD8, 0xE7},
        {0xD9, 0xC9}, {0xDA, 0xC8}, {0xDB, 0xD8}, {0xDC, 0xD9}, {0xDD, 0xE5}, {0xDF, 0x8D}, {0xE0, 0x81},
        {0xE1, 0x80}, {0xE2, 0x90}, {0xE4, 0x91}, {0xE5, 0xF1}, {0xE6, 0xF2}, {0xE7, 0x9B}, {0xE8, 0x83},
        {0xE9, 0x82}, {0xEA, 0x92}, {0xEB, 0x93}, {0xEC, 0x85}, {0xED, 0x84}, {0xEE, 0x94}, {0xEF, 0x95},
        {0xF1, 0x9A}, {0xF2, 0x87}, {0xF3, 0x86}, {0xF4, 0x96}, {0xF5, 0xA7}, {0xF6, 0x97}, {0xF7, 0xB8},
        {0xF8, 0xF7}, {0xF9, 0x89}, {0xFA, 0x88}, {0xFB, 0x98}, {0xFC, 0x99}, {0xFD, 0xF5}};
    for (const auto& pair : pairs)
        codes[size_t(pair[0] - kFirstMapped)] = pair[1];
    return codes;
}();
// The motorised models keep these bytes as they are.
constexpr uint8_t kMotorisedOwn[] = {0xC4, 0xC5, 0xD6, 0xE4, 0xE5, 0xF6};

// Control numbers of a text cell at position p (1-based, line 1 skipping 6).
std::pair<uint8_t, uint8_t> cellControls(int32_t line, int32_t p)
{
    // Position 1 gives controls 1 and 33, position 14 gives 88 and 92. Since position 6 is
    // skipped, 13 cells end at position 14 and 16 cells at 17.
    if (line == 1)
        return p <= 13 ? std::pair{uint8_t(p), uint8_t(p + 32)} : std::pair{uint8_t(p + 74), uint8_t(p + 78)};
    // The second line needs three ranges: position 12 gives 25 and 57, position 13 gives 108 and
    // 112, position 14 gives 109 and 117.
    if (p <= 12)
        return {uint8_t(p + 13), uint8_t(p + 45)};
    if (p == 13)
        return {108, 112};
    return {uint8_t(p + 95), uint8_t(p + 103)};
}

// Single-precision constants widened, as the fields' thresholds are.
constexpr double f(float value) { return double(value); }

// The two digit pairs of the BPM and pitch fields above 99.99 (one decimal, none, or a fixed
// pattern); nothing for a value they cannot show.
std::optional<std::pair<int32_t, int32_t>> largeDigits(double v)
{
    // 123.4 becomes 12 and 34. The small addition keeps a value stored just under its tenth from
    // losing that tenth when it is truncated.
    if (v <= f(999.9f))
        return std::pair{int32_t(std::trunc(v * f(0.1f))), int32_t(std::trunc((v + f(0.001f)) * 10.0)) % 100};
    if (v <= 9999.0)
        return std::pair{int32_t(std::trunc(v * f(0.01f))), int32_t(std::trunc(v)) % 100};
    // 10000 and 11000 are codes, not quantities: they ask for dashes and for an empty field. They
    // are matched exactly, so 10500 yields nothing.
    if (v == 10000.0)
        return std::pair{int32_t(kDigitsDashes), int32_t(kDigitsDashes)};
    if (v == 11000.0)
        return std::pair{int32_t(kDigitsBlank), int32_t(kDigitsBlank)};
    return std::nullopt;
}

} // namespace

uint8_t denonDisplayCode(uint8_t byte, int32_t model)
{
    // Bytes below 0x20 fall to the blank code further down, which is how the zero terminator in
    // showText ends up as an empty cell.
    if (byte >= 0x20 && byte <= 0x7D)
        return byte;
    if (byte < kFirstMapped || byte > kLastMapped)
        return kBlankCell;
    // Has to precede the table lookup, because the table holds a different code for each of these
    // bytes.
    if ((model == 2 || model == 4) && std::find(std::begin(kMotorisedOwn), std::end(kMotorisedOwn), byte) != std::end(kMotorisedOwn))
        return byte;
    const uint8_t code = kDisplayCodes[size_t(byte - kFirstMapped)];
    return code ? code : kBlankCell;
}

// Starting the clock at construction makes even the first queued message wait out one send
// interval.
DenonMidiOutput::DenonMidiOutput(DenonUnitState& unit) : unit_(unit), lastQueuedSend_(ZvPluginClock::now()) {}

void DenonMidiOutput::setPort(ZvObjectPtr<MidiPort::ZvTargetMidiPort> port)
{
    // Sends hold the same mutex while they use the port, so the exchange waits for a send in
    // progress.
    std::lock_guard lock(mutex_);
    port_ = std::move(port);
}

ZvObjectPtr<MidiPort::ZvTargetMidiPort> DenonMidiOutput::takePort()
{
    std::lock_guard lock(mutex_);
    return std::move(port_);
}

bool DenonMidiOutput::hasPort() const
{
    std::lock_guard lock(mutex_);
    return bool(port_);
}

void DenonMidiOutput::setMotorSender(std::function<void(uint8_t, uint8_t, uint8_t)> sender)
{
    motorSender_ = std::move(sender);
}

void DenonMidiOutput::setPlatterRelease(std::function<void(int32_t)> release)
{
    platterRelease_ = std::move(release);
}

void DenonMidiOutput::sendMidi(uint8_t status, uint8_t data1, uint8_t data2)
{
    // The low four bits of the status byte are the channel: 0xB1 is channel 1. Messages for a
    // channel that drives no deck are dropped here, before either path.
    if (unit_.channelToDeck[status & 0x0F] == -1)
        return;
    if (!midiSafeMode_.load()) {
        sendNow(status, data1, data2);
        ZvThread::yield();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({status, data1, data2});
        // When the queue is over its limit the oldest message is discarded, so the latest state of
        // the display still gets out.
        if (queue_.size() > kQueueLimit)
            queue_.pop_front();
    }
    // After the push: a unit thread that saw the queue empty is waiting, or will see it filled.
    if (waiting_.exchange(false) && wake_)
        wake_();
}

void DenonMidiOutput::sendNow(uint8_t status, uint8_t data1, uint8_t data2)
{
    std::lock_guard lock(mutex_);
    if (port_)
        port_->sendShortMessage(status, data1, data2);
}

// Returns false only when the interval has passed and nothing is queued. True can mean that a
// message was taken or merely that it is too early to look.
bool DenonMidiOutput::sendQueuedMidi()
{
    const double now = ZvPluginClock::now();
    std::lock_guard lock(mutex_);
    if (now - lastQueuedSend_ < kQueuedSendInterval)
        return true;
    if (queue_.empty())
        return false;
    // The message is removed and the time stamped even without a port, so the queue empties at the
    // same pace and its messages are lost.
    lastQueuedSend_ = now;
    const auto message = queue_.front();
    queue_.pop_front();
    if (port_)
        port_->sendShortMessage(message[0], message[1], message[2]);
    return true;
}

bool DenonMidiOutput::sendSysex(const uint8_t* bytes, size_t count)
{
    std::lock_guard lock(mutex_);
    return port_ && port_->sendLongMessage(ZvData::dataWithBytes(bytes, uint32_t(count)).get());
}

// Stands in for a plain sleep of the same length, using the time to send queued messages. It stops
// draining when the queue is empty, safe mode ends or too little time is left, and then sleeps out
// the remainder.
void DenonMidiOutput::pauseDraining(double seconds)
{
    if (!midiSafeMode_.load() || queuedCount() == 0) {
        ZvPluginClock::sleep(seconds);
        return;
    }
    const double end = ZvPluginClock::now() + seconds;
    while (midiSafeMode_.load() && queuedCount() > 0) {
        const double before = ZvPluginClock::now();
        // Another round would sleep a full interval and run past the requested end.
        if (end - before < kQueuedSendInterval)
            break;
        sendQueuedMidi();
        std::this_thread::sleep_for(std::chrono::duration<double>(kQueuedSendInterval));
        // A clock that stands still while the thread really waits (a test's) takes the rest of
        // the pause as its own sleep.
        if (ZvPluginClock::now() == before) {
            ZvPluginClock::sleep(end - before);
            return;
        }
    }
    const double left = end - ZvPluginClock::now();
    if (left > 0.0)
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

void DenonMidiOutput::waitIdle(double seconds)
{
    // The flag goes up before the queue is checked. With the opposite order a message pushed
    // between the two steps would wake nobody and wait until the timeout.
    waiting_.store(true);
    if (queuedCount() == 0)
        ZvPluginClock::sleepUntilPosted(seconds);
    // Lowered after a timeout as well, so that later senders do not call the wake function for a
    // thread that is already running.
    waiting_.store(false);
}

void DenonMidiOutput::setWake(std::function<void()> wake)
{
    wake_ = std::move(wake);
}

size_t DenonMidiOutput::queuedCount() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// The argument is a MIDI channel, whatever its name: callers pass midiChannel or a deckToChannel
// entry. A channel of -1 is refused here.
bool DenonMidiOutput::addressable(int32_t deck) const
{
    return deck >= 0 && deck < kAddressableChannels && hasPort();
}

// LED 0 stands for all of them. In LED messages the state takes the place where field messages put
// their control number, and the LED number goes last.
void DenonMidiOutput::setLed(int32_t channel, int32_t led, uint8_t state)
{
    if (!addressable(channel))
        return;
    if (led == 0) {
        for (int32_t each = 1; each <= kAllLeds; ++each)
            cc(channel, state, uint8_t(each));
    } else {
        cc(channel, state, uint8_t(led));
    }
    ZvThread::yield();
}

// Unlike setLed this needs a unit with a display, and LED 0 covers 1 to 65 instead of 1 to 68.
void DenonMidiOutput::setLedForModel(int32_t channel, int32_t led, uint8_t state)
{
    if (!unit_.hasDisplay() || !addressable(channel))
        return;
    if (led == 0) {
        for (int32_t each = 1; each <= kAllModelLeds; ++each)
            cc(channel, state, uint8_t(each));
    } else {
        cc(channel, state, uint8_t(led));
    }
    ZvThread::yield();
}

void DenonMidiOutput::showText(int32_t deck, const ZvString* text, int32_t line)
{
    if ((line != 1 && line != 2) || !unit_.hasDisplay() || !addressable(deck))
        return;
    // The last cell is reserved for the terminator, so at most 15 characters show on model 4 and
    // 12 on the others; longer text is cut.
    const int32_t cells = unit_.model == 4 ? 16 : 13;
    std::array<uint8_t, 16> buffer{};
    std::fill(buffer.begin(), buffer.begin() + cells, kBlankCell);
    buffer[size_t(cells - 1)] = 0;
    if (text) {
        const uint32_t count = std::min<uint32_t>(text->length(), uint32_t(cells - 1));
        for (uint32_t at = 0; at < count; ++at) {
            const char16_t unit = text->characterAtIndex(at);
            buffer[at] = unit <= 0xFF ? uint8_t(unit) : kReplacement;
        }
        buffer[count] = 0;
    }
    int32_t position = 1;
    for (int32_t cell = 0; cell < cells; ++cell) {
        if (line == 1 && position == 6)
            position = 7;
        const uint8_t code = denonDisplayCode(buffer[size_t(cell)], unit_.model);
        const auto [high, low] = cellControls(line, position);
        // Each character travels as two four-bit halves on separate controls: 0x41 is sent as 4
        // and 1.
        cc(deck, high, code >> 4);
        cc(deck, low, code & 0x0F);
        ++position;
    }
}

void DenonMidiOutput::showNumber(int32_t deck, int32_t value)
{
    if (!unit_.hasDisplay() || !addressable(deck))
        return;
    // The two lowest values are codes, -100 for dashes and -101 for blank, so anything below -101
    // also blanks the field. Otherwise 345 is sent as 3 and 45, 7 as blank and 7, and -12 as
    // dashes and 12.
    value = std::clamp(value, -101, 999);
    uint8_t high = 0;
    uint8_t low = 0;
    if (value == -100) {
        high = low = kDigitsDashes;
    } else if (value == -101) {
        high = low = kDigitsBlank;
    } else if (value < 0) {
        high = kDigitsDashes;
        low = uint8_t(-value);
    } else if (value < 100) {
        high = kDigitsBlank;
        low = uint8_t(value);
    } else {
        high = uint8_t(value / 100);
        low = uint8_t(value % 100);
    }
    cc(deck, 64, high);
    ZvThread::yield();
    cc(deck, 65, low);
    ZvThread::yield();
}

void DenonMidiOutput::showBpm(int32_t deck, float value)
{
    if (!unit_.hasDisplay() || !addressable(deck))
        return;
    const double v = std::fabs(double(value));
    int32_t high = 0;
    int32_t low = 0;
    if (v <= f(99.99f)) {
        // Rounds to the nearest tenth before the digits are cut: 87.46 becomes 87.51 and is sent
        // as 8 and 75, read as 87.5. A value of 99.96 carries over to 10 and 0, read as 100.0.
        const double shifted = v + f(0.05f);
        high = int32_t(std::trunc(shifted * f(0.1f)));
        low = int32_t(std::trunc(std::fmod(shifted, 10.0) * 10.0));
    } else if (const auto digits = largeDigits(v)) {
        std::tie(high, low) = *digits;
    } else {
        // A value that has no form on the display leaves the field as it is.
        return;
    }
    cc(deck, 115, uint8_t(high));
    ZvThread::yield();
    cc(deck, 116, uint8_t(low));
    ZvThread::yield();
}

void DenonMidiOutput::showPitch(int32_t deck, float value, bool showSign)
{
    if (!unit_.hasDisplay() || !addressable(deck))
        return;
    // On this model the value is scaled down and limited first, so it always takes the
    // three-decimal form below and never reaches the dash and blank codes.
    if (unit_.model == 2)
        value = std::clamp(value / 10.0f, -9.99f, 9.99f);
    const double m = std::fabs(double(value));
    std::array<bool, 3> dots{};
    int32_t high = 0;
    int32_t low = 0;
    // The digits alone are ambiguous: 1.25 and 12.5 both give 12 and 50, and only the dot that is
    // lit tells them apart.
    if (m <= f(9.999f)) {
        dots = {false, false, true};
        high = int32_t(std::trunc(m * 10.0));
        low = int32_t(std::trunc(m * 1000.0)) % 100;
    } else if (m <= f(99.99f)) {
        dots = {false, true, false};
        high = int32_t(std::trunc(m));
        low = int32_t(std::trunc(m * 100.0)) % 100;
    } else if (const auto digits = largeDigits(m)) {
        // The first dot belongs to the one-decimal form; whole numbers and the two codes light
        // none.
        dots = {m <= f(999.9f), false, false};
        std::tie(high, low) = *digits;
    } else {
        return;
    }
    for (int32_t dot = 0; dot < 3; ++dot)
        setLedForModel(deck, 10 + dot, dots[size_t(dot)] ? kSegmentOn : kSegmentOff);
    uint8_t sign = 0;
    // 1 is plus and 2 is minus. Values within a thousandth of zero get no sign, nor do the dash
    // and blank codes.
    if (m < 10000.0 && showSign)
        sign = value >= 0.001f ? 1 : value <= -0.001f ? 2 : 0;
    cc(deck, 69, sign);
    ZvThread::yield();
    const bool hs5500 = unit_.model == 2;
    cc(deck, hs5500 ? 113 : 70, uint8_t(high));
    ZvThread::yield();
    cc(deck, hs5500 ? 114 : 71, uint8_t(low));
    ZvThread::yield();
}

// Here p selects the deck record and deck is the MIDI channel. The position is in frames, with -1
// asking for dashes and -2 for an empty field; other values below -1 are ignored.
void DenonMidiOutput::showTime(int32_t p, int32_t deck, float position, bool framesMode)
{
    if (!unit_.hasDisplay() || !addressable(deck) || p < 0 || p >= kDeckRecords)
        return;
    DenonDeckState& record = unit_.decks[size_t(p)];
    if (position <= -1.0f) {
        uint8_t code = 0;
        if (position == -2.0f)
            code = kDigitsBlank;
        else if (position == -1.0f)
            code = kDigitsDashes;
        else
            return;
        // 200 is out of reach for all three fields, which stop at 99, 59 and 99, so the next real
        // position is sent in full.
        record.shownFrames = record.shownSeconds = record.shownMinutes = kTimeCacheCleared;
        cc(deck, 68, code);
        cc(deck, 67, code);
        ZvThread::yield();
        cc(deck, 66, code);
        cc(deck, 72, 0);
        ZvThread::yield();
        cc(deck, kSegmentOff, 33);
        return;
    }
    const float period = unit_.samplePeriod.load();
    // In single precision, as the unit's own clock runs: 59.5 s of frames show as 59.50.
    const float t = position * period;
    const float whole = std::floor(t);
    // Half a second gives 37 in frames mode, with 75 to the second, and 50 in hundredths.
    const auto sub = uint8_t(std::trunc((t - whole) * (framesMode ? 75.0f : 100.0f)));
    const auto s = int64_t(whole);
    const auto seconds = uint8_t(s % 60);
    // Minutes wrap after 99, so 6000 seconds show as 0 minutes.
    const auto minutes = uint8_t((s / 60) % 100);
    if (sub != record.shownFrames) {
        cc(deck, 68, sub);
        record.shownFrames = sub;
        ZvThread::yield();
    }
    const bool secondsChanged = seconds != record.shownSeconds;
    const bool minutesChanged = minutes != record.shownMinutes;
    if (secondsChanged) {
        cc(deck, 67, seconds);
        record.shownSeconds = seconds;
        ZvThread::yield();
    }
    if (minutesChanged) {
        cc(deck, 66, minutes);
        record.shownMinutes = minutes;
        ZvThread::yield();
    }
    // The track length, the warning and the progress bar are refreshed only when the second or
    // minute moves, not on each change of the fraction.
    if (!secondsChanged && !minutesChanged)
        return;

    // The pre-listen deck takes its track length from the library element; the others ask the
    // player element with their own index.
    const float total = p == kPrelistenDeck ? unit_.parameter(kLibraryElement, LibraryParameter_TotalFrames)
                                            : unit_.parameter(uint32_t(p), PlayerParameter_TotalFrames);
    double bar = 0.0;
    if (total == 0.0f) {
        record.lowTimeWarning = false;
    } else {
        // With the remaining-time display on, the position passed in already is the time left;
        // otherwise it is subtracted from the track length. The warning starts under 30 seconds.
        const float remaining = record.displayRemain ? t : total * period - t;
        record.lowTimeWarning = remaining < 30.0f;
        // Runs from 0 to 99; the middle of a track gives 49.
        bar = std::floor(double(position) / double(total) * 99.0);
    }
    // The bar has one control per display mode. Models 2 and 4 take it reversed for remaining
    // time, so 49 is sent as 51.
    if (record.displayRemain) {
        const int32_t model = unit_.model;
        cc(deck, 73, uint8_t(int32_t(model == 2 || model == 4 ? 100.0 - bar : bar)));
    } else {
        cc(deck, 72, uint8_t(int32_t(bar)));
    }
    ZvThread::yield();
}

void DenonMidiOutput::ringSegment(int32_t deck, int32_t k, bool lit, bool ring25)
{
    int32_t led = 33 + k;
    // The 25-segment ring starts elsewhere on the same LEDs: segments 1 to 13 are LEDs 53 to 65,
    // and 14 to 25 continue at 34 to 45. The 32-segment ring uses 34 to 65 in order.
    if (ring25)
        led = k <= 13 ? 52 + k : k + 20;
    cc(deck, lit ? kSegmentOn : kSegmentOff, uint8_t(led));
}

void DenonMidiOutput::redrawRing(int32_t deck, float fillValue, bool ring25)
{
    const int32_t segments = ring25 ? 25 : 32;
    // Cut down to whole segments: 0.5 lights 16 of 32 or 12 of 25.
    const auto lit = int32_t(std::trunc(fillValue * float(segments)));
    // LEDs 46 to 52 lie outside segments 1 to 25, so whatever the larger ring left lit there is
    // cleared separately.
    if (ring25) {
        for (int32_t led = 52; led >= 46; --led)
            cc(deck, kSegmentOff, uint8_t(led));
    }
    for (int32_t k = 1; k <= segments; ++k) {
        ringSegment(deck, k, k <= lit, ring25);
        ZvThread::yield();
    }
}

void DenonMidiOutput::showRing(int32_t p, int32_t deck, float position, bool fill, float fillValue, bool ring25)
{
    if (!unit_.hasDisplay() || !addressable(deck) || p < 0 || p >= kDeckRecords)
        return;
    DenonDeckState& record = unit_.decks[size_t(p)];
    // A deck without a channel of its own draws only while its deck3Layer flag is set.
    if (!unit_.hasChannel(p) && !record.deck3Layer.load())
        return;
    if (fill && fillValue != -1.0f)
        redrawRing(deck, fillValue, ring25);
    // Comes after the fill, so a caller can redraw the fill alone by passing -1 as the position.
    if (position == -1.0f)
        return;
    // Keeps a position just short of a boundary from landing one segment low: 0.4999 would give
    // segment 15 of 32, but 0.5004 gives 16.
    if (position > 0.0f)
        position += 0.0005f;
    position = std::clamp(position, -1.0f, 1.0f);
    // Negative positions count back from the end of the ring: -0.25 becomes 0.75, segment 24 of
    // 32.
    if (position < 0.0f)
        position += 1.0f;
    const auto k = int32_t(std::trunc(position * float(ring25 ? 25 : 32)));
    const int32_t previous = record.ringPosition;
    if (k == previous)
        return;
    // A single marker has to be erased wherever it goes, but a filled ring loses its old end only
    // when it shrinks.
    if (!fill || k < previous)
        ringSegment(deck, previous, false, ring25);
    if (ring25)
        ZvThread::yield();
    record.ringPosition = k;
    // Segment 0 means an empty ring, so nothing is lit for it.
    if (k == 0) {
        if (!ring25)
            ZvThread::yield();
        return;
    }
    // A step of one needs just one LED. After a larger jump the segments in between are out of
    // date, so the ring is drawn anew.
    if (std::abs(k - previous) > 1 && (ring25 || fill)) {
        redrawRing(deck, position, ring25);
        ZvThread::yield();
    } else {
        ringSegment(deck, k, true, ring25);
        ZvThread::yield();
    }
}

void DenonMidiOutput::showRingLevel(int32_t p, bool on, int32_t mode, float value)
{
    if (p < 0 || p >= kDeckRecords)
        return;
    DenonDeckState& record = unit_.decks[size_t(p)];
    // In mixer mode the ring and its LEDs are left untouched.
    if (record.mixerMode.load())
        return;
    const int32_t deck = record.midiChannel;
    const bool fill = true;
    if (!on) {
        setLedForModel(deck, 32, kSegmentOff);
        if (unit_.model == 3 || unit_.model == 65)
            cc(deck, kLedOff, 59);
        // No position and a fill of 0 switches every segment off.
        showRing(p, deck, -1.0f, fill, 0.0f, false);
    } else if (mode == 1) {
        // Maps 1 to 120 onto the whole ring: 60.5 becomes 0.5, segment 16.
        showRing(p, deck, (value - 1.0f) / 119.0f, fill, -1.0f, false);
        setLedForModel(deck, 32, kSegmentOn);
    } else {
        setLedForModel(deck, 32, kSegmentOff);
        showRing(p, deck, value, fill, -1.0f, true);
    }
}

// Kinds come in on and off pairs: 0 and 1 for the dots, 2 and 3 for the segments with their
// indicator. Kinds 4 and 5 switch both parts on or off through two nested calls. Group 3 addresses
// groups 1 and 2 together, while group 0 is only recorded and has no LEDs.
void DenonMidiOutput::setMarkerLeds(int32_t p, int32_t deck, int32_t group, int32_t kind)
{
    if (!unit_.hasDisplay() || !addressable(deck) || p < 0 || p >= kDeckRecords)
        return;
    DenonDeckState& record = unit_.decks[size_t(p)];
    if (group >= 0 && group <= 2)
        record.markerKinds[size_t(group)] = kind;
    if (group == 0)
        return;
    if (kind == 4) {
        setMarkerLeds(p, deck, group, 0);
        setMarkerLeds(p, deck, group, 2);
        return;
    }
    if (kind == 5) {
        setMarkerLeds(p, deck, group, 1);
        setMarkerLeds(p, deck, group, 3);
        return;
    }
    struct Group
    {
        uint8_t dots[2];
        uint8_t segments[2];
        uint8_t indicator;
    };
    static constexpr Group groups[] = {{{22, 26}, {24, 28}, 36}, {{23, 27}, {25, 29}, 37}};
    for (int32_t at = 0; at < 2; ++at) {
        if (group != 3 && group != at + 1)
            continue;
        const Group& leds = groups[at];
        if (kind == 0 || kind == 1) {
            for (uint8_t led : leds.dots)
                setLedForModel(deck, led, kind == 0 ? kSegmentOn : kSegmentOff);
        } else if (kind == 2 || kind == 3) {
            for (uint8_t led : leds.segments)
                setLedForModel(deck, led, kind == 2 ? kSegmentOn : kSegmentOff);
            cc(deck, kind == 2 ? kLedOn : kLedOff, leds.indicator);
            ZvThread::yield();
        }
    }
}

void DenonMidiOutput::setMarkerMode(int32_t p, int32_t on)
{
    if (p < 0 || p >= kDeckRecords)
        return;
    DenonDeckState& record = unit_.decks[size_t(p)];
    const int32_t deck = record.midiChannel;
    if (!unit_.hasDisplay() || !addressable(deck))
        return;
    // Both groups are darkened first, so that afterwards no group but the active one can be lit.
    setMarkerLeds(p, deck, 3, 1);
    setMarkerLeds(p, deck, 3, 3);
    if (on == 2) {
        // Group 0 has no LEDs, so it falls back to group 1.
        if (record.activeMarkerGroup == 0)
            record.activeMarkerGroup = 1;
        setMarkerLeds(p, deck, record.activeMarkerGroup, 4);
        record.markerMode = true;
        cc(deck, kLedOn, 30);
    } else {
        record.markerMode = false;
        cc(deck, kLedOff, 30);
    }
    ZvThread::yield();
}

void DenonMidiOutput::showCueLed(int32_t p, float value)
{
    if (p < 0 || p >= kDecksWithSettings || !hasPort())
        return;
    DenonDeckState& record = unit_.decks[size_t(p)];
    const auto cue = int32_t(unit_.parameter(uint32_t(p), PlayerParameter_ActiveCue));
    // Keeps cue - 1 within the five entries of hotCuePresent.
    if (cue <= 0 || cue >= 6)
        return;
    auto& present = record.hotCuePresent[size_t(cue - 1)];
    // A value equal to cueReference normally changes nothing, and the LED is then sent again with
    // the remembered state.
    if (value == 0.0f && record.cueReference == 8192)
        present = false;
    else if (value != float(record.cueReference))
        present = true;
    // Cues 1 to 5 sit on the odd LEDs 17 to 25.
    setLed(record.midiChannel, 2 * cue + 15, present ? kLedOn : kLedOff);
}

void DenonMidiOutput::updateBpmMatchLeds()
{
    if (!unit_.hasDisplay() || !hasPort())
        return;
    std::array<float, kDecksWithSettings> bpm{};
    for (uint32_t element = 0; element < kDecksWithSettings; ++element)
        bpm[element] = unit_.parameter(kMasterElement, MasterParameter_BpmPlayer, 0.0f, 0, element);
    // Motorised units show both kinds of match on LED 9.
    const uint8_t farLed = unit_.isMotorised() ? 9 : 10;
    for (int32_t i = 0; i < 3; ++i) {
        bool near = false;
        bool far = false;
        // A BPM of 0 never counts as a match, otherwise decks that all report 0 would light up.
        if (bpm[size_t(i)] != 0.0f) {
            for (int32_t j = 0; j < kDecksWithSettings; ++j) {
                if (j == i || bpm[size_t(j)] != bpm[size_t(i)])
                    continue;
                // Only the pairs 0-1 and 2-3 are near; every other pair is far.
                const bool isFar = std::abs(i - j) > 1 || (std::min(i, j) == 1 && std::max(i, j) == 2);
                (isFar ? far : near) = true;
            }
        }
        // Skips decks synced to the master, leaving their two LEDs and the remembered state alone.
        if (unit_.parameter(uint32_t(i), PlayerParameter_SyncToMaster) == 1.0f)
            continue;
        const int32_t channel = unit_.deckToChannel[size_t(i)];
        if (channel < 0 || channel >= kAddressableChannels)
            continue;
        DenonDeckState& record = unit_.decks[size_t(i)];
        // Each call sends at most one change per deck; a second one waits for the next call.
        if (near && !record.bpmNearShown) {
            record.bpmNearShown = true;
            cc(channel, kLedOn, 9);
        } else if (far && !record.bpmFarShown) {
            record.bpmFarShown = true;
            cc(channel, kLedOn, farLed);
        } else if (record.bpmNearShown && !near) {
            record.bpmNearShown = false;
            cc(channel, kLedOff, 9);
        } else if (record.bpmFarShown && !far) {
            record.bpmFarShown = false;
            cc(channel, kLedOff, farLed);
        } else {
            continue;
        }
        ZvThread::yield();
    }
}

// Expresses the speed as a whole percentage above or below normal, and records in
// motorCompensation what that rounding costs against the target speed. Switching off also releases
// the platter and darkens related LEDs on models 2 and 4.
void DenonMidiOutput::setPlatterMotor(int32_t p, bool on, float speed)
{
    if (!unit_.isMotorised() || !threadAlive_.load() || p < 0 || p >= kDeckRecords)
        return;
    DenonDeckState& record = unit_.decks[size_t(p)];
    const int32_t deck = record.midiChannel;
    record.motorStopped = !on;
    if (!on) {
        // A platter without its motor is not held in a scratch.
        if (platterRelease_)
            platterRelease_(p);
        if (unit_.model == 4 && !record.mixerMode.load())
            setLedForModel(deck, 32, kSegmentOff);
        if (unit_.model == 2) {
            record.levelLed = false;
            if (addressable(deck))
                cc(deck, kLedOff, 59);
        }
    }
    float s = std::clamp(speed, -2.0f, 2.0f);
    // Speeds this close to normal are snapped to exactly 1, which gives 0 percent and a ratio of
    // 1.
    if (s > 0.9997f && s < 1.002f)
        s = 1.0f;
    // The bend is added to the magnitude, so it has the same effect in both directions; the sign
    // is sent separately.
    const float a = std::fabs(s) + record.bendOffset.load();
    int32_t percent = 0;
    float ratio = 1.0f;
    // 0.9 gives 10 percent and a ratio of 0.9; 1.05 gives 5 percent and 1.05. The ratio is rebuilt
    // from the rounded percentage because that is the speed requested of the motor.
    if (a < 1.0f) {
        percent = 100 - int32_t(std::floor((a + 0.005f) * 100.0f));
        ratio = float(100 - percent) / 100.0f;
    } else {
        percent = int32_t(std::floor((a - 1.0f + 0.005f) * 100.0f));
        ratio = float(100 + percent) / 100.0f;
    }
    const float target = record.targetSpeed.load();
    if (p < kDecksWithSettings && unit_.parameter(uint32_t(p), PlayerParameter_TimeStretchEnabled) == 1.0f)
        ratio = 1.0f;
    else if (target == 0.0f)
        ratio = 0.0f;
    else if (unit_.model == 4 && p < kDecksWithSettings && unit_.parameter(uint32_t(p), PlayerParameter_SyncToMaster) == 1.0f)
        ratio = unit_.parameter(uint32_t(p), PlayerParameter_Pitch);
    else
        ratio /= target;
    // For a speed and target of 1.004 the motor is sent 0 percent, the ratio is about 0.996 and
    // the compensation about 1.004. A bend is temporary, so the last value is kept while one is
    // active.
    if (on && record.bendOffset.load() == 0.0f)
        record.motorCompensation = 2.0 - double(ratio);

    const auto status = uint8_t(0xB0 + deck);
    // An installed motor sender replaces the normal path entirely, including the channel check and
    // the safe mode queue.
    const auto send = [&](uint8_t control, uint8_t value) {
        if (motorSender_)
            motorSender_(status, control, value);
        else
            sendMidi(status, control, value);
    };
    send(102, a > 0.0f && on ? 127 : 0);
    // The percentage has no sign; the control carries it, 104 for normal speed and above, 105 for
    // below.
    send(a >= 1.0f ? 104 : 105, uint8_t(percent));
    send(103, s >= 0.0f ? 0 : 127);
}

} // namespace Zelvora::Denon
