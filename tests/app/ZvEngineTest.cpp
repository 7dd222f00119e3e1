// The engine's controller lookup by element id, and the shared engine.
#include "app/ZvEngine.h"

#include "tests/app/ControllerFixture.h"
#include "foundation/ZvString.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelvora;

// Covers the lookup's limits and the reference a slot holds. Valid ids run from 0 to 5; beyond
// them a lookup gives null and setController answers false.
TEST(ZvEngine, ControllerByElementIdAndItsName)
{
    auto engine = ZvEngine::engine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->controllerCount(), 6u);
    auto mixer = TestController::make();
    const int32_t before = mixer->retainCount();
    EXPECT_TRUE(engine->setController(ZvEngine::kElementMixer, mixer.get()));
    EXPECT_EQ(mixer->retainCount(), before + 1) << "the engine holds its controllers";
    // The plain number 4 finds what was stored under kElementMixer, so both stand for the same
    // slot.
    EXPECT_EQ(engine->controller(4), mixer.get());
    EXPECT_EQ(engine->controller(0), nullptr);
    EXPECT_EQ(engine->controller(6), nullptr);
    EXPECT_EQ(engine->controller(static_cast<uint32_t>(-1)), nullptr) << "a negative index taken as unsigned";
    EXPECT_FALSE(engine->setController(6, mixer.get()));

    // The last two entries are ids 6 and 7, past the six slots: the name is then "Unknown", not
    // null.
    const char16_t* names[] = {u"Player", u"Player", u"Player", u"Library", u"Mixer", u"Master", u"Unknown", u"Unknown"};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_TRUE(engine->controllerName(i)->isEqualToString(ZvString::stringWithWideChars(names[i]).get())) << i;

    EXPECT_TRUE(engine->setController(ZvEngine::kElementMixer, nullptr));
    EXPECT_EQ(mixer->retainCount(), before);
}

// Expects no shared engine at the start, so a test that sets one must clear it again, as this one
// does at its end. The count of 2 is the local pointer plus the shared one.
TEST(ZvEngine, SharedEngineIsHeldUntilReplaced)
{
    EXPECT_EQ(ZvEngine::sharedEngine(), nullptr);
    auto engine = ZvEngine::engine();
    ZvEngine::setSharedEngine(engine.get());
    EXPECT_EQ(ZvEngine::sharedEngine(), engine.get());
    EXPECT_EQ(engine->retainCount(), 2);
    ZvEngine::setSharedEngine(nullptr);
    EXPECT_EQ(ZvEngine::sharedEngine(), nullptr);
    EXPECT_EQ(engine->retainCount(), 1);
}
