#include "app/ZvInputPluginInstance.h"

#include <utility>

ZvInputPluginInstance::ZvInputPluginInstance(Platform::ModuleHandle module, ZvInputDriver* driver) noexcept
    : module_(module), driver_(driver)
{
}

ZvInputPluginInstance::ZvInputPluginInstance(ZvInputPluginInstance&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), driver_(std::exchange(other.driver_, nullptr))
{
}

ZvInputPluginInstance& ZvInputPluginInstance::operator=(ZvInputPluginInstance&& other) noexcept
{
    if (this != &other) {
        tryUnload();
        module_ = std::exchange(other.module_, nullptr);
        driver_ = std::exchange(other.driver_, nullptr);
    }
    return *this;
}

ZvInputPluginInstance::~ZvInputPluginInstance()
{
    if (!tryUnload() && driver_)
        driver_->release(); // the module stays: what still holds the driver runs its code
}

bool ZvInputPluginInstance::tryUnload() noexcept
{
    if (!driver_) {
        if (module_)
            Platform::closeModule(std::exchange(module_, nullptr));
        return true;
    }
    // Our reference plus the probe's is all there is when nothing else holds the driver.
    const uint32_t held = driver_->addRef();
    driver_->release();
    if (held > 2)
        return false;
    std::exchange(driver_, nullptr)->release();
    Platform::closeModule(std::exchange(module_, nullptr));
    return true;
}
