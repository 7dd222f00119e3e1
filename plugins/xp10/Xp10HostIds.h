// The library, mixer and master ids the XP10 plug-in uses; the deck ids come from
// app/ZvPlayerParameters.h.
#pragma once

#include <cstdint>

namespace Zelvora::Xp10 {

inline constexpr uint32_t kLibraryElement = 3;
inline constexpr uint32_t kMixerElement = 4;
inline constexpr uint32_t kMasterElement = 5;

inline constexpr uint32_t LibraryParameter_TrackStep = 66000;
inline constexpr uint32_t LibraryParameter_PlayListStep = 66001;
inline constexpr uint32_t LibraryParameter_PlayListExpandCollapseGroup = 66002;
inline constexpr uint32_t LibraryParameter_ToggleWaitlist = 66003;
inline constexpr uint32_t LibraryParameter_ToggleSmartList = 66004;
inline constexpr uint32_t LibraryParameter_ToggleFocusWaitlistTracks = 66007;
inline constexpr uint32_t LibraryParameter_AutoPlay = 66020;
inline constexpr uint32_t LibraryProperty_SelectedTrackFromWaitlistOrTrackList = 67036;
inline constexpr uint32_t LibraryProperty_CasePlayerTrack = 67052;
inline constexpr uint32_t LibraryProperty_PlayerFocusColor = 67053;

inline constexpr uint32_t MixerParameter_SampleRate = 65014;

inline constexpr uint32_t MasterParameter_Bpm = 67000;
inline constexpr uint32_t MasterParameter_BpmPlayer = 67001;

} // namespace Zelvora::Xp10
