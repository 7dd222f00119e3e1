// The controller base: scheduled values read back as the last queued event, table lookup
// that refuses other scopes and families, enumeration by index, the view hand-over and
// deletion through a secondary interface.
#include "app/ZvController.h"

#include "app/ZvControllerView.h"
#include "tests/app/ControllerFixture.h"

#include <gtest/gtest.h>

using namespace Zelvora;
using namespace Zelvora::AudioUnit;

namespace {

// Value-initialising the event first leaves the fields not set here in a defined state instead of
// holding stack garbage. The offset is the frame where the ramp starts, and the duration is its
// length in frames, so the end value is reached at offset + duration.
ZvAudioUnitParameterEvent ramp(uint32_t id, int32_t offset, uint32_t duration, float from, float to)
{
    ZvAudioUnitParameterEvent e{};
    e.parameter = id;
    e.eventType = kZvParameterEventRamp;
    e.offset = offset;
    e.duration = duration;
    e.startValue = from;
    e.endValue = to;
    return e;
}

// Keeps the raw pointer from the last setController call and takes no reference, so a test can
// compare it with the controller it used.
class RecordingView : public ZvControllerView
{
public:
    void setController(ZvController* c) override { controller = c; }
    ZvController* controller = nullptr;
};

} // namespace

// Follows one parameter through the queue: nothing scheduled, two plain events, a ramp on top, and
// at last an empty queue after a render. The values come from the controller's `values` map
// whenever no event is waiting.
TEST(ZvController, ScheduledParameterIsTheLastQueuedValue)
{
    auto controller = TestController::make();
    controller->values[{TestController::kParameterGain, 0, 0}] = 0.5f;
    // Neither start value is an expected answer, so the checks pass only if the call writes both
    // outputs, including the zero offset.
    float value = -1;
    uint32_t offset = 99;
    ASSERT_TRUE(controller->getScheduledParameter(TestController::kParameterGain, 0, 0, &value, &offset));
    EXPECT_EQ(value, 0.5f) << "nothing queued: the current value";
    EXPECT_EQ(offset, 0u);

    // Offsets are rounded down to a multiple of 64: 300 / 64 is 4 and a remainder, so 4 * 64 = 256
    // is read back. The third event is queued later but belongs to another parameter, scope and
    // element, so the lookup must match on those and not just take the newest event.
    controller->setParameterAtOffset(TestController::kParameterGain, 0, 0, 1.0f, 100);
    controller->setParameterAtOffset(TestController::kParameterGain, 0, 0, 2.0f, 300);
    controller->setParameterAtOffset(TestController::kParameterChannel, 1, 2, 6.0f, 400);
    ASSERT_TRUE(controller->getScheduledParameter(TestController::kParameterGain, 0, 0, &value, &offset));
    EXPECT_EQ(value, 2.0f);
    EXPECT_EQ(offset, 256u) << "offsets sit on the 64-frame grid";

    // The ramp starts at frame 0, before the event waiting at 256, yet it is the answer because it
    // was queued last. The offset reported is where it ends: 0 + 512 = 512.
    const auto r = ramp(TestController::kParameterGain, 0, 512, 0.0f, 3.0f);
    controller->scheduleParameters(&r, 1);
    ASSERT_TRUE(controller->getScheduledParameter(TestController::kParameterGain, 0, 0, &value, &offset));
    EXPECT_EQ(value, 3.0f) << "a ramp answers its end value";
    EXPECT_EQ(offset, 512u);

    // The render applies everything; then the applied value is answered.
    controller->render(0.0, 0, 1024, nullptr);
    // The 1024 frames rendered reach past the ramp's end at 512 and the channel event near 400, so
    // no event is left over and the offset falls back to 0.
    ASSERT_TRUE(controller->getScheduledParameter(TestController::kParameterGain, 0, 0, &value, &offset));
    EXPECT_EQ(value, 3.0f);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(controller->values[std::make_tuple(TestController::kParameterChannel, 1u, 2u)], 6.0f);
}

TEST(ZvController, TableDecidesScopeAndFamily)
{
    auto controller = TestController::make();
    float value = 42.0f;
    struct Case
    {
        uint32_t id, scope;
        bool accepted;
    };
    const Case cases[] = {
        {TestController::kParameterGain, 0, true},
        {TestController::kParameterGain, 1, false},
        {TestController::kParameterChannel, 1, true},
        {TestController::kParameterChannel, 0, false},  // per-channel rows need scope 1
        {TestController::kParameterUnhandled, 0, false}, // a row the code does not handle
        {65000, 0, false},                               // another controller's family
        {64000, 0, false},
    };
    // Each row is written and then read with the same id and scope, on element 3 throughout. An
    // accepted row must give back 1.5, so the pair of calls also shows that the write arrived.
    for (const auto& c : cases) {
        EXPECT_EQ(controller->setParameter(c.id, c.scope, 3, 1.5f), c.accepted) << c.id << "/" << c.scope;
        // Set again for each row, since an accepted read before it would leave 1.5 here and hide a
        // refused read that changed the value.
        value = 42.0f;
        EXPECT_EQ(controller->getParameter(c.id, c.scope, 3, &value), c.accepted) << c.id << "/" << c.scope;
        EXPECT_EQ(value, c.accepted ? 1.5f : 42.0f) << "refused reads leave the value";
    }
}

// Walks the indexes from 0 until getParameterInfo answers false, which is how the end of the table
// is found. Outputs that aren't wanted are passed as null.
TEST(ZvController, EnumeratesItsTableLikeAPlugIn)
{
    auto controller = TestController::make();
    uint32_t index = 0, id = 0;
    std::vector<uint32_t> ids;
    while (controller->getParameterInfo(index, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr)) {
        ids.push_back(id);
        ++index;
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{90000, 90001, 90002}));
}

TEST(ZvController, SetViewMakesTheControllerTheViewsTarget)
{
    auto controller = TestController::make();
    RecordingView view;
    controller->setView(&view);
    EXPECT_EQ(view.controller, controller.get());
    EXPECT_EQ(controller->copy().get(), nullptr) << "controllers are never copied";
}

TEST(ZvController, DeletingThroughASecondaryInterfaceDeletesTheWhole)
{
    // The count shows the whole object's destructor ran; the address sanitizer shows a wrong
    // adjustment as a bad free.
    const int before = TestController::destroyed;
    Gui::ZvTableDataSource* source = new TestController;
    delete source;
    // detach gives up the smart pointer's reference without releasing it, so the delete below is
    // the only thing that destroys this object.
    ZvNotificationObserver* observer = TestController::make().detach();
    delete observer;
    // Compared with the count taken at the start, because the counter is static and other tests in
    // the program raise it too.
    EXPECT_EQ(TestController::destroyed, before + 2);
}
