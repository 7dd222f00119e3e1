// The codec layer's process-wide strings: the option keys of decoders and encoders and the
// extension lists by which the path factory picks a decoder. Made once by
// initializeCodecStatics at start-up (user-interface thread, before any worker starts) and
// released by releaseCodecStatics at exit; null outside that span, read-only from any thread
// within it. Option dictionaries find their values by the keys' text, so an equal string made
// elsewhere finds the same entry.
#pragma once

#include "foundation/ZvObjectPtr.h"

namespace Zelvora {
class ZvArray;
class ZvDictionary;
class ZvNumber;
class ZvString;
} // namespace Zelvora

namespace Zelvora::Codecs {

// ---- Decoder option keys (values are ZvNumber)
extern ZvString* ZvDecoderBigEndian;         // bool
extern ZvString* ZvDecoderSampleRate;        // int
extern ZvString* ZvDecoderSampleSize;        // int, bits
extern ZvString* ZvDecoderSamplePacked;      // bool
extern ZvString* ZvDecoderChannels;          // int
extern ZvString* ZvDecoderSampleUnsigned;    // bool
extern ZvString* ZvDecoderIsFloat;           // bool
extern ZvString* ZvDecoderIsAlignedHigh;     // bool
extern ZvString* ZvDecoderIsNonInterleaved;  // bool
extern ZvString* ZvDecoderBytesPerSample;    // int
extern ZvString* ZvDecoderUserValue;         // unsigned 64-bit, the scramble table of type 6
// "PlayerId": which player (or the scanner, 10) opens a compressed file.
extern ZvString* ZvDecoderPlayerId;

// ---- Encoder option keys (values are ZvNumber)
extern ZvString* ZvEncoderBigEndian;         // bool
extern ZvString* ZvEncoderSampleRate;        // int
extern ZvString* ZvEncoderSampleSize;        // int, bits
extern ZvString* ZvEncoderSamplePacked;      // bool
extern ZvString* ZvEncoderChannels;          // int
extern ZvString* ZvEncoderSampleUnsigned;    // bool
extern ZvString* ZvEncoderIsFloat;           // bool
extern ZvString* ZvEncoderIsAlignedHigh;     // bool
extern ZvString* ZvEncoderIsNonInterleaved;  // bool
extern ZvString* ZvEncoderBytesPerSample;    // int
extern ZvString* ZvEncoderUserValue;         // unsigned 64-bit, the scramble table of type 6
extern ZvString* ZvEncoderTempo;             // float
extern ZvString* ZvEncoderTranspose;         // float

// ---- Extension lists (ZvArray of lower-case ZvString, without the dot)
// "voc", "w64", "wav", "sd2", "raw", "paf", "caf", "au", "aifc", "aiff", "aif"
extern ZvArray* ZvSndFileExtensions;
// "wmv", "wma", "mp3", "mp2", "m4a", "mp4", "flac", "mpc", "ogg", "wav", "aif", "aiff"
extern ZvArray* ZvFFmpegExtensions;
// "test" (type 4), "eraw" (type 6)
extern ZvArray* ZvRawExtensions;
// "cda"
extern ZvArray* ZvCdExtensions;

// Makes the keys and lists; FFmpeg is left unloaded (ZvFFmpegLibrary loads it with the first
// compressed file). Objects that already exist are kept, so a second call changes nothing.
// False when a step failed.
bool initializeCodecStatics();
// Releases everything initializeCodecStatics made and clears the pointers; a second call
// finds them cleared.
void releaseCodecStatics();

// ---- Helpers for the factories and the codecs (any thread)
// The lower-cased extension of a path ("" for none, or for a null path).
ZvObjectPtr<ZvString> lowercaseExtension(const ZvString* path);
// True when `list` holds a string equal to `extension`; false for a null list or extension.
bool extensionInList(const ZvArray* list, const ZvString* extension);
// The option under `key` as a number; null when the dictionary, the key or the entry is
// missing or the entry is not a number.
ZvNumber* numberOption(const ZvDictionary* options, const ZvString* key);

} // namespace Zelvora::Codecs
