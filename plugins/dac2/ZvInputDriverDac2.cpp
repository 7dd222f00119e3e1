/*
 * Finds the controllers by asking each serial port in turn for its identity and starts one unit
 * per port that answers. The probe opens a port only for the question; the unit's own thread later
 * opens it again by name. The model found by a probe travels to the unit through isVesk1_, so a
 * unit must be started before the next port is probed.
 */
#include "plugins/dac2/ZvInputDriverDac2.h"

#include "foundation/ZvString.h"
#include "plugins/framework/ZvPluginClock.h"
#include "plugins/framework/serial/ZvSerialPort.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace Zelvora::Dac2 {

namespace {

constexpr const char16_t* kDeviceIds[] = {u"USB#Vid_0403&Pid_fa"};
constexpr ZvControllerIdentity kIdentity{u"Torvex Vesk1/Dac2 Input Plugin", kDeviceIds, u"Software\\zelvora\\inputdac2"};
constexpr uint8_t kIdentityRequest[] = {0xFF, 0x01, 0x01};
constexpr int32_t kMaximumUnits = 2;
constexpr int32_t kDecksPerUnit = 2;
constexpr int32_t kLastFirstDeck = 4;

bool contains(const std::vector<uint8_t>& reply, std::string_view text)
{
    // The reply is raw bytes without a terminator, hence a range search instead of a string
    // function.
    return std::search(reply.begin(), reply.end(), text.begin(), text.end()) != reply.end();
}

} // namespace

ZvInputDriverDac2::ZvInputDriverDac2() : ZvUnitsDriver(kIdentity) {}

bool ZvInputDriverDac2::probePort(const ZvString* portName)
{
    ZvObjectPtr<SerialPort::ZvSerialPort> port;
    SerialPort::ZvSerialPort::serialPortWithName(port, portName, kProbeTimeOutMs, kEndMarker, kBaudRate, 'N', 8, 1);
    if (!port)
        return false;
    // A port that keeps talking is given up after a second rather than holding the start.
    port->drain();
    // The drain before this discards old bytes; the model is read at a fixed place, reply[1], so
    // the answer has to start the buffer.
    if (port->write(kIdentityRequest, sizeof kIdentityRequest) == 0)
        return false;
    std::vector<uint8_t> reply;
    std::array<uint8_t, SerialPort::ZvSerialPort::kReadLength> buffer{};
    bool accepted = false;
    for (int32_t attempt = 0; attempt < kProbeReads; ++attempt) {
        // Replies may come in pieces: each read adds to what came before.
        const uint32_t count = port->read(buffer.data(), uint32_t(buffer.size()));
        reply.insert(reply.end(), buffer.begin(), buffer.begin() + count);
        if (!accepted && reply.size() >= kShortestReply) {
            // Tested again after each read until it matches, since the identity text may still be
            // incomplete at 18 bytes. An accepted reply has therefore always set isVesk1_ afresh.
            isVesk1_ = reply[1] == kVesk1Model && contains(reply, kVesk1Identity);
            accepted = (reply[1] == kDac2Model && contains(reply, kDac2Identity)) || isVesk1_;
        }
        // Reading goes on after acceptance, until the longest reply is in or the five reads are
        // used up.
        if (reply.size() >= kLongestReply)
            break;
        ZvPluginClock::sleep(kProbeReadPause);
    }
    return accepted;
}

bool ZvInputDriverDac2::start(ZvInputHost* host)
{
    ZvObjectPtr<ZvArray> ports = SerialPort::ZvSerialPort::availablePorts();
    int32_t firstDeck = 0;
    // First decks run 0, then 2. A port that does not answer uses up no decks, and finding no
    // controller at all still counts as a successful start.
    for (uint32_t at = 0; ports && at < ports->count() && firstDeck < kLastFirstDeck; ++at) {
        ZvObject* item = ports->objectAtIndex(at);
        if (!item || !item->isKindOfClass(&ZvString::classRecord))
            continue;
        auto* name = static_cast<ZvString*>(item);
        if (!probePort(name))
            continue;
        ZvObjectPtr<ZvInputHardwareDac2> unit = ZvInputHardwareDac2::start(name, firstDeck, host, isVesk1_);
        if (!unit)
            return false;
        addUnit(std::move(unit));
        firstDeck += kDecksPerUnit;
        if (int32_t(unitCount()) >= kMaximumUnits)
            break;
    }
    running_ = true;
    return true;
}

} // namespace Zelvora::Dac2
