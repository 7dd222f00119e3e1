/*
 * Keeps one float for each (id, scope, element) the table admits and hands the rest to the base
 * controller. Rendering pulls the queued events slice by slice, and the slice log it leaves shows
 * how they divided the buffer.
 */
#include "tests/app/ControllerFixture.h"

#include "app/ZvControllerView.h"

using namespace Zelvora;

namespace {

constexpr ZvParameterTableRow kTestTable[] = {
    {TestController::kParameterGain, u"Test_Gain", kZvParameterUnitLinearGain, 0.0f, 3.0f, 1.0f, 0, 0, nullptr},
    {TestController::kParameterChannel, u"Test_Channel", kZvParameterUnitDecibels, 0.0f, 6.0f, -90.0f, 0, 1, nullptr},
    {TestController::kParameterUnhandled, u"Test_Unhandled", kZvParameterUnitGeneric, 0.0f, 1.0f, 0.0f, 0, 0,
     u"In the table only"},
    {0, nullptr, 0, 0.0f, 0.0f, 0.0f, 0, 0, nullptr},
};

} // namespace

TestController::TestController() : parameters(kTestTable) {}

ZvObjectPtr<TestController> TestController::make()
{
    return ZvObjectPtr<TestController>::adopt(new TestController);
}

bool TestController::getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value)
{
    // The unhandled id has a row yet goes to the base class, so a test can tell being listed from
    // being answered.
    if (!parameters.findRow(id, scope) || id == kParameterUnhandled)
        return ZvController::getParameter(id, scope, element, value);
    // A value not set before reads 0.0, whatever default its row gives.
    auto it = values.find({id, scope, element});
    *value = it == values.end() ? 0.0f : it->second;
    return true;
}

bool TestController::setParameter(uint32_t id, uint32_t scope, uint32_t element, float value)
{
    if (!parameters.findRow(id, scope) || id == kParameterUnhandled)
        return ZvController::setParameter(id, scope, element, value);
    // Stored as given: neither the row's range nor the element is checked.
    values[{id, scope, element}] = value;
    return true;
}

bool TestController::getParameterInfo(uint32_t index, uint32_t* id, ZvObjectPtr<ZvString>* name, uint32_t* unitCode,
                                      float* minimum, float* maximum, float* defaultValue, uint32_t* flags,
                                      uint32_t* scope, ZvObjectPtr<ZvString>* description)
{
    return parameters.infoAtIndex(index, id, name, unitCode, minimum, maximum, defaultValue, flags, scope, description);
}

void TestController::setView(ZvControllerView* v)
{
    // A raw pointer, so the caller keeps the view alive while it is set; null detaches it.
    view = v;
    if (view)
        view->setController(this);
}

void TestController::render(double, uint32_t, uint32_t frames, Audio::ZvBufferList*) noexcept
{
    auto& events = parameterEvents();
    // The slice loop has to stay between beginRender and endRender.
    events.beginRender(frames);
    uint32_t start = 0, count = 0;
    while (events.nextRenderSlice(&start, &count, this))
        slices.emplace_back(start, count);
    events.endRender();
}
