// Shared pieces of the panel tests: a controller that records the actions its panels send,
// a shown window large enough for the deck area, and presses and drags at a control's place.
#pragma once

#include "app/ZvController.h"
#include "foundation/ZvObjectPtr.h"
#include "gui/ZvControl.h"
#include "tests/gui/ControlFixture.h"

#include <QPoint>

#include <string>
#include <vector>

namespace PanelTest {

// One action as the controller saw it: the code, the sender's tag and value, a button's state
// and whether its cell was held at that moment.
struct SentAction
{
    int32_t action = 0;
    int32_t tag = 0;
    float value = 0;
    int32_t state = -1;
    bool pressed = false;
    Zelvora::ZvObject* sender = nullptr;
};

class RecordingController : public ZvController
{
public:
    static Zelvora::ZvObjectPtr<RecordingController> make();

    bool performAction(int32_t action, Zelvora::ZvObject* sender) override;
    bool getParameter(uint32_t id, uint32_t scope, uint32_t element, float* value) override;
    void setView(ZvControllerView*) override {}
    void render(double, uint32_t, uint32_t, Zelvora::Audio::ZvBufferList*) noexcept override {}

    std::vector<SentAction> actions;
    // What PlayerParameter_BpmIdInMaster and PlayerParameter_ActiveCue read.
    float bpmId = 0;
    float activeCue = -1;

private:
    RecordingController() = default;
};

class PanelFixture : public TestGui::ControlFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A control's centre (or a point of its own) in window coordinates.
    static QPoint windowPoint(Zelvora::Gui::ZvView* view);
    static QPoint windowPoint(Zelvora::Gui::ZvView* view, float x, float y);
    // A press and release at the control's centre.
    void click(Zelvora::Gui::ZvView* view);
    // A press at the centre, a move by (dx, dy), a release there.
    void drag(Zelvora::Gui::ZvView* view, int dx, int dy);
    // The pop-up's menu answers with item `index` when it shows.
    void clickPopUpItem(Zelvora::Gui::ZvView* popUp, int index);
};

} // namespace PanelTest
