// VinylSettingsDialog: the vinyl settings tool window. It only lays out and binds widgets: each
// control sits at its place in dialog units (converted with the font's average character
// size), carries its control id as object name, hands its changes to the model and shows the
// model's state; a 100 ms timer runs the model's refresh while it is shown. Closing only hides
// it: the driver deletes it, never Qt later, so no event reaches its code once the driver is
// gone. GUI thread only.
#pragma once

#include <QDialog>
#include <QTimer>

class QWidget;

namespace Zelvora::Vinyl {

class VinylSettingsModel;

class VinylSettingsDialog : public QDialog
{
public:
    // Fills the model's lists and shows its state.
    VinylSettingsDialog(VinylSettingsModel& model, QWidget* parent);
    ~VinylSettingsDialog() override;

    // The control with that id, or null.
    QWidget* control(int32_t id) const;
    // Shows every control's state from the model.
    void showModel();
    // Switches between the large and the small layout.
    void toggleSize();
    // Pixels of x horizontal and y vertical dialog units.
    QPoint toPixels(int32_t x, int32_t y) const;
    bool timerRunning() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    // Stops the timer and stores the placement.
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window as its close button does.
    void reject() override;

private:
    void build();
    void bind();
    void showMeters();
    void slider(int32_t id, int32_t pos, bool save);
    // The reference control's right edge ("<<" small, the vinyl type list large) plus 14 or 25.
    int32_t layoutWidth(bool small) const;

    VinylSettingsModel& model_;
    QTimer timer_;
    int32_t charWidth_ = 0;
    int32_t charHeight_ = 0;
};

} // namespace Zelvora::Vinyl
