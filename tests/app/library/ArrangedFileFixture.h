// Full-length arranged tracks as files for the scanner's tests.
#pragma once

#include "tests/dsp/ArrangedTrack.h"
#include "tests/dsp/GrooveTrack.h"

#include <cstdint>
#include <string>

// A full-length arranged track (AnalysisFixture::arrangedTrack) as a 16-bit WAV, or encoded from
// that to MP3 (ID3v2.3), named after its arrangement and rate; its kicks are the track's beats.
// Made once per test run (the fixture cache) and copied into `folder`.
std::string arrangedTrackFile(const std::string& folder, const AnalysisFixture::Arrangement& arrangement,
                              uint32_t sampleRate, const std::string& extension);

// A groove of the beat-grid tables (AnalysisFixture::grooveCaseTrack) as such a file; the file
// cannot be made (the test fails) when the groove's drum kit is missing.
std::string grooveTrackFile(const std::string& folder, const AnalysisFixture::GrooveCase& groove, uint32_t sampleRate,
                            const std::string& extension);
