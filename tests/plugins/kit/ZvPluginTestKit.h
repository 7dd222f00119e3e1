// The test kit of the controller plug-ins: everything a plug-in test needs to run a driver and
// its units without devices, without the program and without waiting.
//
//   ZvGuiThreadStandIn     The test thread as the program's GUI thread: holds a library reference
//                          (ZvInitializer), so the plug-in's posted GUI-thread work waits until
//                          the test calls drain() or drainUntil(condition).
//   ZvFakeInputHost        The host handed to start/stop: graph() gives six ZvFakeControllerUnit
//                          (0-2 decks, 3 library, 4 mixer answering 44100 Hz, 5 master);
//                          markClaimed(name) makes isDeviceClaimed answer true for that name.
//   ZvFakeControllerUnit   One controller: setValue / setPending (value with a frame offset) /
//                          refuse(id) script the reads; writes(), propertySets(),
//                          saveSettingsCalls() and listenerRegistrations() record what the plug-in
//                          did, with the writing thread; raiseParameter / raiseProperty go through
//                          real listener registries to the plug-in's ZvAudioUnitEventListener.
//                          64061 and 64065 hold one value whatever the element.
//   ZvSteppedPluginClock   While alive, the plug-in clock (ZvPluginClock) reads the test's time;
//                          a sleep advances it and runs the onSleep hooks on the sleeping thread.
//   ZvDenonSimulator       Denon units on in-memory MIDI ports (installed as the MIDI back end
//                          while alive): addUnit({input and output names, channel, model, reply
//                          bytes 10/16/17, silent, reply length}); answerQueries() answers identity
//                          queries on the unit's channel; received() / queriedChannels() show
//                          what each unit got; answerQueriesAt(now) stamps it with the clock's
//                          time; refuseOpens / inputOpens / outputOpens gate and count opens.
//   ZvDenonDisplayDecoder  What a Denon unit shows after the recorded messages: text lines,
//                          LEDs, segments, numeric fields, jog ring and motor, per channel.
//                          what each unit got.
//   ZvMidiControllerSimulator  Ion and Hercules controllers on in-memory MIDI ports: same-named
//                          input and output; send(raw bytes), written(output); queueOnceOpen +
//                          pump() for a controller that talks once its input is opened.
//   writtenValues / ledValues  What a plug-in wrote to a fake controller's parameter, and the
//                          values an LED got on a MIDI output.
//   expectModuleIdentity   Loads a plug-in module as the program does and checks its driver.
//
// Typical fixture (members in this order):
//
//     ZvGuiThreadStandIn gui;
//     ZvDenonSimulator simulator;
//     ZvSteppedPluginClock clock;          // clock.onSleep([&] { simulator.answerQueries(); });
//     ZvFakeInputHost host;
//     Hid::ZvSetUsbDevicePathsForTesting({...});   // the USB devices the start sees
//     auto* driver = static_cast<Driver*>(ZvMakeInputDriver<Driver>(ZvLibraryServices::foundation));
//     driver->start(&host); gui.drainUntil([&] { return ...; }); driver->stop(&host);
//     driver->release();
#pragma once

#include "tests/plugins/kit/ZvDenonDisplayDecoder.h"
#include "tests/plugins/kit/ZvDenonSimulator.h"
#include "tests/plugins/kit/ZvFakeControllerUnit.h"
#include "tests/plugins/kit/ZvFakeInputHost.h"
#include "tests/plugins/kit/ZvGuiThreadStandIn.h"
#include "tests/plugins/kit/ZvMidiControllerSimulator.h"
#include "tests/plugins/kit/ZvRecordedOutput.h"
#include "tests/plugins/kit/ZvSteppedPluginClock.h"

#include "contract/ZvInputDriver.h"

#include <functional>
#include <string>

namespace Zelvora::PluginTestKit {

// Loads the module at `path` as the program does and checks its driver's name and interface,
// then runs `more` on the driver, if given; the driver is released and the module unloaded
// again.
void expectModuleIdentity(const char* path, const std::u16string& name,
                          const std::function<void(ZvInputDriver&)>& more = {});

} // namespace Zelvora::PluginTestKit
