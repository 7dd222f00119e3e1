// ZvPlaylistDelegate: how the playlist model reports a long operation (adding files, deleting
// tracks, filling a static list) to the application and learns that the user cancelled. The
// application implements it and keeps it alive for the model's life; the model never retains
// it. Called on the model's (main) thread only.
#pragma once

#include <cstdint>

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Recordcase {

class ZvPlaylistDelegate
{
public:
    // Starts a progress display with the title.
    virtual void beginProgress(const ZvString* title) = 0;
    // One step showing the text; false once the user has cancelled.
    virtual bool stepProgress(const ZvString* text) = 0;
    // One step at a position (0 to 100); false once the user has cancelled. Implementations
    // without a position display keep this one, which goes on.
    virtual bool stepProgressWithPercent(const ZvString* text, int32_t percentage)
    {
        (void)text;
        (void)percentage;
        return true;
    }
    // Counts a file that was looked at without being added; false once the user has cancelled.
    virtual bool fileProcessed() = 0;
    virtual void endProgress() = 0;
    // Asks the user to confirm removing tracks from the library and, when confirmed, starts a
    // progress display; false when the user declines.
    virtual bool beginRemoval() = 0;
    // One step of a removal (the arguments are informational); false once cancelled.
    virtual bool stepRemoval(int32_t done, int32_t total) = 0;
    virtual void endRemoval() = 0;
    virtual ~ZvPlaylistDelegate() = default;

protected:
    ZvPlaylistDelegate() = default;
    ZvPlaylistDelegate(const ZvPlaylistDelegate&) = default;
    ZvPlaylistDelegate& operator=(const ZvPlaylistDelegate&) = default;
};

} // namespace Zelvora::Recordcase
