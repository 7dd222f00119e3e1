// ZvControllerView: the view interface of a controller's panel. The panel implements it; the
// controller keeps it (not retained) and reaches its panel only through it. Main thread.
#pragma once

class ZvController;

class ZvControllerView
{
public:
    // Makes `controller` the target of every control of the panel.
    virtual void setController(ZvController* controller) = 0;
    virtual ~ZvControllerView() = default;
};
