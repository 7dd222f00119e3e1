// How long a test's full-length track is. Where a track's length only adds minutes of decoding
// and rendering on one thread, a row runs at full length in the normal build and on a track an
// eighth as long under ThreadSanitizer: that sanitizer makes those minutes many times as long,
// and the threads meet on a short track as they do on a long one. A length that the code under
// test treats differently (the grid editor's reload limit, a decoder's resolution step) is no
// such length: pass it on as it is.
//
//     constexpr double kTrackSeconds = TrackLength::fullLength(960.0);   // 120 s under the sanitizer
//     FarJump{..., TrackLength::fullLength(840.0), ...}                  // where the move goes
#pragma once

namespace TrackLength {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kShortened = true;
#else
inline constexpr bool kShortened = false;
#endif

// Every length and every place on the track scaled alike, so that a row keeps its shape: the
// move still lands near the end, a section at another tempo still lies before it.
inline constexpr double kScale = kShortened ? 0.125 : 1.0;

// `seconds` of a full-length track (its length, or a place in it) in this build.
constexpr double fullLength(double seconds) { return seconds * kScale; }

} // namespace TrackLength
