// ZvHostWaitScope: while it lives the GUI thread waits for the plug-in's own threads (a map's
// stop or a wizard test run), and the host refuses what plug-in threads would wait for the GUI
// thread to do instead of letting them hold it.
//
//     const ZvHostWaitScope waiting(host); // before the wait on the instance's thread
#pragma once

#include "contract/ZvInputDriver.h"

namespace Zelvora::UserInput {

class ZvHostWaitScope
{
public:
    explicit ZvHostWaitScope(ZvInputHost* host) : host_(host)
    {
        if (host_) host_->hostBeginPluginWait();
    }
    ~ZvHostWaitScope()
    {
        if (host_) host_->hostEndPluginWait();
    }
    ZvHostWaitScope(const ZvHostWaitScope&) = delete;
    ZvHostWaitScope& operator=(const ZvHostWaitScope&) = delete;

private:
    ZvInputHost* host_;
};

} // namespace Zelvora::UserInput
