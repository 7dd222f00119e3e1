// The table of ASIO-shaped driver classes built into the program: each class id with its name
// and a function that makes a driver object. Registering a class also lists it under
// HKEY_LOCAL_MACHINE "SOFTWARE\ASIO", where the host's driver list finds it; no driver is ever
// loaded from a path. Process-wide; every function is safe on any thread.
#pragma once

#include "platform/PlatformAsioUnknown.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// Makes a new driver object with one reference, or null.
using AsioClassFactory = std::function<AsioUnknown*()>;

// Adds a class and lists it under its name. False when the class id is null or already in the
// table, or when the registry refuses the name (empty, holding "\" or listed already).
bool registerAsioClass(const ClassId& classId, std::u16string_view name, AsioClassFactory factory);
// Removes the class and its listing; false when it is not in the table.
bool unregisterAsioClass(const ClassId& classId);
// True while the class is in the table (the stand-in for a class's registration).
bool isAsioClassRegistered(const ClassId& classId);

// Makes an object of the class and asks it for `interfaceId`: kResultOk with the interface in
// `object` (one reference), kResultNullPointer for a null `object`, kResultClassNotRegistered
// for a class not in the table, kResultOutOfMemory when the factory made nothing, or the
// object's own answer when it does not offer the interface.
int32_t createAsioInstance(const ClassId& classId, const ClassId& interfaceId, void** object);

// Registers the drivers built into the program (the JACK driver) once; later calls do nothing.
void registerBuiltInAsioDrivers();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::u16string classIdText(const ClassId& classId);
// The class id of such a text (either case, braces required); nothing when it does not parse.
std::optional<ClassId> parseClassId(std::u16string_view text);

} // namespace Platform
