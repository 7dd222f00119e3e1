// ZvControllerPluginsView: the deck's VST plug-in panel (two slots) as its deck controller
// sees it. Main thread.
#pragma once

#include "app/ZvControllerView.h"
#include "foundation/ZvObjectPtr.h"

#include <cstdint>

namespace Zelvora {
class ZvArray;
class ZvString;
} // namespace Zelvora

class ZvControllerPluginsView : public ZvControllerView
{
public:
    virtual void setPluginMenus(Zelvora::ZvArray* names) = 0;
    virtual void selectPlugin(int32_t slot, const Zelvora::ZvString* title) = 0;
    virtual void setBypassState(int32_t slot, bool on) = 0;
    virtual void setEditState(int32_t slot, bool on) = 0;
    virtual bool isEditOn(int32_t slot) = 0;
    // The title selected in the slot's pop-up; null outside slots 0-1.
    virtual Zelvora::ZvObjectPtr<Zelvora::ZvString> selectedPluginName(int32_t slot) const = 0;
    virtual void applyTheme() = 0;
};
