// ZvInputHardwareVinyl: the part of the vinyl plug-in that touches the audio engine. While the
// plug-in runs it is a renderer on the host's soundcard unit: each soundcard buffer it pulls
// the input channels and hands every enabled deck's stereo pair to that deck's record. It owns
// the three deck records, maps input pairs to decks and serialises every settings change
// against the audio thread with one lock, which the audio thread only tries (a busy lock skips
// the buffer). Made and released by the driver on the GUI thread; `render` runs on the audio
// thread, everything else on the GUI thread.
#pragma once

#include "audio/dsp/ZvAudioBuffers.h"
#include "audio/engine/ZvAudioUnit.h"
#include "audio/engine/ZvAudioUnitEventListener.h"
#include "contract/ZvGraphElements.h"
#include "contract/ZvMixerIds.h"
#include "plugins/vinyl/deck/ZvVinylDecoder.h"

#include <array>
#include <memory>
#include <mutex>

class ZvInputHost;

namespace Zelvora::Vinyl {

inline constexpr int32_t kVinylDeckCount = 3;
inline constexpr uint32_t kSoundcardPropertySampleRate = 2;
inline constexpr uint32_t kSoundcardPropertyStreamFormat = 8;
inline constexpr uint32_t kSoundcardPropertyBufferSize = 12;
inline constexpr uint32_t kSoundcardPropertyDevice = 2000;
inline constexpr uint32_t kVinylInputFrames = 8192;
// The most frames one deck call carries: larger buffers are fed in pieces.
inline constexpr uint32_t kVinylProcessPiece = 1024;
inline constexpr int32_t kPitchResetTicks = 5;

class ZvInputHardwareVinyl : public ZvObject,
                             public AudioUnit::ZvAudioUnitRenderer,
                             public AudioUnit::ZvAudioUnitEventDelegate
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvInputHardwareVinyl", &ZvObject::classRecord};
    const CLASSINFO* classInfo() const override;

    // A started audio side, or null when the host has no soundcard, the soundcard has fewer
    // than two inputs or refuses the renderer.
    static ZvObjectPtr<ZvInputHardwareVinyl> create(ZvInputHost* host,
                                                    const ZvPositionTableProvider& tables = ZvShippedPositionTables());
    // Unhooks the renderer, stops the Serato workers and the listener. Safe to call twice.
    void stop();

    // Audio thread.
    void render(double sampleTime, uint32_t flags, uint32_t frames, Audio::ZvBufferList* buffers) noexcept override;
    // GUI thread: soundcard changes and the decks' time-stretch switch.
    void audioUnitEvent(const AudioUnit::ZvAudioUnitEvent* event, uint32_t reserved) override;
    // GUI thread, from the driver's tick.
    void tick();

    // Wires a deck to the input pair starting at `channel` (even, its pair on the card), or
    // disconnects it with -1. False when refused; the deck keeps its input.
    bool setDeckInput(int32_t deck, int32_t channel);
    int32_t deckInput(int32_t deck) const;
    int32_t usableInputs() const noexcept;

    void setTimecodeOn(int32_t deck, bool on);
    void setAbsoluteMode(int32_t deck, bool on);
    void setStartOffset(int32_t deck, int32_t seconds);
    void setGainDb(int32_t deck, float dB);
    float gainDb(int32_t deck);
    void setBalance(int32_t deck, float balance);
    void setPreAmp(int32_t deck, bool on);
    void setForwardOnly(int32_t deck, bool on);
    bool forwardOnly(int32_t deck);
    void setFormat(int32_t code);
    void setTurntableSpeed(int32_t deck, float rpm);
    void setThreshold(int32_t deck, float dB);

    // The deck's dictionary "VinylInput<deck>" in the "com.zelvora.inputvinyl" preferences.
    // Loading applies the keys present, each clamped to what the settings window offers; an
    // absent "StartOffset" gives 1 s. Saving writes all nine keys.
    void loadDeckPreferences(int32_t deck);
    void saveDeckPreferences(int32_t deck);

    int32_t frameCount() const noexcept { return frameCount_; }
    int32_t sampleRate() const noexcept { return sampleRate_; }
    // The record itself, for reading; change it only through the setters.
    ZvVinylDecoder& deck(int32_t index) { return *decks_[static_cast<size_t>(index)]; }
    int32_t pitchResetCountdown(int32_t deck) const { return pitchResetCountdown_[static_cast<size_t>(deck)]; }

private:
    ZvInputHardwareVinyl() = default;
    ~ZvInputHardwareVinyl() override;
    bool start(ZvInputHost* host, const ZvPositionTableProvider& tables);
    AudioUnit::ZvAudioUnit* controller(uint32_t element) const noexcept;
    void initDecks();
    void markFilledInputs() noexcept;
    bool validDeck(int32_t deck) const noexcept { return deck >= 0 && deck < kVinylDeckCount; }

    ZvObjectPtr<AudioUnit::ZvAudioUnit> device_;
    ZvInputHost* host_ = nullptr;
    const ZvPositionTableProvider* tables_ = nullptr;
    ZvObjectPtr<AudioUnit::ZvAudioUnitEventListener> listener_;
    std::array<int32_t, kVinylDeckCount> pitchResetCountdown_{};
    int32_t frameCount_ = 0;
    int32_t sampleRate_ = 0;
    std::array<int32_t, kVinylDeckCount> inputChannel_{-1, -1, -1};
    ZvObjectPtr<Audio::ZvAudioBuffers> inputBuffers_;
    ZvObjectPtr<Audio::ZvAudioBuffers> deckBuffers_;
    std::mutex lock_;
    bool hooked_ = false;
    std::array<std::unique_ptr<ZvVinylDecoder>, kVinylDeckCount> decks_;
};

} // namespace Zelvora::Vinyl
