// The deck's output gain after an end fade: the track's ReplayGain when the mixer applies
// track gains, else 0 dB. Audio thread safe: the mixer's flag is a single word.
#include "app/ZvControllerPlayer.h"

#include "app/ZvControllerMixer.h"
#include "app/ZvEngine.h"
#include "audio/engine/ZvAudioUnitPlayer.h"

void ZvControllerPlayer::restoreOutputGain() const
{
    ZvController* controller = engineController(ZvEngine::kElementMixer);
    const bool replayGain = controller && controller->isKindOfClass(&ZvControllerMixer::classRecord) &&
                            static_cast<ZvControllerMixer*>(controller)->useReplayGain();
    setPlayer(Zelvora::AudioUnit::ZvAudioUnitPlayer::PlayUnitParameter_OutputGainDb,
              replayGain ? trackGain_.load(std::memory_order_relaxed) : 0.0f);
}
