// Learn-data delivery of the user-mapping driver: while the mapping wizard listens, every message
// a controller instance receives is throttled and handed, as a learn record, to the wizard on the
// GUI thread. The throttle is called by several input threads at once; the receiver lives on the
// GUI thread only.
#pragma once

#include "foundation/ZvDictionary.h"
#include "foundation/ZvObjectPtr.h"
#include "plugins/framework/ZvPluginClock.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Zelvora::UserInput {

// The keys of a learn record.
inline constexpr char16_t kLearnSenderKey[] = u"Sender";
inline constexpr char16_t kLearnInstanceIdxKey[] = u"InstanceIdx";
inline constexpr char16_t kLearnInputTypeKey[] = u"InputType";
inline constexpr char16_t kLearnCookieKey[] = u"Cookie";
inline constexpr char16_t kLearnDataKey[] = u"ZvDataKey";

inline constexpr int32_t kLearnInputMidi = 1;
inline constexpr int32_t kLearnInputHid = 2;
// The cookie of a three-byte MIDI message.
inline constexpr int32_t kLearnShortMidiCookie = 0xFFFF;

// A learn record of one message: the bytes are copied.
ZvObjectPtr<ZvDictionary> makeLearnRecord(ZvObject* sender, int32_t instanceIdx, int32_t inputType, int32_t cookie,
                                          const uint8_t* bytes, size_t length);

// Keeps a flood of controller messages from swamping the GUI thread: a stream faster than 20
// messages a second passes until 500 have come in a row; then only a message after a gap of at
// least 0.05 s passes (each such gap lowers the count by 2); a pause above 0.2 s opens it again.
class ZvLearnThrottle
{
public:
    static constexpr double kFastGap = 0.05;
    static constexpr double kResetGap = 0.2;
    static constexpr int32_t kBurstLimit = 500;

    // `now` null: the plug-in clock. The last arrival starts at the construction time.
    explicit ZvLearnThrottle(ZvPluginClockNow now = nullptr);

    // Counts one arrival; true when the message is to be delivered. Any thread.
    bool admit();

    int32_t rate() const;
    double lastArrival() const;

private:
    double now() const;

    ZvPluginClockNow clock_;
    mutable std::mutex mutex_;
    double lastArrival_;
    int32_t rate_ = 0;
};

// The wizard's side of learn data, set on the driver while the wizard listens.
class ZvLearnDataReceiver
{
public:
    virtual ~ZvLearnDataReceiver() = default;
    // GUI thread, once per delivered message.
    virtual void handleLearnData(const ZvDictionary* record) = 0;
};

} // namespace Zelvora::UserInput
