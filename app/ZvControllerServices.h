// What the controllers read of the world outside the engine: the clock their timed rules go by
// (choice pause, tempo glide, play log, short taps), the free space of the temporary folder, the
// input-plug-in server whose plug-in settings the decks share, and the modifier keys at the
// moment of an action. Each goes through a seam the program's start-up or a test sets. Any
// thread (the clock is safe on the audio thread).
#pragma once

#include <cstdint>

namespace Zelvora {
class ZvDictionary;
class ZvString;
template <class T>
class ZvObjectPtr;
} // namespace Zelvora

class ZvInputServer;

// Program-clock seconds; the seam's answer when one is set.
double ZvControllerTimeNow() noexcept;
using ZvControllerTimeSource = double (*)();
// Null restores the program clock.
void ZvSetControllerTimeSource(ZvControllerTimeSource source) noexcept;

// The local time of ZvControllerTimeNow as a julian day (the library's date texts).
double ZvControllerLocalNow() noexcept;

// Free bytes of the temporary folder's volume; -1 when it cannot be read.
int64_t ZvTemporaryFolderFreeBytes();
using ZvFreeSpaceSource = int64_t (*)();
// Null restores the file manager's answer.
void ZvSetFreeSpaceSource(ZvFreeSpaceSource source) noexcept;

// The input server the start-up made (not retained; null clears it before the server goes).
void ZvSetControllerInputServer(ZvInputServer* server) noexcept;
ZvInputServer* ZvControllerInputServer() noexcept;
// The settings of the plug-in of that name; null without a server or such a plug-in.
Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> ZvPluginSettings(const char16_t* name);
// Hands a plug-in settings; ignored without a server.
void ZvSetPluginSettings(const char16_t* name, const Zelvora::ZvDictionary* settings);
// Whether a plug-in setting is on: a non-zero number, or a text that reads as one (plug-ins
// hand their settings back as texts). False for a missing key or settings.
bool ZvPluginSettingIsOn(const Zelvora::ZvDictionary* settings, const Zelvora::ZvString* key);
// Every enabled plug-in's tick; nothing without a server.
void ZvTickInputPlugins();

// Left or right Shift, left or right Ctrl held now.
bool ZvShiftDown() noexcept;
bool ZvControlDown() noexcept;
