// The entry points through which ZvSoundcard's factory and listing reach each back end. Each
// back end defines its pair in its own source file (usually forwarding to its class's static
// `soundcardWithDescription` and `availableDevices`), so the factory needs none of their
// headers. Called on the GUI thread only.
#pragma once

#include "audio/engine/ZvSoundcard.h"

#include <cstdint>

namespace Zelvora::Soundcard {

// --- Opening: a new back end, stopped, delegate unset, count 1; null when the device does not
// open. `description` is never null here (the factory handles null itself). ---

// ZvSoundcardNull (type 1); the dictionary is not read.
ZvObjectPtr<ZvSoundcard> nullSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle);
// ZvSoundcardMme (type 2).
ZvObjectPtr<ZvSoundcard> mmeSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle);
// ZvSoundcardDirectX (types 8 and 64). Opens the capture side when the dictionary holds
// "DriverDxCaptureID"; for type 8 the factory hands over a copy without that key.
ZvObjectPtr<ZvSoundcard> directXSoundcardWithDescription(const ZvDictionary* description,
                                                             int64_t windowHandle);
// ZvSoundcardWdm (type 16).
ZvObjectPtr<ZvSoundcard> wdmSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle);
// ZvSoundcardAsio (type 128); `windowHandle` is the driver's system reference.
ZvObjectPtr<ZvSoundcard> asioSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle);
// ZvSoundcardSerato (type 1024).
ZvObjectPtr<ZvSoundcard> seratoSoundcardWithDescription(const ZvDictionary* description, int64_t windowHandle);

// --- Listing: a new dictionary from "DriverName" to device dictionary, never null (empty when
// the back end has nothing to list). `driverMode` is the listing mode the caller passed:
// the MME, DirectSound and WDM listings are empty unless it is kZvDriverModeList. ---

ZvObjectPtr<ZvDictionary> nullAvailableDevices(int64_t windowHandle, uint32_t driverMode);
ZvObjectPtr<ZvDictionary> asioAvailableDevices(int64_t windowHandle, uint32_t driverMode);
ZvObjectPtr<ZvDictionary> seratoAvailableDevices(int64_t windowHandle, uint32_t driverMode);
ZvObjectPtr<ZvDictionary> wdmAvailableDevices(int64_t windowHandle, uint32_t driverMode);
ZvObjectPtr<ZvDictionary> directXAvailableDevices(int64_t windowHandle, uint32_t driverMode);
ZvObjectPtr<ZvDictionary> mmeAvailableDevices(int64_t windowHandle, uint32_t driverMode);

// --- Start-up and teardown of the ASIO driver list, run by the soundcard statics. ---

// Creates the driver list unless it exists (ZvSoundcardAsio::initializeStatics).
void asioInitializeStatics();
// Destroys it (ZvSoundcardAsio::releaseStatics).
void asioReleaseStatics();

} // namespace Zelvora::Soundcard
