/*
 * Records what bound panels send and drives their controls with mouse events. A gesture helper
 * turns a point in a view into window coordinates, hands over the later events first and makes the
 * press last; the actions that result arrive in performAction(), which stores them in order for
 * the test to compare.
 */
#include "tests/app/panels/PanelFixture.h"

#include "app/ZvPlayerParameters.h"
#include "gui/ZvButton.h"
#include "gui/ZvCell.h"
#include "gui/ZvMenu.h"

#include <QMenu>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace PanelTest {

ZvObjectPtr<RecordingController> RecordingController::make()
{
    return ZvObjectPtr<RecordingController>::adopt(new RecordingController());
}

bool RecordingController::performAction(int32_t action, ZvObject* sender)
{
    SentAction sent;
    sent.action = action;
    sent.sender = sender;
    // Values are read during the call, so a later change to the control does not alter the record.
    if (auto* control = dynamic_cast<ZvControl*>(sender)) {
        sent.tag = control->tag();
        sent.value = control->floatValue();
        sent.pressed = control->cell() && control->cell()->isPressed();
    }
    if (auto* button = dynamic_cast<ZvButton*>(sender))
        sent.state = button->state();
    // A pop-up's value is its selection.
    if (auto* popUp = dynamic_cast<ZvPopUpButton*>(sender))
        sent.value = float(popUp->indexOfSelectedItem());
    actions.push_back(sent);
    return true;
}

bool RecordingController::getParameter(uint32_t id, uint32_t, uint32_t, float* value)
{
    if (id == PlayerParameter_BpmIdInMaster) {
        *value = bpmId;
        return true;
    }
    if (id == PlayerParameter_ActiveCue) {
        *value = activeCue;
        return true;
    }
    // Other ids are refused and leave the output untouched.
    return false;
}

void PanelFixture::SetUp()
{
    ControlFixture::SetUp();
    widget->resize(1280, 700);
    settle();
}

void PanelFixture::TearDown()
{
    // Repeated here in case a test installed a presenter and did not remove it.
    ZvMenu::setPresenter({});
    ControlFixture::TearDown();
}

QPoint PanelFixture::windowPoint(ZvView* view, float x, float y)
{
    // Converting to a null view gives window coordinates; fractions are cut off.
    const ZvPoint at = view->convertPointToView({x, y}, nullptr);
    return QPoint(int(at.x), int(at.y));
}

QPoint PanelFixture::windowPoint(ZvView* view)
{
    const ZvRect area = view->bounds();
    return windowPoint(view, area.x + area.width / 2, area.y + area.height / 2);
}

void PanelFixture::click(ZvView* view)
{
    const QPoint at = windowPoint(view);
    // Posted before the press, so the release is already waiting if handling the press waits for
    // it.
    postRelease(at);
    press(at);
    settle();
}

void PanelFixture::drag(ZvView* view, int dx, int dy)
{
    const QPoint at = windowPoint(view);
    postDrag(at + QPoint(dx, dy));
    postRelease(at + QPoint(dx, dy));
    press(at);
    settle();
}

void PanelFixture::clickPopUpItem(ZvView* popUp, int index)
{
    ZvMenu::setPresenter([index](QMenu* menu, ZvPoint) -> QAction* {
        // An index outside the menu returns null, meaning no item is chosen.
        return index >= 0 && index < menu->actions().size() ? menu->actions().at(index) : nullptr;
    });
    press(windowPoint(popUp));
    settle();
    ZvMenu::setPresenter({});
}

} // namespace PanelTest
