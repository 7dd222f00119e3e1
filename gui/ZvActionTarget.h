// ZvActionTarget: what a control sends its action to. The controller behind a panel
// implements it and tells senders apart by the sender, the action code or the sender's tag.
// Main thread.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora::Gui {

class ZvActionTarget
{
public:
    // Answers whether the action was handled.
    virtual bool performAction(int32_t action, ZvObject* sender) = 0;

protected:
    ~ZvActionTarget() = default;
};

} // namespace Zelvora::Gui
