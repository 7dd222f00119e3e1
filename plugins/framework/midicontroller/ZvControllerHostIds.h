// The mixer, library and master ids the MIDI controller plug-ins use; the deck ids come from
// app/ZvPlayerParameters.h.
#pragma once

#include <cstdint>

namespace Zelvora {

// Mixer (element 4).
inline constexpr uint32_t MixerParameter_InputVolume = 65006;
inline constexpr uint32_t MixerParameter_InputPostFaderVolume = 65011;
inline constexpr uint32_t MixerParameter_OutputVolume = 65012;
inline constexpr uint32_t MixerParameter_SampleRate = 65014;
inline constexpr uint32_t MixerParameter_Cue = 65015;
inline constexpr uint32_t MixerParameter_CuePgmCrossfade = 65016;
inline constexpr uint32_t MixerParameter_Crossfade = 65017;
inline constexpr uint32_t MixerParameter_CrossFadePoint = 65018;
inline constexpr uint32_t MixerParameter_AssignCrossFadeA = 65019;
inline constexpr uint32_t MixerParameter_AssignCrossFadeB = 65020;

// Library (element 3).
inline constexpr uint32_t LibraryParameter_TrackStep = 66000;
inline constexpr uint32_t LibraryParameter_PlayListStep = 66001;
inline constexpr uint32_t LibraryParameter_PlayListExpandCollapseGroup = 66002;
inline constexpr uint32_t LibraryParameter_AutoPlay = 66020;
inline constexpr uint32_t LibraryProperty_SelectedTrackFromWaitlistOrTrackList = 67036;

// Master (element 5).
inline constexpr uint32_t MasterParameter_Bpm = 67000;
inline constexpr uint32_t MasterParameter_BpmPlayer = 67001;

// The factor's divisor besides the jog resolution: fourteen fives, not 5/9.
inline constexpr double kZvJogK = 0.55555555555555;
// Used when the mixer gives no sample rate.
inline constexpr float kZvFallbackSampleRate = 44100.0f;

} // namespace Zelvora
