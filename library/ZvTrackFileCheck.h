// Whether a track's file is really gone, for the dead-link clean-up. A file that cannot be
// read is only dead when the place it lived in is still there: with its top folder or its
// volume missing (an unplugged drive, an unmounted share) the track is kept, so that
// unplugging a drive never wipes its tracks with their cues, grids, lists and logs.
// Stateless; any thread (it only asks the file manager).
#pragma once

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Recordcase {

enum class TrackFileState
{
    Present,       // readable
    Dead,          // unreadable, and its folder (or a present, non-empty volume above it) exists
    VolumeMissing, // unreadable because its top folder or mount point is missing or empty
};

// `path` uses "/" as separator.
TrackFileState checkTrackFile(const ZvString* path);

} // namespace Zelvora::Recordcase
