// A small controller over a table of its own, for the tests of the controller base and the
// engine: it stores what its table allows and renders one slice log.
#pragma once

#include "app/ZvController.h"
#include "app/ZvParameterList.h"

#include <map>
#include <tuple>
#include <vector>

class TestController : public ZvController
{
public:
    static constexpr uint32_t kParameterGain = 90000;      // scope 0
    static constexpr uint32_t kParameterChannel = 90001;   // scope 1, per element
    static constexpr uint32_t kParameterUnhandled = 90002; // in the table, not in the code

    static Zelvora::ZvObjectPtr<TestController> make();

    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    bool setParameter(uint32_t id, uint32_t scope, uint32_t element, float value) override;
    bool getParameterInfo(uint32_t index, uint32_t* id, Zelvora::ZvObjectPtr<Zelvora::ZvString>* name,
                          uint32_t* unitCode, float* minimum, float* maximum, float* defaultValue, uint32_t* flags,
                          uint32_t* scope, Zelvora::ZvObjectPtr<Zelvora::ZvString>* description) override;
    void setView(ZvControllerView* view) override;
    // Applies the queued events over `frames` frames; records each slice as (start, frames).
    void render(double sampleTime, uint32_t flags, uint32_t frames,
                Zelvora::Audio::ZvBufferList* buffers) noexcept override;

    ZvParameterList parameters;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, float> values;
    std::vector<std::pair<uint32_t, uint32_t>> slices;
    ZvControllerView* view = nullptr;

    TestController();
    ~TestController() override { ++destroyed; }
    static inline int destroyed = 0;
};
