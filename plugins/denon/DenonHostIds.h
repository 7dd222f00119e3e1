// The mixer and library ids the Denon plug-in uses; the deck ids come from app/ZvPlayerParameters.h.
#pragma once

#include <cstdint>

namespace Zelvora::Denon {

// Graph elements.
inline constexpr uint32_t kLibraryElement = 3;
inline constexpr uint32_t kMixerElement = 4;
inline constexpr uint32_t kMasterElement = 5;

// Master (element 5).
inline constexpr uint32_t MasterParameter_Bpm = 67000;
inline constexpr uint32_t MasterParameter_BpmPlayer = 67001;
inline constexpr uint32_t MasterParameter_HalfBeatIndicator = 67002;

// Mixer (element 4).
inline constexpr uint32_t MixerParameter_InputVolume = 65006;
inline constexpr uint32_t MixerParameter_SampleRate = 65014;
inline constexpr uint32_t MixerParameter_Cue = 65015;
inline constexpr uint32_t MixerParameter_Crossfade = 65017;

// Library (element 3).
inline constexpr uint32_t LibraryParameter_TrackStep = 66000;
inline constexpr uint32_t LibraryParameter_PlayListStep = 66001;
inline constexpr uint32_t LibraryParameter_ToggleWaitlist = 66003;
inline constexpr uint32_t LibraryParameter_ToggleSmartList = 66004;
inline constexpr uint32_t LibraryParameter_TrackPageStep = 66008;
inline constexpr uint32_t LibraryParameter_AddCurrentTrackSelectionToWaitList = 66009;
inline constexpr uint32_t LibraryParameter_DeleteCurrentTrackSelectionFromWaitList = 66010;
inline constexpr uint32_t LibraryParameter_AutoPlay = 66020;
inline constexpr uint32_t LibraryParameter_MixNow = 66021;
inline constexpr uint32_t LibraryParameter_Run = 66013;
inline constexpr uint32_t LibraryParameter_Stop = 66014;
inline constexpr uint32_t LibraryParameter_Position = 66018;
inline constexpr uint32_t LibraryParameter_TotalFrames = 66019;
inline constexpr uint32_t LibraryProperty_CasePlayerTrack = 67052;

} // namespace Zelvora::Denon
