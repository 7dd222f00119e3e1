// ZvDeckTrackReader: how the deck player unit reads a library track record (its beat grid,
// BPM and length in frames). The engine sits below the library, so the application installs
// this reader into ZvAudioUnitPlayer at start-up. Process-wide; any thread.
#pragma once


namespace ZvDeckTrackReader {

// Installs the reader over Zelvora::Recordcase::ZvTrack; installing again changes nothing.
void install() noexcept;
// Removes it again (players then see tracks without grid, tempo or length).
void uninstall() noexcept;

} // namespace ZvDeckTrackReader
