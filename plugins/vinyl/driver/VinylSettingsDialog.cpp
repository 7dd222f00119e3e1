/*
 * Builds the window from one table of controls and keeps it in step with the model. build()
 * creates a widget per row, named after its id, and the rest of the code finds widgets by that
 * name. bind() sends user actions to the model; the handlers then call showModel(), which copies
 * the model's state back into the widgets, so the model decides what is shown. The timer tick
 * refreshes just the meters and the live readouts. The constructor's order matters: widgets, list
 * entries, state, then signal connections.
 */
#include "plugins/vinyl/driver/VinylSettingsDialog.h"

#include "plugins/vinyl/driver/VinylSettingsModel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>

namespace Zelvora::Vinyl {

namespace {

using namespace VinylControl;

enum class Kind { check, button, combo, slider, meter, text, centredText, group };

// One row per widget. The rectangle is in dialog units, so it is scaled by toPixels() before use;
// rows with kNoId get no object name and cannot be looked up afterwards.
struct Control
{
    int32_t id; // -1: no id
    Kind kind;
    const char* text;
    int32_t x, y, width, height;
};

constexpr int32_t kNoId = -1;
constexpr int32_t kDialogHeight = 174;
// Pixels right of the reference control's edge in the small and the large layout.
constexpr int32_t kSmallMargin = 14;
constexpr int32_t kLargeMargin = 25;

// The window's controls in dialog units.
constexpr Control kControls[] = {
    {1097, Kind::check, "On", 12, 41, 20, 8},
    {1104, Kind::check, "Abs", 39, 41, 23, 8},
    {1132, Kind::check, "Fwd only", 87, 41, 44, 8},
    {1099, Kind::check, "On", 12, 91, 20, 8},
    {1105, Kind::check, "Abs", 39, 91, 23, 8},
    {1133, Kind::check, "Fwd only", 87, 91, 47, 8},
    {1100, Kind::check, "On", 12, 141, 20, 8},
    {1106, Kind::check, "Abs", 39, 141, 23, 8},
    {1134, Kind::check, "Fwd only", 87, 141, 46, 8},
    {1091, Kind::button, "<<", 103, 155, 29, 14},
    {1083, Kind::combo, "", 145, 16, 119, 30},
    {1101, Kind::check, "Pre amp", 269, 18, 37, 10},
    {1084, Kind::slider, "", 171, 30, 97, 13},
    {1095, Kind::slider, "", 171, 43, 97, 13},
    {1092, Kind::combo, "", 145, 61, 119, 30},
    {1102, Kind::check, "Pre amp", 269, 63, 37, 10},
    {1098, Kind::slider, "", 170, 75, 97, 13},
    {1107, Kind::slider, "", 170, 89, 97, 13},
    {1093, Kind::combo, "", 145, 110, 119, 30},
    {1103, Kind::check, "Pre amp", 269, 114, 37, 10},
    {1108, Kind::slider, "", 171, 124, 97, 13},
    {1109, Kind::slider, "", 171, 137, 97, 13},
    {1094, Kind::combo, "", 322, 16, 119, 30},
    {1096, Kind::slider, "", 318, 42, 93, 13},
    {1110, Kind::button, "Detect", 412, 40, 29, 14},
    {1113, Kind::slider, "", 318, 64, 93, 13},
    {1114, Kind::button, "Detect", 412, 62, 29, 14},
    {1115, Kind::slider, "", 318, 87, 93, 13},
    {1116, Kind::button, "Detect", 412, 85, 29, 14},
    {1111, Kind::slider, "", 318, 109, 127, 13},
    {1117, Kind::button, "33", 368, 123, 15, 11},
    {1112, Kind::slider, "", 318, 134, 127, 13},
    {1085, Kind::meter, "", 14, 17, 107, 9},
    {1086, Kind::meter, "", 14, 27, 107, 9},
    {1087, Kind::meter, "", 14, 67, 107, 9},
    {1088, Kind::meter, "", 14, 77, 107, 9},
    {1089, Kind::meter, "", 14, 117, 107, 9},
    {1090, Kind::meter, "", 14, 127, 107, 9},
    {1121, Kind::centredText, "0.00", 105, 8, 16, 8},
    {kNoId, Kind::text, "Gain", 144, 31, 15, 8},
    {kNoId, Kind::text, "Threshold 1", 321, 33, 38, 8},
    {1122, Kind::centredText, "0.00", 105, 58, 16, 8},
    {1123, Kind::centredText, "0.00", 105, 108, 16, 8},
    {kNoId, Kind::text, "Balance", 144, 44, 26, 8},
    {kNoId, Kind::text, "Gain", 144, 77, 15, 8},
    {kNoId, Kind::text, "Balance", 144, 90, 26, 8},
    {kNoId, Kind::text, "Gain", 144, 125, 15, 8},
    {kNoId, Kind::text, "Balance", 144, 138, 26, 8},
    {1118, Kind::centredText, "-80.0 db", 377, 33, 32, 8},
    {kNoId, Kind::text, "Vinyl start", 322, 101, 33, 8},
    {1128, Kind::centredText, "0.00 min", 407, 101, 35, 8},
    {kNoId, Kind::text, "Threshold 2", 322, 55, 38, 8},
    {1119, Kind::centredText, "-80.0 db", 377, 55, 32, 8},
    {kNoId, Kind::text, "Threshold 3", 322, 78, 38, 8},
    {1120, Kind::centredText, "-80.0 db", 377, 78, 32, 8},
    {1124, Kind::text, "0.00", 65, 41, 16, 10},
    {1125, Kind::text, "0.00", 65, 91, 16, 10},
    {1126, Kind::text, "0.00", 65, 141, 16, 10},
    {kNoId, Kind::text, "Vinyl speed", 322, 124, 37, 8},
    {1127, Kind::centredText, "33.3 rpm", 407, 124, 35, 8},
    {1129, Kind::group, "Player 1", 7, 3, 124, 49},
    {1130, Kind::group, "Player 2", 7, 53, 124, 49},
    {1131, Kind::group, "Player 3", 7, 103, 124, 49},
    {kNoId, Kind::text, "Target gain --> |", 41, 8, 55, 8},
    {kNoId, Kind::group, "Vinyl type", 316, 3, 132, 149},
    {kNoId, Kind::text, "Target gain --> |", 41, 58, 55, 8},
    {kNoId, Kind::text, "Target gain --> |", 41, 108, 55, 8},
    {kNoId, Kind::group, "Input player 1,2 and 3", 139, 3, 171, 149},
    {1135, Kind::button, "45", 385, 123, 15, 11},
};

struct WidestText
{
    int32_t id;
    const char* text;
};

// The widest texts the readouts show; they are sized for these, not for their first text.
constexpr WidestText kWidestTexts[] = {
    {1121, "-8.88"}, {1122, "-8.88"}, {1123, "-8.88"},          // speed
    {1124, "88.88"}, {1125, "88.88"}, {1126, "88.88"},          // absolute position
    {1118, "-80.0 db"}, {1119, "-80.0 db"}, {1120, "-80.0 db"}, // thresholds
    {1128, "10.00 min"}, {1127, "58.3 rpm"},
};

// What the widget needs to show its text, or its widest text.
QSize neededSize(QWidget* widget, int32_t id)
{
    QSize needed = widget->sizeHint();
    for (const WidestText& widest : kWidestTexts) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (widest.id != id || !label)
            continue;
        // A label's hint is only known for the text it holds, so the widest text is set for a
        // moment and the first one put back. For "0.00" and "-8.88" the larger of both hints is
        // kept.
        const QString shown = label->text();
        label->setText(QString::fromUtf8(widest.text));
        needed = needed.expandedTo(label->sizeHint());
        label->setText(shown);
    }
    return needed;
}

void setRange(QSlider* slider, int32_t low, int32_t high)
{
    if (slider)
        slider->setRange(low, high);
}

QString qtext(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }

// Finds a widget by its id written as a decimal object name, such as "1083". The result is null
// when no direct child has that name or when it is of another widget type, so callers test it
// before use.
template <class Widget>
Widget* child(const QDialog* dialog, int32_t id)
{
    return dialog->findChild<Widget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void showChecked(QCheckBox* box, bool checked)
{
    if (box && box->isChecked() != checked) {
        const QSignalBlocker block(box);
        box->setChecked(checked);
    }
}

void showValue(QSlider* slider, int32_t value)
{
    // A slider held by the user keeps its own position.
    if (slider && slider->value() != value && !slider->isSliderDown()) {
        // bind() listens to valueChanged, which setValue() also emits. Unblocked, a refresh would
        // come back through slider() as a change to save, because the slider is not held down
        // here.
        const QSignalBlocker block(slider);
        slider->setValue(value);
    }
}

// This runs on every timer tick for the live readouts, so an unchanged text is left alone to save
// the label a repaint.
void showText(QLabel* label, const std::string& text)
{
    const QString shown = qtext(text);
    if (label && label->text() != shown)
        label->setText(shown);
}

// The entries must be in the list before this is called; an index of -1 clears the selection.
void showSelection(QComboBox* combo, int32_t index)
{
    if (combo && combo->currentIndex() != index) {
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(index);
    }
}

// Where a control goes: its layout rectangle in pixels, fitted to what the widget needs.
QRect fitted(Kind kind, QRect place, QSize hint)
{
    // A drop-down list's height holds its open list; the closed box is one line.
    if (kind == Kind::combo)
        place.setHeight(hint.height());
    // The layout's sizes suit the font it was drawn for; wider fonts would cut texts and boxes,
    // so these take at least what they need, growing about their centre where they are centred
    // and to the right where they are left-aligned.
    if (kind == Kind::text || kind == Kind::centredText || kind == Kind::check) {
        // For a place 24 pixels wide and a hint of 34, extra is 10: a centred text moves 5 left
        // and becomes 34 wide, while left-aligned texts and check boxes keep their left edge.
        const int32_t extra = hint.width() - place.width();
        if (extra > 0) {
            if (kind == Kind::centredText)
                place.moveLeft(place.left() - extra / 2);
            place.setWidth(hint.width());
        }
        // Height grows about the middle for all three kinds, so the text keeps its line: 13 pixels
        // against a hint of 17 moves the top up by 2.
        const int32_t taller = hint.height() - place.height();
        if (taller > 0) {
            place.moveTop(place.top() - taller / 2);
            place.setHeight(hint.height());
        }
    }
    return place;
}

} // namespace

VinylSettingsDialog::VinylSettingsDialog(VinylSettingsModel& model, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      model_(model)
{
    setWindowTitle(QString::fromUtf8(kVinylWindowTitle));
    // The average character width as dialog units count it: the alphabet's width over 52.
    const QFontMetrics metrics(font());
    // Adding 26, half of 52, rounds to the nearest pixel: a width of 350 gives 376 / 52 = 7, where
    // plain division would give 6.
    charWidth_ = (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) + 26) / 52;
    charHeight_ = metrics.height();
    // build() scales every rectangle with charWidth_ and charHeight_; while they are zero, all
    // positions would come out as zero.
    build();
    // The model has to fill its lists first, because the loops below copy the entries from
    // controls().
    model_.fillDialogLists();
    model_.refreshDialog();
    for (int32_t d = 0; d < 3; ++d)
        if (auto* combo = child<QComboBox>(this, kInput[d]))
            for (const std::string& entry : model_.controls().inputEntries)
                combo->addItem(qtext(entry));
    if (auto* types = child<QComboBox>(this, kFormat))
        for (const std::string& entry : model_.controls().formatEntries)
            types->addItem(qtext(entry));
    showModel();
    // Connected last, since build() sets slider ranges and a start value without blocking signals,
    // and these must not reach the model as user changes.
    bind();
    timer_.setInterval(kVinylRefreshMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        model_.timerRefresh();
        showMeters();
    });
}

VinylSettingsDialog::~VinylSettingsDialog() = default;

// A horizontal unit is a quarter of the average character width and a vertical one an eighth of
// the character height. Multiplying first keeps the precision: with a width of 7, x = 145 gives
// 1015 / 4 = 253, rounded down.
QPoint VinylSettingsDialog::toPixels(int32_t x, int32_t y) const
{
    return {x * charWidth_ / 4, y * charHeight_ / 8};
}

QWidget* VinylSettingsDialog::control(int32_t id) const { return child<QWidget>(this, id); }

void VinylSettingsDialog::build()
{
    // The dialog is the parent of each widget and deletes it. Rows are created in table order,
    // which Qt also takes as the default tab order, so moving a row changes keyboard navigation.
    for (const Control& c : kControls) {
        QWidget* widget = nullptr;
        const QString text = QString::fromUtf8(c.text);
        switch (c.kind) {
        case Kind::check:
            widget = new QCheckBox(text, this);
            break;
        case Kind::button:
            widget = new QPushButton(text, this);
            break;
        case Kind::combo:
            widget = new QComboBox(this);
            break;
        case Kind::slider: {
            auto* slider = new QSlider(Qt::Horizontal, this);
            slider->setTickPosition(QSlider::NoTicks);
            widget = slider;
            break;
        }
        case Kind::meter: {
            auto* meter = new QProgressBar(this);
            meter->setRange(0, 100);
            meter->setValue(0);
            meter->setTextVisible(false);
            widget = meter;
            break;
        }
        case Kind::text:
        case Kind::centredText: {
            auto* label = new QLabel(text, this);
            if (c.kind == Kind::centredText)
                label->setAlignment(Qt::AlignCenter);
            widget = label;
            break;
        }
        case Kind::group:
            widget = new QGroupBox(text, this);
            break;
        }
        if (c.id != kNoId)
            widget->setObjectName(QString::number(c.id));
        const QPoint origin = toPixels(c.x, c.y);
        const QPoint size = toPixels(c.width, c.height);
        widget->setGeometry(fitted(c.kind, QRect(origin, QSize(size.x(), size.y())), neededSize(widget, c.id)));
        // Frames lie under the controls they hold.
        if (c.kind == Kind::group)
            widget->lower();
    }
    // Ranges are set before the model's values arrive, because QSlider clamps a value to the range
    // it has at that moment, 0 to 99 by default.
    for (int32_t d = 0; d < 3; ++d) {
        setRange(child<QSlider>(this, kGain[d]), kGainRange[0], kGainRange[1]);
        setRange(child<QSlider>(this, kBalance[d]), kBalanceRange[0], kBalanceRange[1]);
        setRange(child<QSlider>(this, kThreshold[d]), kThresholdRange[0], kThresholdRange[1]);
    }
    setRange(child<QSlider>(this, kStart), kStartRange[0], kStartRange[1]);
    setRange(child<QSlider>(this, kSpeed), kSpeedRange[0], kSpeedRange[1]);
    if (auto* speed = child<QSlider>(this, kSpeed))
        speed->setValue(kSpeedStart);
    // The large width follows the same rule as the layout switch, so switching twice gives it
    // back exactly (the template's 455 units differ from it by the borders they count).
    setFixedSize(layoutWidth(false), toPixels(0, kDialogHeight).y());
}

// Both reference controls must stay in kControls, as their pointers are used directly. With a
// charWidth_ of 7, "<<" starts at 180 and is 50 wide, so the small layout is 180 + 50 + 14 = 244
// pixels.
int32_t VinylSettingsDialog::layoutWidth(bool small) const
{
    const QWidget* reference = control(small ? kSize : kFormat);
    return reference->x() + reference->width() + (small ? kSmallMargin : kLargeMargin);
}

// The model takes the position first and showModel() then updates the readouts that depend on it.
// A slider under the user's hand is not moved back, since showValue() skips it while it is down.
void VinylSettingsDialog::slider(int32_t id, int32_t pos, bool save)
{
    model_.onSlider(id, pos, save);
    showModel();
}

void VinylSettingsDialog::bind()
{
    // Each box gets a plain call: GCC's null check of a call through a pointer to member
    // function reads a value it sets only for virtual targets, a false report in the
    // sanitizer builds.
    const auto checkbox = [this](int32_t id, auto apply) {
        // clicked comes from the user, unlike toggled, which setChecked() would emit too.
        if (auto* box = child<QCheckBox>(this, id))
            connect(box, &QCheckBox::clicked, this, [this, apply](bool checked) {
                apply(checked);
                showModel();
            });
    };
    for (int32_t d = 0; d < 3; ++d) {
        checkbox(kOn[d], [this, d](bool checked) { model_.onTimecodeCheck(d, checked); });
        checkbox(kAbs[d], [this, d](bool checked) { model_.onAbsoluteCheck(d, checked); });
        checkbox(kPreAmp[d], [this, d](bool checked) { model_.onPreAmpCheck(d, checked); });
        checkbox(kForwardOnly[d], [this, d](bool checked) { model_.onForwardOnlyCheck(d, checked); });
        // activated fires on a user's choice, even of the entry already selected, and not when
        // showSelection() changes the index.
        if (auto* combo = child<QComboBox>(this, kInput[d]))
            connect(combo, &QComboBox::activated, this, [this, d](int entry) {
                model_.onInputSelected(d, entry);
                showModel();
            });
        if (auto* detect = child<QPushButton>(this, kDetect[d]))
            connect(detect, &QPushButton::clicked, this, [this, d] {
                model_.applyThreshold(d, true, 0.0f);
                showModel();
            });
    }
    if (auto* types = child<QComboBox>(this, kFormat))
        connect(types, &QComboBox::activated, this, [this](int entry) {
            model_.onFormatSelected(entry);
            showModel();
        });
    for (int32_t id : {kSpeed33, kSpeed45})
        if (auto* button = child<QPushButton>(this, id))
            connect(button, &QPushButton::clicked, this, [this, id] {
                model_.onSpeedButton(id);
                showModel();
            });
    if (auto* size = child<QPushButton>(this, kSize))
        connect(size, &QPushButton::clicked, this, [this] { toggleSize(); });
    // Dragging applies; letting go, a key or a page step applies and saves.
    for (QSlider* slider : findChildren<QSlider*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Reads the id back from the object name given in build(); a slider without an id would
        // yield 0 here, so each slider row needs one.
        const int32_t id = slider->objectName().toInt();
        // Dragging from 10 to 14 reports the values passed with save false, and the release sends
        // 14 again with save true. The this-> is needed because the captured pointer slider hides
        // the member function of the same name.
        connect(slider, &QSlider::valueChanged, this,
                [this, slider, id](int pos) { this->slider(id, pos, !slider->isSliderDown()); });
        connect(slider, &QSlider::sliderReleased, this, [this, slider, id] { this->slider(id, slider->value(), true); });
    }
}

// Can be called from within a handler: the helpers change only what differs and emit nothing that
// would lead back to the model.
void VinylSettingsDialog::showModel()
{
    const VinylDialogControls& state = model_.controls();
    for (int32_t d = 0; d < 3; ++d) {
        const VinylDeckControls& deck = state.decks[static_cast<size_t>(d)];
        showSelection(child<QComboBox>(this, kInput[d]), deck.input);
        showChecked(child<QCheckBox>(this, kOn[d]), deck.on);
        if (auto* abs = child<QCheckBox>(this, kAbs[d]))
            abs->setEnabled(deck.absEnabled);
        showChecked(child<QCheckBox>(this, kAbs[d]), deck.absChecked);
        showChecked(child<QCheckBox>(this, kForwardOnly[d]), deck.forwardOnly);
        showChecked(child<QCheckBox>(this, kPreAmp[d]), deck.preAmp);
        showValue(child<QSlider>(this, kGain[d]), deck.gain);
        showValue(child<QSlider>(this, kBalance[d]), deck.balance);
        showValue(child<QSlider>(this, kThreshold[d]), deck.threshold);
        showText(child<QLabel>(this, kThresholdReadout[d]), deck.thresholdText);
    }
    showSelection(child<QComboBox>(this, kFormat), state.format);
    showValue(child<QSlider>(this, kSpeed), state.speed);
    showText(child<QLabel>(this, kTurntableReadout), state.speedText);
    showValue(child<QSlider>(this, kStart), state.start);
    showText(child<QLabel>(this, kStartReadout), state.startText);
    if (auto* size = child<QPushButton>(this, kSize))
        size->setText(qtext(state.sizeText));
    showMeters();
}

// Called by each tick and by showModel(). QProgressBar ignores a value outside its range, so the
// meter values have to lie within 0 to 100, or the bar keeps its last reading.
void VinylSettingsDialog::showMeters()
{
    const VinylDialogControls& state = model_.controls();
    for (int32_t d = 0; d < 3; ++d) {
        const VinylDeckControls& deck = state.decks[static_cast<size_t>(d)];
        if (auto* meter = child<QProgressBar>(this, kMeterA[d]))
            meter->setValue(deck.meterA);
        if (auto* meter = child<QProgressBar>(this, kMeterB[d]))
            meter->setValue(deck.meterB);
        showText(child<QLabel>(this, kSpeedReadout[d]), deck.speedText);
        showText(child<QLabel>(this, kAbsReadout[d]), deck.absoluteText);
    }
}

void VinylSettingsDialog::toggleSize()
{
    // The model switches first, as smallLayout() must already give the new layout when the width
    // is computed. The height stays; controls beyond the narrower edge are merely cut off from
    // view, and showModel() updates the button's text.
    model_.toggleSize();
    setFixedSize(layoutWidth(model_.smallLayout()), height());
    showModel();
}

void VinylSettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    timer_.start();
}

void VinylSettingsDialog::closeEvent(QCloseEvent* event)
{
    timer_.stop();
    // The placement goes in as top, then left. The base class handler is not called here: it would
    // call reject(), which calls close() again.
    model_.storePlacement(y(), x());
    event->accept();
}

// QDialog::reject() would hide the window without a close event, leaving the timer running and the
// placement unsaved; close() goes through closeEvent().
void VinylSettingsDialog::reject() { close(); }

} // namespace Zelvora::Vinyl
