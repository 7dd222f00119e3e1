// The interfaces between the program and its input plug-ins, shared by both sides: the graph
// through which a plug-in reaches the controllers, the host interface the program hands to a
// plug-in, and the driver interface every plug-in implements behind its export NewInputDriver.
// The program calls a driver only on its GUI thread; a plug-in may keep the host pointer, and use
// the graph from its own threads, while it runs.
//
// A plug-in module carries its own copy of the foundation, so objects that cross the boundary
// (names, device ids, settings, property values) are recognised by class record, which counts a
// module's copy of a record as the program's, and used only through their data and virtual
// operations: tracks, cue lists and playlists through their read interfaces (ZvReadableTrack,
// ZvReadableCueList, ZvReadablePlaylist). The receiving side copies what it keeps.
//
//     extern "C" __attribute__((visibility("default"))) Platform::AsioUnknown* NewInputDriver();
//     driver->queryInterface(kZvInputDriverInterfaceId, &out);  // then release the first pointer
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "platform/PlatformAsioUnknown.h"

#include <cstdint>

namespace Zelvora::AudioUnit {

class ZvAudioUnit;

// The engine as plug-ins see it: the controllers by element id (0-2 decks, 3 library, 4 mixer,
// 5 master; null from 6 on).
class ZvAudioUnitGraph
{
public:
    virtual uint32_t controllerCount() const noexcept = 0;
    virtual ZvAudioUnit* controller(uint32_t index) const noexcept = 0;
    virtual ZvObjectPtr<ZvString> controllerName(uint32_t index) const = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool isRunning() const = 0;
    virtual ~ZvAudioUnitGraph() = default;
};

} // namespace Zelvora::AudioUnit

// A native window handed to a plug-in's window operation: the parent's QWidget, or null.
using ZvInputWindowHandle = void*;

// {B647D010-CCD7-4E24-8ED8-7A540C36B01B}: the driver interface, asked for once after the export
// made the driver.
inline constexpr Platform::ClassId kZvInputDriverInterfaceId{
    {0x10, 0xD0, 0x47, 0xB6, 0xD7, 0xCC, 0x24, 0x4E, 0x8E, 0xD8, 0x7A, 0x54, 0x0C, 0x36, 0xB0, 0x1B}};

// The name of the export every plug-in module defines, and its form: an object with one
// reference that answers queryInterface, or null when the plug-in cannot start.
inline constexpr const char* kZvNewInputDriverSymbol = "NewInputDriver";
using ZvNewInputDriverFunction = Platform::AsioUnknown* (*)();

// The program's side, handed to a driver's start, stop and showWindow. Belongs to the program's
// input server, not reference counted; valid while the plug-in is loaded. GUI thread, except
// graph, which a plug-in's own threads may use.
class ZvInputHost
{
public:
    // The engine; never null while plug-ins run.
    virtual Zelvora::AudioUnit::ZvAudioUnitGraph* graph() = 0;
    // Sets the disabled flag of the first plug-in with that name, or of every plug-in for null.
    virtual void setDisabled(const Zelvora::ZvString* name, bool flag) = 0;
    // Restarts the named plug-in, or all for null. Runs after the calling plug-in's operation
    // has returned to the program, so a plug-in may ask for its own restart.
    virtual void hostRestartPlugins(const Zelvora::ZvString* name) = 0;
    // Tells every enabled plug-in with that name (every enabled one for null) that it will stop
    // when it runs, then stops it. Nothing is unloaded.
    virtual void hostStopPlugins(const Zelvora::ZvString* name) = 0;
    // Marks a device id (a MIDI port name, a device path) as taken by the caller.
    virtual void claimDevice(const Zelvora::ZvString* deviceId) = 0;
    // True when a plug-in claimed exactly this id (case counts).
    virtual bool isDeviceClaimed(const Zelvora::ZvString* deviceId) = 0;
    // The GUI thread is about to wait for the calling plug-in's own threads outside the host's
    // stops (a plug-in stopping its own threads, or waiting for one to run something): until the
    // matching end, what the program would have any plug-in thread wait for on the GUI thread is
    // refused at once, as during the host's stops. Pairs nest. GUI thread.
    virtual void hostBeginPluginWait() {}
    virtual void hostEndPluginWait() {}

protected:
    virtual ~ZvInputHost() = default;
};

// The driver interface. The base keeps the two values the program sets: the disabled flag and
// the "Window" menu command id. Anything a driver makes that outlives a call (a window, a thread,
// a timer) holds a reference on the driver until it is gone: the program frees the module only
// once the driver's count has come down to its own reference.
class ZvInputDriver : public Platform::AsioUnknown
{
public:
    // True when started; the program passes the result on only for a start by name.
    virtual bool start(ZvInputHost* host) = 0;
    // Stops the plug-in's devices and threads; true when stopped.
    virtual bool stop(ZvInputHost* host) = 0;
    virtual bool isRunning() = 0;
    virtual bool isDisabled() { return disabled_; }
    virtual void setDisabled(bool flag) { disabled_ = flag; }
    virtual int32_t menuCommandId() { return menuCommandId_; }
    virtual void setMenuCommandId(int32_t commandId) { menuCommandId_ = commandId; }
    virtual void reconnect() = 0;
    virtual void didStart() = 0;
    virtual void willStop() = 0;
    // Fills `out` with the plug-in's identity ("Torvex Vinyl input", ...) and answers `out`.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString>* name(Zelvora::ZvObjectPtr<Zelvora::ZvString>* out) = 0;
    // Whether a device that just arrived (its id in upper case) belongs to the plug-in.
    virtual bool matchesDevice(const Zelvora::ZvString* deviceId) = 0;
    // The "Window" menu text, or null for no menu item (the base).
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString>* menuTitle(Zelvora::ZvObjectPtr<Zelvora::ZvString>* out)
    {
        out->reset();
        return out;
    }
    // A flat array [key, value, key, value ...]; null or empty for none.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvArray>* settings(Zelvora::ZvObjectPtr<Zelvora::ZvArray>* out) = 0;
    virtual void setSettings(const Zelvora::ZvArray* settings) = 0;
    // Every 15 ms update tick while loaded and enabled; the result is ignored.
    virtual int32_t tick() = 0;
    virtual void resetSettings() = 0;
    // Opens the plug-in's window over `parent`; a null parent asks it to close its window.
    virtual int32_t showWindow(ZvInputHost* host, ZvInputWindowHandle parent) = 0;

protected:
    ZvInputDriver() = default;
    ~ZvInputDriver() override = default;

private:
    bool disabled_ = false;
    int32_t menuCommandId_ = 0;
};
