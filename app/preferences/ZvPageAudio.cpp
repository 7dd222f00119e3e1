/*
 * Builds the audio page and turns its control events into changes on the mixer, the decks and the
 * preferences controller. List choices and slider changes only start a one-shot timer; onOneShot
 * does the work and reads the control at that moment. Values come back through the add, clear,
 * select and set methods, which change lists and slider under a Filling so that onSelectionChange
 * does not take them for the user's choices. currentRate_ and step_ keep the last rate and step
 * received, for use while the slider moves.
 */
#include "app/preferences/ZvPageAudio.h"

#include "app/ZvControllerMixer.h"
#include "app/ZvEngine.h"
#include "app/preferences/ZvControllerPreferences.h"
#include "app/preferences/ZvPreferencesEngine.h"
#include "audio/engine/ZvSoundcard.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include <QSlider>

using namespace Zelvora;
using namespace Zelvora::Gui;
using namespace Zelvora::AudioUnit;

namespace {

using K = ZvDialogItemKind;
// The sample count in the latency item is only a starting text; setBufferSize and sliderMoved
// replace it.
constexpr ZvDialogItem items[] = {
    {K::Static, -1, u"Soundcard Driver:", 37, 10, 187, 8},
    {K::ComboBox, ZvPageAudio::kDrivers, nullptr, 37, 20, 187, 14},
    {K::Static, -1, u"Sample Rate:", 37, 40, 67, 8},
    {K::ComboBox, ZvPageAudio::kSampleRates, nullptr, 37, 50, 55, 14},
    {K::Button, ZvPageAudio::kControlPanel, u"Control Panel", 166, 50, 58, 14},
    {K::CheckBox, ZvPageAudio::kDriverRunning, u"ASIO Running", 166, 68, 61, 10},
    {K::Static, -1, u"Latency:", 37, 81, 29, 8},
    {K::Trackbar, ZvPageAudio::kLatencySlider, nullptr, 81, 78, 140, 20},
    {K::CentredStatic, ZvPageAudio::kLatencyText, u"1024 Samples", 87, 99, 133, 8},
    {K::Static, -1,
     u"Smaller buffer sizes yield faster control response and lower audio latency; however, smaller buffers "
     u"require more cpu power than larger ones. If your audio is popping or crackling, increase the buffer size.",
     37, 111, 187, 34},
    {K::CheckBox, ZvPageAudio::kUsbReconnect, u"Enable USB audio auto reconnect", 37, 155, 150, 10},
    {K::Static, -1,
     u"If enabled, auto detection of external controllers will also reconnect audio. If you are using a usb "
     u"audiocard that is also an external controller this should be enabled, this way audio will reconnect if usb "
     u"cable gets unplugged and plugged back in.",
     37, 168, 187, 42},
};
constexpr ZvDialogTemplate pageTemplate{101, u"Audio", 263, 228, items, int32_t(std::size(items))};

constexpr int32_t kTextLimit = 128;

} // namespace

ZvPageAudio::ZvPageAudio(ZvAppPreferences* sheet) : ZvPreferencePage(pageTemplate, sheet) {}

// Milliseconds are frames / rate * 1000, so 512 frames at 44100 Hz give "512 Samples (11.6 ms)". A
// rate of 0 takes its own branch because it cannot be divided by.
ZvObjectPtr<ZvString> ZvPageAudio::latencyText(uint32_t frames, uint32_t rate)
{
    ZvObjectPtr<ZvString> text;
    if (rate == 0)
        text = ZvString::stringWithFormat(u"%ld Samples", int32_t(frames));
    else
        text = ZvString::stringWithFormat(u"%ld Samples (%0.1f ms)", int32_t(frames),
                                          double(float(frames) / float(rate) * 1000.0f));
    if (text && text->length() > kTextLimit)
        text = ZvString::stringWithCharacters(text->wideChars(), kTextLimit);
    return text;
}

bool ZvPageAudio::onInitDialog()
{
    // The control panel button and the running switch stay hidden until selectDriver reports an
    // ASIO device.
    showItem(kControlPanel, false);
    enableItem(kControlPanel, false);
    showItem(kDriverRunning, false);
    if (auto* slider = qobject_cast<QSlider*>(itemWidget(kLatencySlider))) {
        slider->setTickPosition(QSlider::TicksBelow);
        // Dragging shows the snapped size; letting go, a click on the track or a key applies it.
        QObject::connect(slider, &QSlider::sliderMoved, slider, [this] { sliderMoved(true, false); });
        QObject::connect(slider, &QSlider::sliderReleased, slider, [this] { sliderMoved(true, true); });
        // Qt emits actionTriggered once the slider position has moved but before the value
        // follows, so the position set here becomes the value. With a step of 64, 300 becomes 256.
        // SliderMove is left out because drags arrive through sliderMoved.
        QObject::connect(slider, &QSlider::actionTriggered, slider, [this, slider](int action) {
            if (action != QAbstractSlider::SliderMove) {
                const int32_t position = slider->sliderPosition() / step_ * step_;
                slider->setSliderPosition(position);
                sliderMoved(false, true);
            }
        });
    }
    reloadDeviceLists();
    checkItem(kDriverRunning, true);
    // Each opening starts as running, so onDestroy restarts the mixer only if it was stopped while
    // the page was open.
    running_ = true;
    checkItem(kUsbReconnect, engineSettings()->usbAudioAutoConnect());
    return true;
}

void ZvPageAudio::sliderMoved(bool snap, bool apply)
{
    auto* slider = qobject_cast<QSlider*>(itemWidget(kLatencySlider));
    if (!slider)
        return;
    int32_t position = slider->sliderPosition();
    if (snap) {
        position = position / step_ * step_;
        // During a drag only the text shows the snapped size and the handle stays under the
        // pointer. Qt clears the down state before it emits sliderReleased, so the handle snaps on
        // release.
        if (!slider->isSliderDown())
            slider->setValue(position);
    }
    if (apply)
        startOneShot(kBufferTimer);
    setItemText(kLatencyText, latencyText(uint32_t(position), currentRate_).get());
}

void ZvPageAudio::addDriverName(const ZvString* name)
{
    Filling filling(*this);
    addString(kDrivers, name);
}

void ZvPageAudio::clearDriverNames()
{
    Filling filling(*this);
    resetContent(kDrivers);
}

void ZvPageAudio::selectDriver(const ZvString* name, int32_t driverType)
{
    if (!isWindow())
        return;
    {
        // The guard covers just the selection; a null name leaves the list as it is.
        Filling filling(*this);
        if (name)
            selectString(kDrivers, name);
    }
    // JACK takes the place of the ASIO drivers.
    const bool asio = uint32_t(driverType) == Soundcard::kZvDriverTypeAsio;
    const bool sl1 = uint32_t(driverType) == Soundcard::kZvDriverTypeSL1;
    // An ASIO device locks both the rate and the slider here and offers its control panel instead.
    // SL1 locks only the rate.
    enableItem(kSampleRates, !asio && !sl1);
    enableItem(kLatencySlider, !asio);
    showItem(kControlPanel, asio);
    enableItem(kControlPanel, asio);
    showItem(kDriverRunning, asio);
}

void ZvPageAudio::addSampleRate(const ZvNumber* rate)
{
    if (!rate)
        return;
    Filling filling(*this);
    // Uses the same "%d" form that selectSampleRate searches for; the two must stay alike for the
    // current rate to be found.
    addSorted(kSampleRates, ZvString::stringWithFormat(u"%d", rate->intValue()).get());
}

void ZvPageAudio::clearSampleRates()
{
    Filling filling(*this);
    resetContent(kSampleRates);
}

void ZvPageAudio::selectSampleRate(const ZvNumber* rate)
{
    if (!isWindow())
        return;
    // Kept for sliderMoved, which has no rate passed to it. A null rate becomes 0, and the latency
    // text then leaves out the milliseconds.
    currentRate_ = rate ? rate->unsignedIntValue() : 0;
    Filling filling(*this);
    selectString(kSampleRates, ZvString::stringWithFormat(u"%d", int32_t(currentRate_)).get());
}

void ZvPageAudio::setBufferSize(const ZvNumber* frames, const ZvNumber* rate)
{
    if (!isWindow())
        return;
    const uint32_t size = frames ? frames->unsignedIntValue() : 0;
    {
        Filling filling(*this);
        setPosition(kLatencySlider, int32_t(size));
    }
    // Shows the size received, even if the slider had to clamp it to its range.
    setItemText(kLatencyText, latencyText(size, rate ? rate->unsignedIntValue() : 0).get());
}

void ZvPageAudio::setBufferSizeRange(uint32_t minimum, uint32_t maximum, uint32_t step)
{
    auto* slider = qobject_cast<QSlider*>(itemWidget(kLatencySlider));
    if (!slider)
        return;
    // At least 1, because sliderMoved and the slider's action handler divide by it.
    step_ = step > 0 ? int32_t(step) : 1;
    Filling filling(*this);
    slider->setRange(int32_t(minimum), int32_t(maximum));
    slider->setSingleStep(step_);
    // A page step and the tick spacing are four steps: 4 * 64 = 256 samples.
    slider->setPageStep(4 * step_);
    slider->setTickInterval(4 * step_);
}

void ZvPageAudio::onCommand(int32_t id)
{
    ZvControllerMixer* mixerController = mixer();
    switch (id) {
    case kControlPanel:
        // The mixer is stopped before its control panel is requested and stays stopped until the
        // running switch is ticked or the page closes. The refresh afterwards picks up what the
        // mixer then reports.
        checkItem(kDriverRunning, false);
        running_ = false;
        if (mixerController) {
            mixerController->setRunning(false);
            mixerController->setProperty(MixerProperty_AsioControlPanel, 0, 0, nullptr);
        }
        if (controller())
            controller()->refreshFromMixer();
        break;
    case kDriverRunning:
        running_ = isItemChecked(kDriverRunning);
        if (mixerController)
            mixerController->setRunning(running_);
        // Starting again also sends the slider's buffer size to the mixer and the decks once the
        // timer runs out.
        if (running_)
            startOneShot(kBufferTimer);
        break;
    case kUsbReconnect:
        engineSettings()->setUsbAudioAutoConnect(isItemChecked(kUsbReconnect));
        break;
    default:
        break;
    }
}

void ZvPageAudio::onSelectionChange(int32_t id)
{
    // Without this test, a refresh that fills the lists would start the timers, and they would
    // apply the same values and refresh again.
    if (filling())
        return;
    if (id == kDrivers)
        startOneShot(kDriverTimer);
    else if (id == kSampleRates)
        startOneShot(kRateTimer);
}

void ZvPageAudio::onOneShot(int32_t timerId)
{
    switch (timerId) {
    case kDriverTimer:
        if (controller())
            controller()->selectSoundcardDriver(itemText(kDrivers).get());
        break;
    case kBufferTimer:
        applyBufferSize();
        break;
    case kRateTimer:
        // A negative selection means no rate is chosen, so there is no number to read.
        if (controller() && currentSelection(kSampleRates) >= 0)
            controller()->setSampleRate(uint32_t(itemInteger(kSampleRates)));
        break;
    default:
        break;
    }
}

// Sets the mixer first and the decks to the same size. applyBufferSizeToPlayers then reads back
// what the mixer kept and gives the decks that, so they end up matching the mixer even if it
// settled on another size.
void ZvPageAudio::applyBufferSize()
{
    ZvControllerMixer* mixerController = mixer();
    if (!mixerController)
        return;
    auto frames = ZvNumber::numberWithInt(position(kLatencySlider));
    mixerController->setProperty(kZvAudioUnitPropertyMaximumFrames, 0, 0, frames.get());
    for (uint32_t deck : {ZvEngine::kElementPlayer1, ZvEngine::kElementPlayer2, ZvEngine::kElementPlayer3})
        if (ZvController* player = engineController(deck))
            player->setProperty(kZvAudioUnitPropertyMaximumFrames, 0, 0, frames.get());
    if (controller())
        controller()->applyBufferSizeToPlayers();
}

void ZvPageAudio::onDestroy()
{
    // A soundcard stopped for its control panel runs again when the page goes.
    if (!running_)
        if (ZvControllerMixer* mixerController = mixer())
            mixerController->setRunning(true);
    // Cleared so that a second call does not start the mixer again.
    running_ = true;
}
