// AlsaPcm: one ALSA PCM stream (playback or capture) of 16-bit interleaved samples, opened
// non-blocking, with the play position the sound back ends pace themselves by. Owned by one
// back end; configured, started and stopped from the GUI thread, written and read by that back
// end's timer thread while it runs (never both at once: the back end's spin flag keeps them
// apart). Not copyable.
#pragma once

#include <cstdint>
#include <memory>

namespace Platform {

enum class AlsaDirection
{
    Playback,
    Capture,
};

// Keeps ALSA from writing its own error texts to stderr (from whichever thread met them, the
// timer thread included); every caller here looks at the results instead. Once per process.
void alsaSilenceMessages() noexcept;

class AlsaPcm
{
public:
    AlsaPcm();
    ~AlsaPcm();

    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;

    // Opens the PCM named `name` (an ALSA PCM name such as "default" or "hw:CARD=PCH,DEV=0").
    // Answers 0, or a negative errno: -EBUSY (or -EAGAIN) while another program holds the
    // device, another value when the name does not name a device. Closes any stream first.
    int open(const char* name, AlsaDirection direction) noexcept;
    bool isOpen() const noexcept;
    // Drops what is queued and closes. Nothing when not open.
    void close() noexcept;

    // Sets signed 16-bit little-endian interleaved samples at `rate` with `channels`, a device
    // buffer of at least `bufferFrames` (as near as the device allows) and a period near
    // `periodFrames`, and prepares the stream. False when the device refuses the format, the
    // rate or the channel count; the stream is then unconfigured.
    bool configure(uint32_t rate, uint32_t channels, uint32_t bufferFrames, uint32_t periodFrames) noexcept;
    // The device buffer in frames that configure obtained (0 before).
    uint32_t deviceBufferFrames() const noexcept;

    // Starts this stream and `other` together where the device can link them (a capture
    // stream linked to its playback stream); otherwise they are started one after the other
    // when `start` is called on each. Answers whether they are linked.
    bool linkTo(AlsaPcm& other) noexcept;

    // Starts the stream (a playback stream also starts on its first write). False when the
    // device refuses.
    bool start() noexcept;
    // Drops what is queued; the stream stays open and configured but stops until the next
    // start or write.
    void drop() noexcept;
    // Releases the configuration (the device's buffer); configure must run again.
    void unconfigure() noexcept;
    // Started and not dropped since.
    bool isRunning() const noexcept;

    // Playback: queues up to `frames` frames without blocking and answers how many the device
    // took (0 when it is full or failed). An underrun is recovered from here. Timer thread.
    uint32_t write(const void* data, uint32_t frames) noexcept;
    // Capture: takes up to `frames` recorded frames without blocking and answers how many
    // there were. An overrun is recovered from here. Timer thread.
    uint32_t read(void* data, uint32_t frames) noexcept;

    // Playback: frames written since configure.
    uint64_t framesWritten() const noexcept;
    // Playback: the position of the play cursor in frames since configure. It is the device's
    // own position (frames written less the frames still queued), but it never runs ahead of
    // the monotonic clock at the stream's rate (with 0.1% to spare): a device that consumes
    // faster than real time, such as ALSA's null and file PCMs, is then still played out at
    // the rate, and a real device is never overtaken. Never moves backwards. Timer thread.
    uint64_t playPosition() noexcept;

private:
    struct State;
    // Behind a pointer so that no ALSA header reaches the layers above.
    std::unique_ptr<State> state_;
};

} // namespace Platform
