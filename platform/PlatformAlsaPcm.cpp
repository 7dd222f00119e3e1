#include "platform/PlatformAlsaPcm.h"

#include "platform/PlatformTimer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace Platform {

namespace {

// How much faster than the clock a device may consume before the clock holds it back: enough
// for any real device's crystal to be faster than the system clock without being starved.
constexpr double kClockAllowance = 1.001;

// ALSA reports its errors on stderr by default, from whichever thread met them, the timer
// thread included. The callers here look at every result, so the text adds nothing.
void quietHandler(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsaMessages() noexcept
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(quietHandler); });
}

} // namespace

void alsaSilenceMessages() noexcept
{
    silenceAlsaMessages();
}

struct AlsaPcm::State
{
    snd_pcm_t* pcm = nullptr;
    AlsaDirection direction = AlsaDirection::Playback;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bufferFrames = 0;
    bool configured = false;
    bool linked = false;
    std::atomic<bool> running{false};

    // The play cursor's bookkeeping (playback, timer thread).
    uint64_t written = 0;
    double position = 0.0;
    int64_t lastNs = 0;
    bool clockStarted = false;

    void resetCursor() noexcept
    {
        written = 0;
        position = 0.0;
        lastNs = 0;
        clockStarted = false;
    }
};

AlsaPcm::AlsaPcm() : state_(std::make_unique<State>()) {}

AlsaPcm::~AlsaPcm()
{
    close();
}

int AlsaPcm::open(const char* name, AlsaDirection direction) noexcept
{
    close();
    if (!name)
        return -EINVAL;
    silenceAlsaMessages();
    const snd_pcm_stream_t stream =
        direction == AlsaDirection::Playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    snd_pcm_t* pcm = nullptr;
    const int result = snd_pcm_open(&pcm, name, stream, SND_PCM_NONBLOCK);
    if (result < 0)
        return result;
    state_->pcm = pcm;
    state_->direction = direction;
    return 0;
}

bool AlsaPcm::isOpen() const noexcept
{
    return state_->pcm != nullptr;
}

void AlsaPcm::close() noexcept
{
    if (!state_->pcm)
        return;
    if (state_->linked)
        snd_pcm_unlink(state_->pcm);
    snd_pcm_drop(state_->pcm);
    snd_pcm_close(state_->pcm);
    state_->pcm = nullptr;
    state_->configured = false;
    state_->linked = false;
    state_->running.store(false);
    state_->bufferFrames = 0;
    state_->resetCursor();
}

bool AlsaPcm::configure(uint32_t rate, uint32_t channels, uint32_t bufferFrames, uint32_t periodFrames) noexcept
{
    snd_pcm_t* pcm = state_->pcm;
    if (!pcm || rate == 0 || channels == 0)
        return false;
    unconfigure();

    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0)
        return false;
    // The rate must be exact: the back ends' callers ask for a rate, not a neighbour of it.
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0
        || snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0
        || snd_pcm_hw_params_set_channels(pcm, hw, channels) < 0
        || snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0)
        return false;
    snd_pcm_uframes_t period = std::max<uint32_t>(periodFrames, 16);
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    snd_pcm_uframes_t buffer = bufferFrames;
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (snd_pcm_hw_params(pcm, hw) < 0)
        return false;

    snd_pcm_uframes_t obtained = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &obtained);

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0)
        return false;
    // A playback stream starts on its first frames; the back ends queue their first buffer
    // (or their ring of silence) at once, so no explicit start is needed after an underrun.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    snd_pcm_sw_params_set_avail_min(pcm, sw, 1);
    if (snd_pcm_sw_params(pcm, sw) < 0)
        return false;

    state_->rate = rate;
    state_->channels = channels;
    state_->bufferFrames = uint32_t(obtained);
    state_->configured = true;
    state_->resetCursor();
    return true;
}

uint32_t AlsaPcm::deviceBufferFrames() const noexcept
{
    return state_->bufferFrames;
}

bool AlsaPcm::linkTo(AlsaPcm& other) noexcept
{
    if (!state_->pcm || !other.state_->pcm)
        return false;
    state_->linked = snd_pcm_link(state_->pcm, other.state_->pcm) == 0;
    return state_->linked;
}

bool AlsaPcm::start() noexcept
{
    if (!state_->configured)
        return false;
    const snd_pcm_state_t now = snd_pcm_state(state_->pcm);
    if (now == SND_PCM_STATE_SETUP || now == SND_PCM_STATE_XRUN) {
        if (snd_pcm_prepare(state_->pcm) < 0)
            return false;
    }
    if (snd_pcm_state(state_->pcm) == SND_PCM_STATE_PREPARED) {
        // A linked partner may have started this stream already.
        const int result = snd_pcm_start(state_->pcm);
        if (result < 0 && snd_pcm_state(state_->pcm) != SND_PCM_STATE_RUNNING)
            return false;
    }
    state_->running.store(true);
    return true;
}

void AlsaPcm::drop() noexcept
{
    state_->running.store(false);
    if (state_->pcm && state_->configured)
        snd_pcm_drop(state_->pcm);
}

void AlsaPcm::unconfigure() noexcept
{
    drop();
    if (state_->linked) {
        snd_pcm_unlink(state_->pcm);
        state_->linked = false;
    }
    if (state_->pcm && state_->configured)
        snd_pcm_hw_free(state_->pcm);
    state_->configured = false;
    state_->bufferFrames = 0;
    state_->resetCursor();
}

bool AlsaPcm::isRunning() const noexcept
{
    if (!state_->running.load() || !state_->pcm)
        return false;
    switch (snd_pcm_state(state_->pcm)) {
    case SND_PCM_STATE_PREPARED:
    case SND_PCM_STATE_RUNNING:
    case SND_PCM_STATE_XRUN:  // recovered from at the next write or read
        return true;
    default:
        return false;
    }
}

uint32_t AlsaPcm::write(const void* data, uint32_t frames) noexcept
{
    State& s = *state_;
    if (!s.configured || s.direction != AlsaDirection::Playback || frames == 0)
        return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const snd_pcm_sframes_t result = snd_pcm_writei(s.pcm, data, frames);
        if (result >= 0) {
            if (result > 0)
                s.running.store(true);
            s.written += uint64_t(result);
            return uint32_t(result);
        }
        if (result == -EAGAIN)
            return 0;
        // An underrun (-EPIPE) or a suspend: prepare again and try once more.
        if (snd_pcm_recover(s.pcm, int(result), 1) < 0)
            return 0;
    }
    return 0;
}

uint32_t AlsaPcm::read(void* data, uint32_t frames) noexcept
{
    State& s = *state_;
    if (!s.configured || s.direction != AlsaDirection::Capture || frames == 0)
        return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const snd_pcm_sframes_t result = snd_pcm_readi(s.pcm, data, frames);
        if (result >= 0)
            return uint32_t(result);
        if (result == -EAGAIN)
            return 0;
        if (snd_pcm_recover(s.pcm, int(result), 1) < 0)
            return 0;
        // After an overrun a capture stream must be started again.
        snd_pcm_start(s.pcm);
    }
    return 0;
}

uint64_t AlsaPcm::framesWritten() const noexcept
{
    return state_->written;
}

uint64_t AlsaPcm::playPosition() noexcept
{
    State& s = *state_;
    if (!s.configured || s.direction != AlsaDirection::Playback)
        return 0;
    const int64_t now = monotonicNanoseconds();
    if (!s.clockStarted) {
        // The cursor starts moving with the first frames given to the device.
        if (s.written == 0)
            return 0;
        s.clockStarted = true;
        s.lastNs = now;
    }
    // The device's own cursor: everything written but what it still holds. A stream in error
    // has played all it had.
    snd_pcm_sframes_t queued = 0;
    if (snd_pcm_delay(s.pcm, &queued) < 0 || queued < 0)
        queued = 0;
    const uint64_t held = std::min<uint64_t>(uint64_t(queued), s.written);
    const double device = double(s.written - held);
    const double clock = s.position + double(now - s.lastNs) * 1e-9 * double(s.rate) * kClockAllowance;
    s.position = std::max(s.position, std::min(device, clock));
    s.lastNs = now;
    return uint64_t(s.position);
}

} // namespace Platform
