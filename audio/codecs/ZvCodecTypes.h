// The codec type ids: what a decoder or encoder reports as the kind of file it reads or writes,
// and what the music library stores for every track and shows by the names below. Constant
// tables only, safe on any thread; this one header is shared by the codecs and the library.
#pragma once

#include <cstdint>

namespace Zelvora::Codecs {

inline constexpr int32_t kZvCodecUnknown = 0;
inline constexpr int32_t kZvCodecWav = 1;
inline constexpr int32_t kZvCodecAiff = 2;
inline constexpr int32_t kZvCodecAu = 3;
// The program's own raw sample files (plain and scrambled).
inline constexpr int32_t kZvCodecRawTest = 4;
inline constexpr int32_t kZvCodecRawPcm = 5;
inline constexpr int32_t kZvCodecRawEncrypted = 6;
inline constexpr int32_t kZvCodecPaf = 7;
inline constexpr int32_t kZvCodecSvx = 8;
inline constexpr int32_t kZvCodecNist = 9;
inline constexpr int32_t kZvCodecVoc = 10;
inline constexpr int32_t kZvCodecIrcam = 11;
inline constexpr int32_t kZvCodecW64 = 12;
inline constexpr int32_t kZvCodecMat4 = 13;
inline constexpr int32_t kZvCodecMat5 = 14;
inline constexpr int32_t kZvCodecPvf = 15;
inline constexpr int32_t kZvCodecXi = 16;
inline constexpr int32_t kZvCodecHtk = 17;
inline constexpr int32_t kZvCodecSds = 18;
inline constexpr int32_t kZvCodecAvr = 19;
inline constexpr int32_t kZvCodecWavex = 20;
inline constexpr int32_t kZvCodecSd2 = 21;
inline constexpr int32_t kZvCodecCaf = 22;
inline constexpr int32_t kZvCodecMp3 = 23;
inline constexpr int32_t kZvCodecFlac = 24;
inline constexpr int32_t kZvCodecAac = 25;
inline constexpr int32_t kZvCodecAppleLossless = 26;
inline constexpr int32_t kZvCodecMp2 = 27;
inline constexpr int32_t kZvCodecWma = 28;
inline constexpr int32_t kZvCodecMusepack = 29;
inline constexpr int32_t kZvCodecOggVorbis = 30;
inline constexpr int32_t kZvCodecShorten = 31;
inline constexpr int32_t kZvCodecTrueAudio = 32;
inline constexpr int32_t kZvCodecWavPack = 33;
inline constexpr int32_t kZvCodecAudioCd = 34;

inline constexpr int32_t kZvCodecTypeCount = 35; // ids 0 ... 34

namespace Detail {

struct CodecTypeRow
{
    const char* displayName;
    // The libsndfile major format of the id (the format word masked with 0x0FFF0000); 0 for
    // ids libsndfile does not read.
    uint32_t sndfileMajorFormat;
};

inline constexpr CodecTypeRow kCodecTypeRows[kZvCodecTypeCount] = {
    {"Unknown", 0},
    {"wav pcm", 0x10000},
    {"aiff", 0x20000},
    {"Sun/NeXT AU format (big endian).", 0x30000},
    {"RAW PCM data used for audioconverter testing.", 0},
    {"RAW PCM data.", 0x40000},
    {"Encrypted RAW PCM data.", 0},
    {"Ensoniq PARIS file format.", 0x50000},
    {"Amiga IFF, SVX8, SV16 format.", 0x60000},
    {"Sphere NIST format.", 0x70000},
    {"VOC files.", 0x80000},
    {"Berkeley,IRCAM,CARL", 0xA0000},
    {"Sonic Foundry's 64 bit RIFF,WAV", 0xB0000},
    {"Matlab (tm) V4.2 , GNU Octave 2.0", 0xC0000},
    {"Matlab (tm) V5.0 , GNU Octave 2.1", 0xD0000},
    {"Portable Voice Format", 0xE0000},
    {"Fasttracker 2 Extended Instrument", 0xF0000},
    {"HMM Tool Kit format", 0x100000},
    {"Midi Sample Dump Standard", 0x110000},
    {"Audio Visual Research", 0x120000},
    {"MS WAVE with WAVEFORMATEX", 0x130000},
    {"Sound Designer 2", 0x160000},
    {"Core Audio File format", 0x180000},
    {"mp3", 0},
    {"FLAC lossless", 0},
    {"aac", 0},
    {"apple lossless", 0},
    {"mp2", 0},
    {"windows media 9.2", 0},
    {"mousepak", 0},
    {"ogg vorbis", 0},
    {"shorten lossless", 0},
    {"true audio lossless", 0},
    {"wave pak lossless", 0},
    {"cda (Audio CD)", 0},
};

} // namespace Detail

// The name the library shows for a codec type id; "Unknown" for any id outside the table.
constexpr const char* codecTypeDisplayName(int32_t codecType) noexcept
{
    if (codecType <= 0 || codecType >= kZvCodecTypeCount)
        return Detail::kCodecTypeRows[0].displayName;
    return Detail::kCodecTypeRows[codecType].displayName;
}

// The libsndfile major format that reads (and for 1, 2 and 5 writes) the id; 0 when
// libsndfile has nothing to do with it.
constexpr uint32_t sndfileMajorFormatForCodecType(int32_t codecType) noexcept
{
    if (codecType <= 0 || codecType >= kZvCodecTypeCount)
        return 0;
    return Detail::kCodecTypeRows[codecType].sndfileMajorFormat;
}

// The codec type id of a libsndfile format word (only its major format counts); 0 for a major
// format outside the table.
constexpr int32_t codecTypeForSndfileFormat(uint32_t format) noexcept
{
    const uint32_t major = format & 0x0FFF0000;
    if (major == 0)
        return kZvCodecUnknown;
    for (int32_t id = 1; id < kZvCodecTypeCount; ++id)
        if (Detail::kCodecTypeRows[id].sndfileMajorFormat == major)
            return id;
    return kZvCodecUnknown;
}

static_assert(codecTypeForSndfileFormat(0x10002) == kZvCodecWav);
static_assert(codecTypeForSndfileFormat(0x180000) == kZvCodecCaf);
static_assert(codecTypeForSndfileFormat(0x90000) == kZvCodecUnknown);

} // namespace Zelvora::Codecs
