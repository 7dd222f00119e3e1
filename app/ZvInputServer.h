// ZvInputServer: finds, loads, starts and stops the input plug-ins (hardware controllers,
// timecode vinyl, user mappings) in the "input" folder beside the program, and is the host side
// every plug-in talks to. Owned by the engine. GUI thread only, and so are the host operations
// the plug-ins call (from inside the server's calls into them); the server takes no lock.
//
//     auto server = ZvInputServer::create(engine, [engine](const ZvString* name) { ... });
//     server->startPlugins(userDefinedName);  // loads the folder, claims are emptied first
//     server->startPlugins(nullptr);          // every other enabled plug-in
#pragma once

#include "contract/ZvInputDriver.h"
#include "app/ZvInputPluginInstance.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"
#include "foundation/ZvThread.h"

#include <functional>
#include <string>
#include <vector>

class ZvInputServer : public Zelvora::ZvObject, public ZvInputHost
{
public:
    static constinit inline const Zelvora::CLASSINFO classRecord{"ZvInputServer", &Zelvora::ZvObject::classRecord};
    const Zelvora::CLASSINFO* classInfo() const override;

    // The plug-in started before all others, which claims the devices it drives.
    static constexpr const char16_t* kUserDefinedInputName = u"Torvex User defined input";
    // The timecode plug-in, whose window the main frame closes and whose settings decks share.
    static constexpr const char16_t* kVinylInputName = u"Torvex Vinyl input";

    // The owner's restart of plug-ins by name (null: all); a plug-in's request for it arrives
    // here on the GUI thread after the plug-in's own call has returned.
    using RestartPlugins = std::function<void(const Zelvora::ZvString* name)>;

    // An empty server; nothing is loaded yet. `graph` (not retained) is what plug-ins reach the
    // controllers through. `folder` is where the plug-ins are looked for: the "input" folder
    // beside the program unless given (an absolute path).
    static Zelvora::ZvObjectPtr<ZvInputServer> create(Zelvora::AudioUnit::ZvAudioUnitGraph* graph,
                                                      RestartPlugins restart, std::string folder = {});
    // "<the program's folder>/input".
    static std::string defaultPluginFolder();

    // Loads every module of the folder whose name ends in ".so" (any case) and that gives a
    // driver; others are skipped silently. Appends to the list; always true.
    bool loadPlugins();

    // With a name: start of the first enabled plug-in of that name (false when none). Without:
    // every enabled plug-in but the user-defined one, true. The user-defined name empties the
    // claimed devices first; an empty list is loaded first.
    bool startPlugins(const Zelvora::ZvString* name);
    // True while any server stops or unloads plug-ins on the GUI thread, or a plug-in has the GUI
    // thread wait for its own threads (hostBeginPluginWait): the GUI thread then takes no work
    // from plug-in threads, and what they would wait for it to do is refused meanwhile. Any
    // thread.
    static bool isStoppingPlugins() noexcept;
    // With a name: stop of the first enabled plug-in of that name (false when none); nothing
    // unloaded. Without: stops every enabled plug-in, then unloads every plug-in; true when any
    // stop answered true.
    bool stopPlugins(const Zelvora::ZvString* name);
    // Unloads everything, loads the folder again and resets every enabled plug-in's settings.
    void resetPlugins();
    void notifyPluginsReady();
    void notifyPluginsWillStop();
    void reconnectPlugins();
    void tickPlugins();

    // "None", then every loaded plug-in's name in load order.
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> pluginNames();
    // The first plug-in of that name's menu title; null when it has none or no plug-in has the
    // name.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> pluginMenuTitle(const Zelvora::ZvString* name);
    int32_t pluginMenuCommandId(const Zelvora::ZvString* name);
    // Sets the id on every plug-in of that name.
    void setPluginMenuCommandId(const Zelvora::ZvString* name, int32_t commandId);
    bool pluginMatchesDevice(const Zelvora::ZvString* name, const Zelvora::ZvString* deviceId);
    // The first plug-in of that name's settings as a dictionary (empty when it has none); null
    // when no plug-in has the name.
    Zelvora::ZvObjectPtr<Zelvora::ZvDictionary> pluginSettings(const Zelvora::ZvString* name);
    void setPluginSettings(const Zelvora::ZvString* name, const Zelvora::ZvDictionary* settings);
    // The first enabled plug-in of that name opens (or, for a null parent, closes) its window;
    // 0 when there is none.
    int32_t showPluginWindow(const Zelvora::ZvString* name, ZvInputWindowHandle parent);

    // ---- ZvInputHost
    Zelvora::AudioUnit::ZvAudioUnitGraph* graph() override { return graph_; }
    void setDisabled(const Zelvora::ZvString* name, bool flag) override;
    // Posted to the GUI thread: unloading the caller's module while its code runs would crash.
    // The restart waits until no call into a plug-in is under way, then enables the main window.
    void hostRestartPlugins(const Zelvora::ZvString* name) override;
    // Stops the enabled plug-ins of that name (null: all) without unloading them; a plug-in
    // asks for it from inside a call the server made into it (the mapping wizard).
    void hostStopPlugins(const Zelvora::ZvString* name) override;
    void claimDevice(const Zelvora::ZvString* deviceId) override;
    bool isDeviceClaimed(const Zelvora::ZvString* deviceId) override;
    // Counted as a stop under way (isStoppingPlugins).
    void hostBeginPluginWait() override;
    void hostEndPluginWait() override;

    // Modules kept loaded after their plug-in was unloaded because something the driver made
    // still held it; they are freed as soon as it lets go.
    size_t retiredModuleCount() const noexcept { return retired_.size(); }

    ~ZvInputServer() override;

protected:
    ZvInputServer() = default;

private:
    // Calls `visit` on every plug-in in load order (enabled ones only unless `all`); stops when
    // `visit` answers false. Counts as a call into plug-ins for the posted restart.
    template <class Visit>
    void forEach(bool all, Visit&& visit);
    // Ends a call into plug-ins; the outermost end posts the restarts asked for meanwhile.
    void endWalk();
    void callEnabled(void (ZvInputDriver::*notice)());
    // The first plug-in with that name (enabled only unless `all`); null when none.
    ZvInputDriver* find(const Zelvora::ZvString* name, bool all);
    // Stops nothing: releases every driver and frees the modules that nothing holds any more.
    void unloadAll();
    void sweepRetired();
    static int32_t runPostedRestart(Zelvora::ZvObject* server, Zelvora::ZvObject* name);
    void postRestart(const Zelvora::ZvString* name);

    Zelvora::ZvObjectPtr<Zelvora::ZvMutableArray> claimedDevices_;
    Zelvora::AudioUnit::ZvAudioUnitGraph* graph_ = nullptr;
    std::vector<ZvInputPluginInstance> plugins_;
    std::vector<ZvInputPluginInstance> retired_;
    RestartPlugins restart_;
    // The thread that made the server (the GUI thread), where restarts run.
    Zelvora::ZvObjectPtr<Zelvora::Threads::ZvThread> guiThread_;
    std::string folder_;
    int walkDepth_ = 0;
    // Restarts asked for while a call into plug-ins was under way; the null name is kept as
    // an empty pointer.
    std::vector<Zelvora::ZvObjectPtr<Zelvora::ZvString>> deferredRestarts_;
};
