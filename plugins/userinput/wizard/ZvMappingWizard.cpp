/*
 * Edits a controller map, a Lua file, through a window of three pages. Widget signals arrive in
 * route(), which hands the widget's number and the kind of change to the page's handler; a handler
 * typically reads the map's header, changes it or the lists in state_, writes the file through
 * state_.generator and refills the page. The flag routing_ is set while a command runs, so widget
 * changes made by a refill do not come back as commands. Data from the running instances takes a
 * second path, handleLearnData(). openWizard() must have built the windows and the generator
 * before the page code runs, and closeWizard() or closeWindows() ends that state.
 */
#include "plugins/userinput/wizard/ZvMappingWizard.h"

#include "contract/ZvGraphElements.h"
#include "contract/ZvLibraryIds.h"
#include "contract/ZvMixerIds.h"
#include "contract/ZvPlayerIds.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvPreferences.h"
#include "plugins/framework/ZvHostMessageBox.h"
#include "plugins/framework/ZvPluginFunctions.h"
#include "plugins/framework/ZvSourceMidiPort.h"
#include "plugins/framework/hid/ZvHidNotifier.h"
#include "plugins/userinput/authoring/ZvWizardInstances.h"
#include "plugins/framework/ZvMidiPortList.h"
#include "plugins/userinput/ZvDriverWindows.h"
#include "plugins/userinput/ZvMapHeaderReader.h"
#include "plugins/userinput/ZvUserText.h"
#include "plugins/userinput/authoring/ZvControlDetection.h"
#include "plugins/userinput/authoring/ZvDirectConnectLines.h"
#include "plugins/userinput/authoring/ZvMapperReaders.h"
#include "plugins/userinput/wizard/ZvApplyMapText.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <array>
#include <filesystem>

namespace Zelvora::UserInput {

namespace {

// First item of the map and device combos. selectMap() also compares with this text to tell a
// deliberate "no map" from a map that failed to open, so the two uses have to stay the same
// string.
constexpr char16_t kNoneSelected[] = u"<None selected>";
// Longest combo text that selectMap() and fillInputCombo() take over; the rest is cut off. A cut
// text can still be found again because the search is by prefix.
constexpr int32_t kMaxComboText = 259;
// The rows of the page's grid where the code edits start, small and big.
constexpr int32_t kSmallEditTopRow = 6;
// Small edits cover row 6 alone (6 - 6 + 1 = 1 row), big ones rows 1 to 6 (6 - 1 + 1 = 6 rows):
// the bottom edge stays put and the top edge moves.
constexpr int32_t kBigEditTopRow = 1;
// Result of deviceIdOf() for a text that does not start with four hexadecimal digits, and the
// value startMapInstances() passes on when the header lacks one of its two ids.
constexpr uint32_t kAnyDeviceId = 0xFFFF;
constexpr int32_t kUsbIdDigits = 4;

// Scratch files looked for in the map folder and deleted when a map is selected or when the
// settings window closes.
const char* const kTemporaryFiles[] = {"tmpTestMapfile.$$$", "tmpTestCallback.$$$", "tmpCtrlfile.$$$"};

// Indexed by the page number in showWizardPage(), so the order of the texts is the order of the
// pages.
const char* const kStepExplanations[kWizardStepCount] = {
    "Step 1: Here you give each button,slider, etc its own name, that will later be used when connecting to "
    "Torvex functions. So create/select a controller filename, then select a device and press any button on it to "
    "verify that its working. Watch 'Data in', it indicates data traffic.",
    "Step 2: Here you assign names to functions in Torvex. Click on a name in the left listbox or press,move a "
    "button,slider on controller, and then the function you want connect to in the right list box, and click "
    "'Assign'. The 'Apply map' button loads your changes so you can test your map.",
    "Step 3: Here you assign events that happens in Torvex to a controller action, for example turning on or off "
    "leds, or sending text to a display. Events are loaded and activated when you click the 'Save' button"};

// The position in this list is the data type's number: the combo's index goes straight to
// configurationField() and configurationItems(). Reordering the names would store a knob's setting
// in another type's field.
const char* const kDataTypes[] = {"Button", "Knob", "PanKnob", "Switch", "Slider", "SliderWithCenter", "Jogwheel",
                                  "Rotary"};

// A null text becomes an empty one, so callers can format or compare optional header fields
// without testing them first.
QString qText(const ZvString* text)
{
    return text ? QString::fromStdString(utf8Of(text)) : QString();
}

// Goes through UTF-8, the counterpart of qText(), so a text survives the way there and back
// unchanged.
ZvObjectPtr<ZvString> zText(const QString& text)
{
    return stringFromUtf8(text.toStdString());
}

// Empty both without a generator and when the generator holds no path. Callers take an empty
// result as "no map is open".
QString pathText(const ZvLuaCodeGenerator* generator)
{
    return generator ? qText(generator->filePath().get()) : QString();
}

// The first item from the second on (then the first) whose text begins with `text`, case
// ignored; -1 for none.
int32_t prefixSearch(const QComboBox* combo, const QString& text)
{
    const int32_t count = combo->count();
    for (int32_t n = 0; n < count; ++n) {
        // With three items the order tried is 1, 2, 0: the "none" item at the top is considered
        // last. An empty combo never enters the loop, so the remainder is not taken by zero.
        const int32_t at = (n + 1) % count;
        if (combo->itemText(at).startsWith(text, Qt::CaseInsensitive)) return at;
    }
    return -1;
}

// An exact match (case ignored) comes before the prefix search, so "drums" is not taken for
// "drums2".
int32_t exactThenPrefix(const QComboBox* combo, const QString& text)
{
    // Starts at item 0, unlike the prefix search, so a remembered "<None selected>" is found at
    // the top at once.
    for (int32_t at = 0; at < combo->count(); ++at)
        if (combo->itemText(at).compare(text, Qt::CaseInsensitive) == 0) return at;
    return prefixSearch(combo, text);
}

// The configurations a data type offers: HID maps differ for sliders and jog wheels.
QStringList configurationItems(int32_t dataType, int32_t mapType)
{
    // The position of an item is the number kept in the map: setConfiguration() stores the combo's
    // index and refillStep1() uses the stored number as index again. Items may be appended, but
    // moving one changes the meaning of existing maps.
    const QStringList normal{QStringLiteral("Normal"), QStringLiteral("Reversed")};
    // A map without a device type counts as not HID here and is offered the same lists as a MIDI
    // map.
    const bool hid = mapType == ZvMapTypeHid;
    switch (dataType) {
    case ZvControlTypeButton:
    case ZvControlTypeSwitch:
        return {QStringLiteral("Normal"), QStringLiteral("Inverted")};
    case ZvControlTypeSlider:
    case ZvControlTypeSliderWithCenter:
        if (hid) return normal;
        return {QStringLiteral("Normal (14bit)"), QStringLiteral("Reversed (14bit)"), QStringLiteral("Normal (7bit)"),
                QStringLiteral("Reversed (7bit)")};
    case ZvControlTypeJogwheel:
        if (!hid) return normal;
        return {QStringLiteral("Normal"), QStringLiteral("Reversed"), QStringLiteral("Normal (Dir,8Bit)"),
                QStringLiteral("Reversed (Dir,8Bit)"), QStringLiteral("Normal (8Bit,Dir)"),
                QStringLiteral("Reversed (8Bit,Dir)")};
    case ZvControlTypeKnob:
    case ZvControlTypePanKnob:
    case ZvControlTypeRotary:
        return normal;
    // Reached for instance with -1, the index of a combo without a selection; the configuration
    // combo then stays empty.
    default:
        return {};
    }
}

// The header field that holds a data type's configuration; null for none.
int32_t* configurationField(ZvMapHeader& header, int32_t dataType)
{
    // The numbers are the positions in kDataTypes. The result points into the caller's header, so
    // it must not outlive that object, and a value stored through it reaches the file only with
    // writeHeader().
    switch (dataType) {
    case 0: return &header.ButtonInverted;
    case 1: return &header.KnobConfig;
    case 2: return &header.PanKnobConfig;
    case 3: return &header.SwitchConfig;
    case 4: return &header.SliderConfig;
    case 5: return &header.SliderWithCenterConfig;
    case 6: return &header.JogwheelConfig;
    case 7: return &header.RotaryConfig;
    default: return nullptr;
    }
}

// The width is a minimum: 0x1903C at width 2 still gives "1903C". Negative values are printed as
// their unsigned 32-bit pattern.
QString hex(int32_t value, int32_t width)
{
    return QStringLiteral("%1").arg(uint32_t(value), width, 16, QLatin1Char('0')).toUpper();
}

// A saved-names line of a control or manual entry.
QString savedNameLine(const ZvAssignedControl& control, int32_t inputType, bool manual)
{
    // The fields sit at fixed columns, and namingCommand() cuts them out again by position. A HID
    // line starts with value2, code0 and code at columns 0, 3 and 6; a MIDI line starts with
    // code0, code and value2. Any change of width or order here has to be made in selectedKey too.
    const QString name = qText(control.name.get());
    if (inputType == ZvMapTypeHid)
        return QStringLiteral("%1 %2 %3 name:%4")
            .arg(hex(control.value2, 2), hex(control.code0, 2), hex(control.code, 5), name);
    // A MIDI control of code 0x1903C gives "90 1903C 7F name:Play_1". A manual entry's code
    // carries its data byte as well, 0x1903C7F, and so needs seven digits: "90 1903C7F 7F
    // name:Play_1".
    return QStringLiteral("%1 %2 %3 name:%4")
        .arg(hex(control.code0, 2), hex(control.code, manual ? 7 : 5), hex(control.value2, 2), name);
}

// Vendor and product id of a header: four hexadecimal digits each, anything else matches no
// device.
uint32_t deviceIdOf(const ZvString* text)
{
    // Only the first four characters count: "12AB" gives 0x12AB, while "0x12" fails at the x and
    // gives kAnyDeviceId. A null text is empty and fails the length test.
    const std::string digits = utf8Of(text);
    if (digits.size() < size_t(kUsbIdDigits)) return kAnyDeviceId;
    // The cast matters for bytes above 0x7F: std::isxdigit has undefined behaviour for a negative
    // argument, which a signed char would produce.
    for (int32_t at = 0; at < kUsbIdDigits; ++at)
        if (!std::isxdigit(static_cast<unsigned char>(digits[size_t(at)]))) return kAnyDeviceId;
    return hexToInt(digits.c_str(), kUsbIdDigits);
}

// " 12abc" gives 12, "-5" gives -5 and "abc" gives 0. Callers can't tell an unreadable text from a
// real 0, so those that need a valid number check the range afterwards.
int32_t intValue(const QString& text)
{
    // Leading digits only, as a C reader would; nothing readable is 0.
    int32_t at = 0;
    const QString trimmed = text.trimmed();
    bool negative = false;
    // A single sign is accepted. In "+-5" the second sign ends the number before its first digit,
    // which gives 0.
    if (at < trimmed.size() && (trimmed[at] == u'-' || trimmed[at] == u'+')) negative = trimmed[at++] == u'-';
    int64_t value = 0;
    for (; at < trimmed.size() && trimmed[at].isDigit() && value < 1'000'000'000; ++at)
        value = value * 10 + trimmed[at].digitValue();
    return int32_t(negative ? -value : value);
}

// The host's box knows two flags, error and question; an information box sets neither. For a
// question, callers take true as the user's agreement.
bool showBox(QWidget* owner, const QString& caption, const QString& text, ZvMessageBoxKind kind)
{
    return showHostMessageBox(owner, zText(caption).get(), zText(text).get(), kind == ZvMessageBoxKind::error,
                              kind == ZvMessageBoxKind::question);
}

} // namespace

// Both file dialogs are function objects, so they can be replaced without touching importMaps()
// and exportMap(), which also cope with an empty one.
ZvMappingWizard::ZvMappingWizard(ZvInputDriverUser& driver) : driver_(driver)
{
    // A native file dialog may change the working folder of the whole process. It is noted before
    // and restored after, so relative paths elsewhere keep their meaning.
    fileDialogs_.openMaps = [](QWidget* owner) {
        const QString folder = QDir::currentPath();
        QStringList files = QFileDialog::getOpenFileNames(owner, QStringLiteral("Import Torvex Map(s)"), QString(),
                                                          QStringLiteral("Torvex Maps (*.lua)"));
        QDir::setCurrent(folder);
        return files;
    };
    // Answers with the chosen path, or an empty text when the dialog is cancelled or holds no
    // file; exportMap() stops on the empty text.
    fileDialogs_.saveMap = [](QWidget* owner, const QString& proposed) {
        const QString folder = QDir::currentPath();
        QFileDialog dialog(owner, QStringLiteral("Export Torvex Map"), proposed, QStringLiteral("Torvex Maps (*.lua)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Appended by Qt when the typed name has no suffix, so "drums" is saved as "drums.lua".
        dialog.setDefaultSuffix(QStringLiteral("lua"));
        const QString chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                                   ? dialog.selectedFiles().first()
                                   : QString();
        QDir::setCurrent(folder);
        return chosen;
    };
}

// The driver holds a pointer to this object as receiver of learn data and the signal handlers
// capture it. Both have to end before the object does, which closeWindows() brings about.
ZvMappingWizard::~ZvMappingWizard()
{
    closeWindows();
}

// Usable in any state: with an open wizard, after closeWizard() while the frame still waits for
// its deletion, or when nothing was ever opened.
void ZvMappingWizard::closeWindows()
{
    // Comes first, so no record is delivered to pages that are being deleted.
    driver_.setLearnDataReceiver(nullptr);
    learn_.previousMessages.clear();
    // closeWizard() empties windows_ but leaves framePointer_, so a frame it handed to
    // deleteLater() is found here and deleted now. Qt drops the pending deletion together with the
    // object.
    if (framePointer_) delete framePointer_.data();
    // These are plain pointers into the frame just deleted; none of them may remain.
    windows_ = {};
    // Skipped if the wizard is not open, so the state is not closed twice and the driver is told
    // of a change only when there is one.
    if (state_.wizardOpen) {
        state_.close();
        driver_.setWizardOpen(false);
    }
}

// ---- Opening, pages and the name prompt ----------------------------------------------------

void ZvMappingWizard::openWizard()
{
    // The host stops every plug-in, also when the wizard is open already; this click came from
    // the settings window, which must stay.
    if (ZvInputHost* host = driver_.host()) {
        // The flag brackets this one stop. Left set, it would also keep the windows at a later
        // stop, where they are meant to close.
        driver_.setKeepWindowsOnStop(true);
        host->hostStopPlugins(nullptr);
        driver_.setKeepWindowsOnStop(false);
    }
    // The wizard is already open: the plug-ins were stopped again, and the window stays as it is.
    if (frame()) return;
    // A frame closed by its own button may still wait for its deletion.
    if (framePointer_) delete framePointer_.data();
    // Has to provide state_.generator, on which all later file access rests. Without it the wizard
    // gives up before a window is built.
    state_.open();
    if (!state_.generator) return;
    // The monitors are reached through the running instances, so they have to be hidden before
    // stopInstances() takes the instances away.
    showDataMonitors(false);
    stopInstances();
    // While the wizard is open, its map is not to be disturbed from the settings window, so the
    // check box and the edit button there are greyed out. They are looked up by number, which
    // serves as the object name.
    if (auto* settings = static_cast<QWidget*>(driver_.settingsWindow())) {
        if (auto* check = settings->findChild<QWidget*>(QString::number(kEnabledCheckBoxId))) check->setEnabled(false);
        if (auto* button = settings->findChild<QWidget*>(QString::number(kEditMapsButtonId))) button->setEnabled(false);
    }
    // Widgets can't be created without an application object.
    if (!QApplication::instance()) return;
    windows_ = buildWizardWindows(programMainWindow());
    framePointer_ = windows_.frame;
    state_.wizardOpen = true;
    driver_.setWizardOpen(true);
    driver_.setLearnDataReceiver(this);
    // The first tab inserted becomes the current one. That triggers nothing, since
    // connectSignals() runs much later.
    for (int32_t step = 0; step < kWizardStepCount; ++step)
        windows_.tabControl->insertTab(step, windows_.pages[size_t(step)], QStringLiteral("Step %1").arg(step + 1));

    QWidget* step1 = windows_.pages[0];
    // Numbers are unique within a page, not across pages: 1120, 1121, 1136, 1137 and 1144 exist on
    // pages 1 and 2 with different jobs. Looking up a widget therefore always takes the page as
    // well.
    auto* dataType = wizardControl<QComboBox>(step1, 1111);
    for (const char* type : kDataTypes) dataType->addItem(QString::fromLatin1(type));
    dataType->setCurrentIndex(0);
    wizardControl<QComboBox>(step1, 1112)->addItem(QStringLiteral("Normal"));
    wizardControl<QComboBox>(step1, 1112)->setCurrentIndex(0);
    wizardControl<QSpinBox>(step1, 1273)->setValue(kJogSensitivityDefault);

    routing_ = true;
    windows_.tabControl->setCurrentIndex(0);
    routing_ = false;
    // Called by hand, because the tab widget's signal is not connected yet and the first tab may
    // already have been current.
    showWizardPage(0);

    // On systems before Vista a MIDI map has four device names, and the slot combo picks one of
    // them; later systems use the single name in the header.
    auto* slot = wizardControl<QComboBox>(step1, 1115);
    auto* input = wizardControl<QComboBox>(step1, 1114);
    if (driver_.isVistaOrLater()) {
        // No slot combo: the device list takes the map list's width.
        slot->hide();
        // The device combo keeps its row and takes the column and span of combo 1100. Adding a
        // widget the layout already holds moves it, so it ends up in one place only.
        if (auto* grid = qobject_cast<QGridLayout*>(step1->layout())) {
            int32_t row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(grid->indexOf(wizardControl<QWidget>(step1, 1100)), &row, &column, &rows, &columns);
            int32_t inputRow = 0, unused = 0;
            grid->getItemPosition(grid->indexOf(input), &inputRow, &unused, &unused, &unused);
            grid->addWidget(input, inputRow, column, 1, columns);
        }
    } else {
        // The item's text is the slot number itself; intValue() reads it back wherever the slot is
        // needed.
        for (int32_t n = 1; n <= 4; ++n) slot->addItem(QString::number(n));
        slot->setCurrentIndex(0);
    }
    input->addItem(QString::fromUtf16(kNoneSelected));
    input->setCurrentIndex(0);
    // The help the util button reveals: the events scripts' documented functions.
    wizardControl<QPlainTextEdit>(windows_.pages[2], 1156)
        ->setPlainText(qText(eventUtilsText(ZvInputDriverUser::systemFolderPath()).get()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Connected only after the combos and spin box have their first values, so that filling them
    // starts no command.
    connectSignals();
    windows_.frame->show();
    // The refill inside showWizardPage() above ran before the slot and device combos had their
    // items, so the page is filled once more.
    refillPageLists(0);
}

// Wires widgets by kind instead of one by one: a new widget with a number as object name is
// connected without further code here, and then needs a case in its page's handler.
void ZvMappingWizard::connectSignals()
{
    const ZvWizardWindow roles[kWizardStepCount] = {ZvWizardWindow::step1, ZvWizardWindow::step2,
                                                     ZvWizardWindow::step3};
    for (int32_t step = 0; step < kWizardStepCount; ++step) {
        QWidget* page = windows_.pages[size_t(step)];
        const ZvWizardWindow role = roles[step];
        // The search goes down through all levels and also returns Qt's inner widgets, such as a
        // list's viewport. Their names are not numbers, and they are passed over below.
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            bool isNumber = false;
            const int32_t id = widget->objectName().toInt(&isNumber);
            if (!isNumber) continue;
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                // The page is the connection's context object: the connection ends with the page.
                // As the destructor deletes the frame, the captured wizard outlives its handlers.
                // Qt sends clicked for the user's clicks, not for setChecked(), so code may set
                // check boxes freely.
                QObject::connect(button, &QAbstractButton::clicked, page,
                                 [this, role, id] { route(role, id, kClicked); });
            } else if (auto* combo = dynamic_cast<ZvWizardCombo*>(widget)) {
                // Unlike currentIndexChanged, activated is sent for the user's choice alone. Code
                // that sets an index must therefore do any follow-up work itself, as newMap()
                // does.
                QObject::connect(combo, &QComboBox::activated, page,
                                 [this, role, id] { route(role, id, kSelectionChanged); });
                combo->onDropDown = [this, role, id] { route(role, id, kDropDown); };
            } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
                // This signal also fires when code clears a list or sets its row. During a command
                // routing_ filters those out.
                QObject::connect(list, &QListWidget::currentRowChanged, page,
                                 [this, role, id] { route(role, id, kSelectionChanged); });
            } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
                // Also fires on setValue(), for example when selectMap() shows a map's stored
                // sensitivity; there routing_ keeps it from being taken for the user's input.
                QObject::connect(spin, &QSpinBox::textChanged, page,
                                 [this, role, id] { route(role, id, kTextChanged); });
            }
        }
    }
    // Page changes bypass route(), so routing_ is not set while the pages are hidden, read and
    // refilled here.
    QObject::connect(windows_.tabControl, &QTabWidget::currentChanged, windows_.frame, [this](int32_t index) {
        if (routing_) return;
        // The page left behind is hidden before the new one is shown.
        for (int32_t step = 0; step < kWizardStepCount; ++step)
            if (step != index) hideWizardPage(step);
        showWizardPage(index);
    });
    QObject::connect(windows_.closeButton, &QPushButton::clicked, windows_.frame,
                     [this] { route(ZvWizardWindow::frame, kCloseButtonId, kClicked); });
}

// Answers with the trimmed text, or nothing when the prompt was cancelled or left blank; callers
// need no test of their own for an empty name. A null prompt or initial text leaves that half of
// the pair null.
std::optional<QString> ZvMappingWizard::askName(const QString* prompt, const QString* initial)
{
    QWidget* main = programMainWindow();
    // The main window is locked for the duration of the prompt and released before any of the
    // returns below, so no outcome leaves it disabled.
    if (main) main->setEnabled(false);
    ZvStringPair names;
    if (prompt) names.first = zText(*prompt);
    if (initial) names.second = zText(*initial);
    std::u16string entered;
    // The text comes through the callback and the outcome as the return value; 1 is the one
    // outcome that is accepted.
    const int32_t result = runEnterNameDialog(names, [&entered](const std::u16string& name) { entered = name; });
    if (main) main->setEnabled(true);
    if (result != 1) return std::nullopt;
    const QString name = QString::fromUtf16(entered.data(), qsizetype(entered.size())).trimmed();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

bool ZvMappingWizard::hideWizardPage(int32_t step)
{
    if (QWidget* widget = page(step)) widget->hide();
    return true;
}

// Reads the page's data from the map file again at each visit, so changes written from another
// page show up.
void ZvMappingWizard::showWizardPage(int32_t step)
{
    if (step < 0 || step >= kWizardStepCount || !frame()) return;
    page(step)->show();
    windows_.stepText->setText(QString::fromLatin1(kStepExplanations[step]));
    ZvMapHeader header;
    if (step == 0 && readHeader(header)) {
        // Fills the lists in state_ that pages 1 and 2 share.
        readMapLists(header);
    } else if (step == 1 && readHeader(header)) {
        // The running instances dispatch with the controls named so far, so a pressed control
        // can select itself in the lists.
        runCallbackTest(driver_, state_, header);
    } else if (step == 2 && state_.generator) {
        // Needs no header: the event sections are read from the generator's map directly.
        state_.generator->readEventSections(state_.assignedEvents, state_.eventHandlers);
    }
    // Last, because the pages show what state_ holds after the reads above. It also runs when no
    // map could be read, which empties the page.
    refillPageLists(step);
}

// ---- Routing --------------------------------------------------------------------------------

void ZvMappingWizard::route(ZvWizardWindow window, int32_t id, int32_t notification)
{
    // A notification that arrives while a command runs was caused by that command, such as a list
    // cleared by a refill, and is dropped. Without this test a refill could start itself again.
    if (routing_) return;
    routing_ = true;
    // Clears the flag on every way out, the many early returns below included. A flag left set
    // would make the wizard deaf to all further input.
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{routing_};

    // Taken before the switch because a text change of the spin box has no case in
    // step1Selection().
    if (id == 1273 && notification == kTextChanged && window != ZvWizardWindow::settings) {
        setJogSensitivity();
        return;
    }
    switch (window) {
    case ZvWizardWindow::step1:
        if (!frame()) return;
        // Clicks outside 1116 to 1137 are ignored on this page. A new button with another number
        // needs this range widened as well as a case in step1Click().
        if (notification == kClicked && id >= 1116 && id <= 1137)
            step1Click(id);
        else if (notification != kClicked)
            step1Selection(id, notification);
        return;
    case ZvWizardWindow::step2:
        if (!frame()) return;
        if (notification == kClicked) step2Command(id);
        if (notification == kSelectionChanged) step2Selection(id);
        return;
    case ZvWizardWindow::step3:
        if (!frame()) return;
        if (notification == kClicked) step3Command(id);
        if (notification == kSelectionChanged) step3Selection(id);
        return;
    case ZvWizardWindow::frame:
        if (frame() && id == kCloseButtonId && notification == kClicked) closeWizard();
        return;
    case ZvWizardWindow::settings:
        // Sent when the settings window closes; the scratch files beside the open map are removed
        // then.
        if (notification == kWindowClose) {
            // Only beside an open map: with none the folder would be the root.
            removeTemporaryFiles(Zelvora::mapFolder(state_));
        } else if (id == kEditMapsButtonId && notification == kClicked) {
            // Released early, since openWizard() uses the same flag around its own tab change and
            // leaves it cleared.
            routing_ = false;
            openWizard();
        } else if (id == kEnabledCheckBoxId && notification == kClicked) {
            saveEnabledSetting();
        }
        return;
    }
}

void ZvMappingWizard::step1Click(int32_t id)
{
    // The group leading to namingCommand() is told apart by number there once more, so a new
    // command of that group needs a case in both functions.
    switch (id) {
    case 1116: newMap(); break;
    case 1123: deleteMap(); break;
    case 1117: importMaps(); break;
    case 1118: exportMap(); break;
    case 1124:
    case 1133:
    case 1137:
    case 1132: setSwitch(id); break;
    case 1127: showDataMonitors(true); break;
    case 1121:
    case 1136:
    case 1126:
    case 1122:
    case 1120:
    case 1119:
    case 1129:
    case 1130:
    case 1131: namingCommand(id); break;
    default: break;
    }
}

void ZvMappingWizard::step1Selection(int32_t id, int32_t notification)
{
    // The devices are listed each time the combo opens, so one plugged in since the last look is
    // offered without reopening the wizard.
    if (id == 1114 && notification == kDropDown) {
        fillInputCombo();
        return;
    }
    if (notification != kSelectionChanged) return;
    switch (id) {
    case 1100: selectMap(); break;
    // Choosing another data type writes nothing. The refill just replaces the configuration
    // combo's items and shows the value the map holds for that type.
    case 1111: refillPageLists(0); break;
    case 1112: setConfiguration(); break;
    case 1114: chooseInput(wizardControl<QComboBox>(page(0), 1114)->currentText(), false); break;
    case 1115: chooseSlot(); break;
    default: break;
    }
}

// ---- Header and instances -------------------------------------------------------------------

bool ZvMappingWizard::readHeader(ZvMapHeader& header) const
{
    // False means there is no map to work on: no generator, no path or an unreadable header. An
    // empty path ends the test early, so the generator is not touched when there is none. Code
    // that got true may use state_.generator without a further test.
    const QString path = pathText(state_.generator.get());
    return !path.isEmpty() && readMapHeader(state_.generator->filePath().get(), header);
}

// On a failed write the user has been told and the lists have been read back from the file by the
// time this returns, so callers simply stop. Without a generator it fails silently.
bool ZvMappingWizard::writeHeader(ZvMapHeader& header)
{
    if (!state_.generator) return false;
    if (state_.generator->writeMapHeader(driver_.isVistaOrLater(), header)) return true;
    mapWriteFailed();
    return false;
}

// The header must come from the map the generator has open, and the generator must exist; a
// successful readHeader() just before gives both. What the lists held before is replaced by the
// file's content.
void ZvMappingWizard::readMapLists(const ZvMapHeader& header)
{
    state_.generator->readLookupTables(header, state_.assignments, state_.directConnectLines);
    state_.generator->readAssignedControls(header, state_.assignedControls);
    state_.generator->readManualEntryNames(header, state_.manualEntries);
}

// Callers usually change the lists in state_ before they write. After a failure those changes are
// in memory but not in the file, and this function undoes them by reading the file again.
void ZvMappingWizard::mapWriteFailed()
{
    showBox(frame(), QStringLiteral("Error!"), QStringLiteral("Could not write the map file."), ZvMessageBoxKind::error);
    // The lists show what the file holds, not what the failed write would have made of it.
    ZvMapHeader header;
    if (readHeader(header)) {
        readMapLists(header);
        state_.generator->readEventSections(state_.assignedEvents, state_.eventHandlers);
    }
    // All three pages, since they draw on the same lists: a control missing on page 1 must not
    // stay selectable on page 2.
    for (int32_t step = 0; step < 3; ++step) refillPageLists(step);
}

// Starts instances for the map's device; a map without a device type starts none. The callers that
// switch maps or devices stop the old instances first, as nothing here does so.
void ZvMappingWizard::startMapInstances(const ZvMapHeader& header)
{
    if (header.Type == ZvMapTypeNone) return;
    uint32_t vendor = kAnyDeviceId;
    uint32_t product = kAnyDeviceId;
    // Both ids or neither: when one is missing the other is not used either, and both stay at
    // kAnyDeviceId.
    if (header.VendorId && header.ProductId) {
        vendor = deviceIdOf(header.VendorId.get());
        product = deviceIdOf(header.ProductId.get());
    }
    // Instances are told the file name without its folder: a map at maps/drums.lua is passed as
    // "drums.lua".
    const std::filesystem::path path(pathText(state_.generator.get()).toStdString());
    bool created = false;
    driver_.createInstances(header, nullptr, stringFromUtf8(path.filename().string()).get(), created, vendor, product,
                            false, nullptr);
}

// Reaches the instances running now. Those started later are not affected, as the wish is not
// stored.
void ZvMappingWizard::showDataMonitors(bool shown)
{
    for (uint32_t at = 0; at < driver_.instanceCount(); ++at)
        if (ZvObjectPtr<ZvInputHardwareUser> instance = driver_.instanceAtIndex(at)) instance->setDataWindowShown(shown);
}

void ZvMappingWizard::stopInstances()
{
    learn_.previousMessages.clear(); // keeps no stopped instance alive
    // Used before another map or device takes over, so that two maps are not served at the same
    // time.
    driver_.stopInstances(driver_.host());
}

void ZvMappingWizard::removeTemporaryFiles(const std::string& folder) const
{
    if (folder.empty()) return; // no map: never the root folder
    std::error_code error;
    // The error code keeps a missing file from throwing; that nothing was there to delete is the
    // normal case, and the result is not looked at.
    for (const char* name : kTemporaryFiles) std::filesystem::remove(folder + "/" + name, error);
}

// ---- Step 1 lists ---------------------------------------------------------------------------

void ZvMappingWizard::refillPageLists(int32_t page)
{
    // Does nothing without a window, so commands can call it without caring whether the wizard is
    // still open. Page numbers other than 0 to 2 are ignored too.
    if (!frame()) return;
    if (page == 0) refillStep1();
    if (page == 1) refillStep2();
    if (page == 2) refillStep3();
}

// Rebuilds page 1 from the map folder, the open map's header and the lists in state_. It does not
// read those lists from the file, so a caller that needs them fresh calls readMapLists() first.
void ZvMappingWizard::refillStep1()
{
    QWidget* step1 = page(0);
    auto* maps = wizardControl<QComboBox>(step1, 1100);
    // Taken before clear() drops the selection. It is the text that is remembered, not the index,
    // since files may have come or gone.
    const QString remembered = maps->currentIndex() >= 0 ? maps->currentText() : QString();
    maps->clear();
    maps->addItem(QString::fromUtf16(kNoneSelected));
    const std::string folder = ZvInputDriverUser::mapFolderPath();
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    // With an error code, a missing folder gives an empty walk and no exception; the combo then
    // holds just its first item.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error)) entries.push_back(entry.path());
    // A directory walk has no defined order, so the paths are sorted to keep the list steady
    // between refills.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        ZvMapHeader header;
        // What counts as a map is decided by a readable header, not by the file's suffix;
        // everything else in the folder is passed over.
        if (!readMapHeader(stringFromUtf8(entry.string()).get(), header)) continue;
        // Shown without suffix, with the full file name kept as the item's data. selectMap() needs
        // that data to find a map whose suffix is not ".lua".
        maps->addItem(QString::fromStdString(entry.stem().string()), QString::fromStdString(entry.filename().string()));
    }
    const int32_t found = remembered.isEmpty() ? -1 : exactThenPrefix(maps, remembered);
    // Both "not found" (-1) and "found at the top" (0) lead to the first item.
    maps->setCurrentIndex(found > 0 ? found : 0);

    auto* detected = wizardControl<QListWidget>(step1, 1128);
    auto* saved = wizardControl<QListWidget>(step1, 1135);
    ZvMapHeader header;
    // No map is open: the lists are emptied together with savedNameLines, whose entries have to
    // match the rows of list 1135.
    if (!readHeader(header)) {
        detected->clear();
        saved->clear();
        state_.savedNameLines.clear();
        updateMapControls(false, nullptr);
        return;
    }
    // Has to run before the combos are filled. For a map without a device type it resets the data
    // type to the first item, and that item is read further down.
    updateMapControls(false, &header);

    auto* input = wizardControl<QComboBox>(step1, 1114);
    QString deviceText;
    // Builds the text exactly as fillInputCombo() writes its items, "(Hid) " or "(Midi) " and the
    // name, because the device is found by comparing these texts.
    if (header.Type == ZvMapTypeHid && header.Name) {
        deviceText = QStringLiteral("(Hid) %1").arg(qText(header.Name.get()));
    } else if (header.Type == ZvMapTypeMidi && !driver_.isVistaOrLater()) {
        auto* slot = wizardControl<QComboBox>(step1, 1115);
        slot->setEnabled(true);
        // The clamp keeps index - 1 within the four names even if the slot combo holds no readable
        // number.
        const int32_t index = std::clamp(intValue(slot->currentText()), 1, 4);
        const ZvString* names[] = {header.Name1XP.get(), header.Name2XP.get(), header.Name3XP.get(),
                                   header.Name4XP.get()};
        if (names[index - 1]) deviceText = QStringLiteral("(Midi) %1").arg(qText(names[index - 1]));
    } else if (header.Type == ZvMapTypeMidi && header.Name) {
        QString name = qText(header.Name.get());
        // A name stored as "01 Deck" is listed as "Deck". One such prefix is removed, never two.
        for (const char* prefix : {"00 ", "01 ", "02 ", "03 "})
            if (name.startsWith(QLatin1String(prefix))) {
                name = name.mid(3);
                break;
            }
        deviceText = QStringLiteral("(Midi) %1").arg(name);
    }
    // An empty text is a prefix of everything and would select the first device in the list, so it
    // is answered with -1 without searching.
    const int32_t device = deviceText.isEmpty() ? -1 : prefixSearch(input, deviceText);

    auto* configuration = wizardControl<QComboBox>(step1, 1112);
    configuration->clear();
    // Kept apart from the combo: handleLearnData() hands on both this value and the combo's
    // current index.
    state_.dataType = wizardControl<QComboBox>(step1, 1111)->currentIndex();
    configuration->addItems(configurationItems(state_.dataType, header.Type));
    // The stored number is used as index directly, which works because the items were just built
    // for the same type and map.
    if (int32_t* field = configurationField(header, state_.dataType)) configuration->setCurrentIndex(*field);
    input->setCurrentIndex(device > 0 ? device : 0);

    saved->clear();
    state_.savedNameLines.clear();
    // The lines depend on the type chosen in the wizard, which selectMap(), newMap(), deleteMap()
    // and chooseInput() have to keep in step with the header.
    const int32_t type = state_.selectedInputType;
    if (type != ZvMapTypeMidi && type != ZvMapTypeHid) return;
    auto addLine = [&](const ZvAssignedControl& control, bool manual) {
        // Row n of the list and entry n of savedNameLines belong together. namingCommand() takes
        // the key of the selected name from there, so both must be appended as a pair.
        state_.savedNameLines.push_back(zText(savedNameLine(control, type, manual)));
        const QString name = qText(control.name.get());
        // A saved name ends in an underscore and its instance digit: "Play_1" is listed as
        // "1:Play". The max() keeps a name shorter than two characters from giving a negative
        // length.
        saved->addItem(QStringLiteral("%1:%2").arg(name.right(1), name.left(std::max<qsizetype>(0, name.size() - 2))));
    };
    // Controls first, manual entries after them, as in the rows of the list.
    for (const ZvAssignedControl& control : state_.assignedControls) addLine(control, false);
    for (const ZvAssignedControl& entry : state_.manualEntries) addLine(entry, true);
}

// Answers whether the map is enabled and, unless merely asked, brings page 1 in line with the
// header. It does more than paint: it also hands the header's settings to the running instances,
// and clears the lists in state_ when there is no device type. A null header stands for "no map".
bool ZvMappingWizard::updateMapControls(bool queryOnly, const ZvMapHeader* header)
{
    const bool enabled = header && header->Enabled;
    if (queryOnly || !frame()) return enabled;
    QWidget* step1 = page(0);
    auto control = [step1](int32_t id) { return wizardControl<QWidget>(step1, id); };
    auto setEnabled = [&](std::initializer_list<int32_t> ids, bool value) {
        for (int32_t id : ids) control(id)->setEnabled(value);
    };
    auto setShown = [&](std::initializer_list<int32_t> ids, bool value) {
        for (int32_t id : ids) control(id)->setVisible(value);
    };
    auto setChecked = [&](int32_t id, bool value) { wizardControl<QAbstractButton>(step1, id)->setChecked(value); };
    auto selectFirst = [&](std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) wizardControl<QComboBox>(step1, id)->setCurrentIndex(0);
    };
    auto clearLists = [&] {
        wizardControl<QListWidget>(step1, 1128)->clear();
        wizardControl<QListWidget>(step1, 1135)->clear();
        state_.savedNameLines.clear();
    };

    // A disabled map can be looked at but not edited, so these follow the header's flag. Some are
    // decided again further down, and the later call wins.
    setEnabled({1123, 1118, 1115, 1114, 1127, 1132, 1129, 1112, 1111, 1137}, enabled);
    if (pathText(state_.generator.get()).isEmpty()) {
        selectFirst({1111, 1112, 1114, 1115});
        setChecked(1124, false);
        // With no map there is nothing to enable, so even the enabling check box is greyed out.
        control(1124)->setEnabled(false);
        clearLists();
        setChecked(1129, false);
        setEnabled({1130, 1131}, false);
    } else {
        // Stays usable for a disabled map, which could not be turned on again otherwise.
        control(1124)->setEnabled(true);
        setChecked(1124, enabled);
    }

    if (header && header->Type != ZvMapTypeNone) {
        // Repeat suppression and data filters are offered for HID maps, the MIDI omni switch for
        // MIDI maps. The settings themselves remain in the header when their widgets are hidden.
        setShown({1132, 1129, 1130, 1131}, header->Type == ZvMapTypeHid);
        setShown({1133}, header->Type == ZvMapTypeMidi);
        if (!driver_.isVistaOrLater()) setShown({1115}, header->Type != ZvMapTypeHid);
        setEnabled({1121, 1136, 1122, 1126, 1119, 1120, 1273, 1133}, enabled);
    } else {
        // Without a device type the names and assignments have no meaning, so the lists in memory
        // are dropped as well; the other pages then come up empty.
        state_.assignedControls.clear();
        state_.manualEntries.clear();
        state_.assignments.clear();
        state_.assignedEvents.clear();
        state_.eventHandlers.clear();
        clearLists();
        setEnabled({1121, 1136, 1122, 1126, 1119, 1120}, false);
        setShown({1133}, false);
        setChecked(1129, false);
        setEnabled({1130, 1131}, false);
        selectFirst({1114, 1111, 1112});
        setShown({1132, 1129, 1130, 1131}, false);
        setEnabled({1273}, false);
    }

    if (header) {
        // Overrides the general enabling above: the slot is a MIDI matter and depends on the type
        // alone.
        control(1115)->setEnabled(header->Type == ZvMapTypeMidi);
        // The filters are stored as pairs in one text: "3,10,5,20" is range 10 at byte 3 and range
        // 20 at byte 5.
        const QStringList parts = qText(header->DataFilter.get()).split(QLatin1Char(','));
        for (uint32_t at = 0; at < driver_.instanceCount(); ++at) {
            ZvObjectPtr<ZvInputHardwareUser> instance = driver_.instanceAtIndex(at);
            if (!instance) continue;
            // This is how a changed header reaches instances that are already running: setSwitch()
            // counts on it for the enabled flag, which it does not pass on itself.
            instance->setControlSettings(*header);
            instance->setMidiOmni(header->MidiOmni);
            instance->setInstanceOmni(header->InstanceOmni);
            instance->setOnlyChangedData(header->IgnoreRepeats);
            // A text of "0", written when there are no filters, has a single part and adds
            // nothing. An odd part at the end has no partner and is left out. Both numbers are
            // capped at 255.
            for (qsizetype k = 0; parts.size() >= 2 && 2 * k + 1 < parts.size(); ++k)
                instance->addDataFilter(std::min(intValue(parts[2 * k]), 255),
                                        std::min(intValue(parts[2 * k + 1]), 255));
        }
        // Setting a check box from code sends no clicked signal, so these lines do not lead back
        // into setSwitch().
        setChecked(1132, header->IgnoreRepeats);
        setChecked(1133, header->MidiOmni);
        setChecked(1137, header->InstanceOmni);
    } else {
        if (!driver_.isVistaOrLater()) setShown({1115}, true);
        control(1115)->setEnabled(false);
        setChecked(1132, false);
        setChecked(1133, false);
        setChecked(1137, false);
    }
    return enabled;
}

// Rebuilds the device list from the MIDI ports and HID devices present now. The prefixes are part
// of the protocol: chooseInput() recognises the kind by them and cuts off 7 or 6 characters to get
// the name.
void ZvMappingWizard::fillInputCombo()
{
    if (!frame()) return;
    auto* input = wizardControl<QComboBox>(page(0), 1114);
    // Read before the clear, so the previous choice can be selected again if its device is still
    // there.
    const QString remembered = input->currentText().left(kMaxComboText);
    input->clear();
    input->addItem(QString::fromUtf16(kNoneSelected));
    // The listed ports borrow their descriptions from the list: it stays held for the walk.
    const auto sources = MidiPort::ZvSourceMidiPort::sources();
    for (const MidiPort::ZvListedMidiPort& port : MidiPort::zvMidiPortsInKeyOrder(sources.get()))
        input->addItem(QStringLiteral("(Midi) %1").arg(QString::fromStdU16String(port.name)));
    ZvObjectPtr<ZvArray> devices = Hid::ZvHidNotifier::devices(0, 0, 0, 0, true);
    const ZvObjectPtr<ZvString> productKey = ZvString::stringWithWideChars(u"ProductNameKey");
    // A null array is tested in the loop's condition and simply adds no HID items.
    for (uint32_t at = 0; devices && at < devices->count(); ++at) {
        auto* device = static_cast<ZvDictionary*>(devices->objectAtIndex(at));
        ZvObject* product = device->objectForKey(productKey.get());
        // The dictionary's value can be of any class, so its class is checked before the cast; a
        // device without a product name is not listed.
        if (product && product->isKindOfClass(&ZvString::classRecord))
            input->addItem(QStringLiteral("(Hid) %1").arg(qText(static_cast<ZvString*>(product))));
    }
    // "<None selected>" is found too, as the last item tried. A device that has gone gives -1 and
    // leaves the combo without a selection.
    input->setCurrentIndex(prefixSearch(input, remembered));
}

// ---- Step 1 commands ------------------------------------------------------------------------

void ZvMappingWizard::selectMap()
{
    // Closes whatever map was in use and opens the chosen one. Everything belonging to the old
    // map, its scratch files, lists and instances, is gone before the new file is opened, so a
    // failure leaves the wizard with no map and not with half of the old one.
    auto* maps = wizardControl<QComboBox>(page(0), 1100);
    const QString text = maps->currentText().left(kMaxComboText);
    const std::string folder = ZvInputDriverUser::mapFolderPath();
    removeTemporaryFiles(folder);
    dataInCount_ = 0;
    // The refill at the end looks for the map's device among these items, so they have to be
    // current by then.
    fillInputCombo();
    state_.assignedControls.clear();
    state_.manualEntries.clear();
    state_.assignments.clear();
    state_.assignedEvents.clear();
    state_.eventHandlers.clear();
    stopInstances();

    // The item keeps its file's name: a map x.txt is listed as x but lives in x.txt.
    const QString fileName = maps->currentData().toString();
    // An item without data falls back to its text plus ".lua": "drums" becomes drums.lua in the
    // map folder.
    const std::string path = folder + "/" + (fileName.isEmpty() ? text + QStringLiteral(".lua") : fileName).toStdString();
    ZvMapHeader header;
    auto* sensitivity = wizardControl<QSpinBox>(page(0), 1273);
    // The first item means "no map", and openMap() is not tried for it. For the others openMap()
    // also fills the header used below.
    if (maps->currentIndex() <= 0 || !state_.generator->openMap(stringFromUtf8(path).get(), &header)) {
        if (maps->currentIndex() > 0) state_.generator->clearFilePath();
        state_.selectedInputType = ZvMapTypeNone;
        sensitivity->setValue(kJogSensitivityDefault);
        // Choosing "<None selected>" is no error and stays silent; only a map that would not open
        // is reported.
        if (text != QString::fromUtf16(kNoneSelected)) {
            showBox(frame(), QStringLiteral("Error!"), QStringLiteral("Could not open controller filename."),
                    ZvMessageBoxKind::error);
            maps->setCurrentIndex(0);
        }
        state_.generator->clearFilePath();
    } else {
        sensitivity->setValue(header.JogwheelResolution);
        // Set before the refill, which decides by it whether saved names are shown and in which
        // layout.
        state_.selectedInputType = header.Type;
        startMapInstances(header);
        // Before the refill, which shows the lists but does not read them.
        readMapLists(header);
    }
    refillPageLists(0);
}

void ZvMappingWizard::newMap()
{
    // The generator turns a template into the new map. A blank or cancelled prompt ends the
    // command with nothing changed.
    const std::optional<QString> name = askName(nullptr, nullptr);
    if (!name) return;
    // The name becomes part of a path. Separators, ".." and control characters are refused, so the
    // new file lands in the map folder itself under the name shown in the list.
    if (name->contains(u'/') || name->contains(u'\\') || name->contains(QStringLiteral("..")) ||
        std::any_of(name->begin(), name->end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; })) {
        showBox(frame(), QStringLiteral("Error!"), QStringLiteral("Invalid character in name."),
                ZvMessageBoxKind::error);
        return;
    }
    const std::string path = ZvInputDriverUser::mapFolderPath() + "/" + name->toStdString() + ".lua";
    auto* maps = wizardControl<QComboBox>(page(0), 1100);
    // Case is ignored, so "Drums" is taken for an existing "drums" and its item is used again
    // instead of a second one being added.
    int32_t listed = -1;
    for (int32_t at = 0; at < maps->count(); ++at)
        if (maps->itemText(at).compare(*name, Qt::CaseInsensitive) == 0) listed = at;
    std::error_code error;
    // The disk decides, not the list: an unreadable map is not listed but would be replaced.
    if ((listed >= 0 || std::filesystem::exists(path, error)) &&
        !showBox(page(0), QStringLiteral("Warning!"), QStringLiteral("Filename already exists, overwrite? "),
                 ZvMessageBoxKind::question))
        return;
    // The list is changed only after the file exists.
    if (!state_.generator->createMapFromTemplate(stringFromUtf8(path).get())) return;
    if (listed < 0) {
        maps->addItem(*name, *name + QStringLiteral(".lua"));
        listed = maps->count() - 1;
    }
    maps->setCurrentIndex(listed);
    ZvMapHeader header;
    // Setting the index above sends no activated signal, so selectMap() does not run, and the
    // input type has to be taken from the new header here. An unreadable header counts as no type.
    state_.selectedInputType = readHeader(header) ? header.Type : ZvMapTypeNone;
    refillPageLists(0);
}

// The file goes first. If that fails, the map stays open with its instances running; the wizard
// forgets it only once the file is really gone.
void ZvMappingWizard::deleteMap()
{
    if (!showBox(page(0), QStringLiteral("Confirmation"), QStringLiteral("Delete map file ?"),
                 ZvMessageBoxKind::question))
        return;
    const QString path = pathText(state_.generator.get());
    std::error_code error;
    // remove() also answers false for a file that no longer exists, so that case is reported as a
    // failure as well.
    if (path.isEmpty() || !std::filesystem::remove(path.toStdString(), error)) {
        showBox(frame(), QStringLiteral("Error!"), QStringLiteral("Could not delete map file."),
                ZvMessageBoxKind::error);
        return;
    }
    stopInstances();
    state_.forgetDeletedMap();
    state_.generator->clearFilePath();
    state_.selectedInputType = ZvMapTypeNone;
    wizardControl<QComboBox>(page(0), 1100)->setCurrentIndex(0);
    // Lists the folder again, which is how the deleted map's item leaves the combo.
    refillPageLists(0);
}

namespace {

// Copies through a temporary file beside the destination, then renames it over: a failed copy
// leaves the destination as it was. A file onto itself is refused.
bool copyOver(const std::filesystem::path& from, const std::filesystem::path& to, bool& sameFile)
{
    // Answers true only when the destination holds the complete copy. On false, sameFile tells the
    // caller whether source and destination were one file or the copying went wrong.
    std::error_code error;
    // equivalent() compares the files and not the spelling of the paths, so a link or a relative
    // path to the same file is noticed. It is asked only when the destination exists.
    sameFile = std::filesystem::exists(to, error) && std::filesystem::equivalent(from, to, error);
    if (sameFile) return false;
    std::filesystem::path temporary = to;
    // Beside the destination, "drums.lua" as "drums.lua.partial", so both lie in one folder and
    // the rename needs no second copy.
    temporary += ".partial";
    // Overwriting applies to the temporary file: one left by an interrupted copy does not block
    // this one.
    if (!std::filesystem::copy_file(from, temporary, std::filesystem::copy_options::overwrite_existing, error))
        return false;
    // Replaces an existing destination in one step; until then its old content is untouched.
    std::filesystem::rename(temporary, to, error);
    if (!error) return true;
    std::error_code cleanUp; // the rename's failure is the answer, whatever the clean-up does
    std::filesystem::remove(temporary, cleanUp);
    return false;
}

} // namespace

// Copies the chosen files into the map folder one by one. A file that can't be used is skipped,
// and the rest are still tried.
void ZvMappingWizard::importMaps()
{
    const QStringList files = fileDialogs_.openMaps ? fileDialogs_.openMaps(page(0)) : QStringList();
    if (files.isEmpty()) return;
    auto* maps = wizardControl<QComboBox>(page(0), 1100);
    int32_t count = 0;
    for (const QString& file : files) {
        ZvMapHeader header;
        // A file without a readable map header is passed over with no message of its own.
        if (!readMapHeader(zText(file).get(), header)) continue;
        const std::filesystem::path source(file.toStdString());
        // The destination always gets the suffix ".lua": "live.txt" arrives as "live.lua". Just
        // the last suffix is cut, so "set.v2.lua" keeps the name "set.v2".
        const QString name = QString::fromStdString(source.stem().string());
        const std::filesystem::path destination(ZvInputDriverUser::mapFolderPath() + "/" + name.toStdString() + ".lua");
        std::error_code error;
        // Has to be asked before the copy, after which the file exists in either case. The answer
        // also decides further down whether the combo needs a new item.
        const bool existed = std::filesystem::exists(destination, error);
        if (existed && !showBox(page(0), QStringLiteral("Confirmation"),
                                QStringLiteral("Map '%1' already exists, overwrite ?").arg(name),
                                ZvMessageBoxKind::question))
            continue;
        bool sameFile = false;
        // A file picked from the map folder itself gets its own message. Any other failure shows
        // only in the final count.
        if (!copyOver(source, destination, sameFile)) {
            if (sameFile)
                showBox(page(0), QStringLiteral("Map Import"),
                        QStringLiteral("Map '%1' is already in the map folder.").arg(name), ZvMessageBoxKind::error);
            continue;
        }
        ++count;
        if (!existed) maps->addItem(name, name + QStringLiteral(".lua"));
    }
    showBox(page(0), QStringLiteral("Map Import"),
            count ? QStringLiteral("Import completed, %1 new map(s) added.").arg(count) : QStringLiteral("No maps imported"),
            ZvMessageBoxKind::information);
}

// Copies the map's file as it is on disk; the open map and its instances are not touched.
void ZvMappingWizard::exportMap()
{
    const QString path = pathText(state_.generator.get());
    if (path.isEmpty()) return;
    QString chosen = fileDialogs_.saveMap ? fileDialogs_.saveMap(page(0), path) : QString();
    if (chosen.isEmpty()) return;
    chosen.replace(u'\\', u'/');
    bool sameFile = false;
    if (copyOver(path.toStdString(), chosen.toStdString(), sameFile))
        showBox(page(0), QStringLiteral("Theme Export"), QStringLiteral("Map exported."), ZvMessageBoxKind::information);
    else
        showBox(page(0), QStringLiteral("Error"),
                sameFile ? QStringLiteral("Could not export map onto itself") : QStringLiteral("Could not export map"),
                ZvMessageBoxKind::error);
}

// Gives the map a new device. The text is an item of the device combo, or one that chooseSlot()
// built in the same form; fromSlot says that the slot and input type are already settled and must
// be left alone.
void ZvMappingWizard::chooseInput(const QString& text, bool fromSlot)
{
    dataInCount_ = 0;
    ZvMapHeader header;
    if (!readHeader(header)) return;
    // Compared in upper case, so the prefix is recognised however it is written.
    const QString upper = text.toUpper();
    if (upper.contains(QStringLiteral("(MIDI)"))) {
        header.Type = ZvMapTypeMidi;
        // "(Midi) " has seven characters and "(Hid) " below has six; what follows is the device's
        // name.
        header.Name = zText(text.mid(7));
        // With fromSlot the header just read already holds the slot that chooseSlot() wrote.
        // Otherwise it is 0 where slots are not used, or the combo's number on systems before
        // Vista.
        if (!fromSlot) {
            header.xpNameIndex = 0;
            if (!driver_.isVistaOrLater()) header.xpNameIndex = intValue(wizardControl<QComboBox>(page(0), 1115)->currentText());
        }
    } else if (upper.contains(QStringLiteral("(HID)"))) {
        header.Type = ZvMapTypeHid;
        header.Name = zText(text.mid(6));
    } else {
        // Any other text, "<None selected>" included, takes the device away, and the ids with it
        // so that they do not match the old one.
        header.Type = ZvMapTypeNone;
        header.Name = ZvString::string();
        header.VendorId = ZvString::string();
        header.ProductId = ZvString::string();
    }
    if (!fromSlot) state_.selectedInputType = header.Type;
    // Read back after writing, so the instances start from what the file really holds. If either
    // step fails, the old instances keep running.
    if (!writeHeader(header) || !readHeader(header)) return;
    stopInstances();
    // The sensitivity shown in the spin box may not be in the file yet, as closeWizard() saves it.
    // It is handed to the new instances through this copy of the header.
    if (fromSlot && header.Type != ZvMapTypeNone)
        header.JogwheelResolution = wizardControl<QSpinBox>(page(0), 1273)->value();
    startMapInstances(header);
    refillPageLists(0);
}

// Stores the slot's number, then lets chooseInput() switch to the device of that slot.
void ZvMappingWizard::chooseSlot()
{
    ZvMapHeader header;
    if (!readHeader(header)) return;
    header.xpNameIndex = intValue(wizardControl<QComboBox>(page(0), 1115)->currentText());
    QString text = wizardControl<QComboBox>(page(0), 1115)->currentText();
    const ZvString* names[] = {header.Name1XP.get(), header.Name2XP.get(), header.Name3XP.get(), header.Name4XP.get()};
    // The name index is clamped to 1 to 4 for the lookup, while the header keeps the number as
    // read.
    const int32_t slot = std::clamp(header.xpNameIndex, 1, 4);
    if (header.Type == ZvMapTypeMidi) text = QStringLiteral("(Midi) %1").arg(qText(names[slot - 1]));
    if (header.Type == ZvMapTypeHid) text = QStringLiteral("(Hid) %1").arg(qText(header.Name.get()));
    // Written before the call, because chooseInput() reads the header from the file again and
    // would not see a slot held in memory alone.
    if (!writeHeader(header)) return;
    chooseInput(text, true);
}

// Serves the four check boxes whose state lives in the header. The click has already changed the
// box, so its state is the new setting.
void ZvMappingWizard::setSwitch(int32_t id)
{
    ZvMapHeader header;
    if (!readHeader(header)) return;
    const bool checked = wizardControl<QAbstractButton>(page(0), id)->isChecked();
    switch (id) {
    case 1124: header.Enabled = checked; break;
    case 1133: header.MidiOmni = checked; break;
    case 1137: header.InstanceOmni = checked; break;
    default: header.IgnoreRepeats = checked; break;
    }
    // After a failed write the refill in mapWriteFailed() sets the box back to what the file says.
    if (!writeHeader(header)) return;
    // The two omni switches affect how incoming data is matched to callbacks, so the instances'
    // callbacks are loaded again with the changed header.
    if (id == 1133 || id == 1137) runCallbackTest(driver_, state_, header);
    for (uint32_t at = 0; at < driver_.instanceCount(); ++at) {
        ZvObjectPtr<ZvInputHardwareUser> instance = driver_.instanceAtIndex(at);
        if (!instance) continue;
        if (id == 1133) instance->setMidiOmni(checked);
        if (id == 1137) instance->setInstanceOmni(checked);
        if (id == 1132) instance->setOnlyChangedData(checked);
    }
    // The refill also hands the new header to the instances, which covers the enabled flag of 1124
    // that the loop above leaves out.
    refillPageLists(0);
}

void ZvMappingWizard::setConfiguration()
{
    dataInCount_ = 0;
    ZvMapHeader header;
    if (!readHeader(header)) return;
    const int32_t index = wizardControl<QComboBox>(page(0), 1112)->currentIndex();
    int32_t* field = configurationField(header, wizardControl<QComboBox>(page(0), 1111)->currentIndex());
    // Picking the value already stored writes no file.
    if (field && *field == index) return;
    if (field) *field = index;
    if (!writeHeader(header)) return;
    refillPageLists(0);
}

// Applies the spin box's value to the players and instances at once, while the user is still
// turning it. It is not written to the map here; closeWizard() does that.
void ZvMappingWizard::setJogSensitivity()
{
    if (!frame()) return;
    // Nine characters are at most 999,999,999, which fits the result type of intValue().
    const int32_t value = intValue(wizardControl<QSpinBox>(page(0), 1273)->cleanText().left(9));
    // Typing 120 passes through 1 and 12 first. Values outside the range are ignored without a
    // message, so the user can finish.
    if (value < kJogSensitivityMin || value > kJogSensitivityMax) return;
    ZvInputHost* host = driver_.host();
    AudioUnit::ZvAudioUnitGraph* graph = host ? host->graph() : nullptr;
    if (!graph) return;
    // The first three controllers of the graph are the players; one that is missing is skipped.
    for (uint32_t deck = 0; deck < 3; ++deck)
        if (AudioUnit::ZvAudioUnit* unit = graph->controller(deck))
            unit->setParameterAtOffset(PlayerParameter_HL_JogWheelResolution, 0, 0, float(value), 0);
    float sampleRate = 0;
    uint32_t offset = 0;
    AudioUnit::ZvAudioUnit* mixer = graph->controller(kMixerElement);
    // The factor below needs the mixer's sample rate. Without one the instances keep their factor,
    // though the players have already received the new value.
    if (!mixer || !mixer->getScheduledParameter(MixerParameter_SampleRate, 0, 0, &sampleRate, &offset) || sampleRate == 0) return;
    // Inversely proportional: twice the sensitivity value gives half the factor. The sample rate
    // is a float, so nothing is lost to integer division.
    for (uint32_t at = 0; at < driver_.instanceCount(); ++at)
        if (auto instance = driver_.instanceAtIndex(at)) instance->setJogFactor(sampleRate / (value * kJogK));
}

// ---- Step 1: naming controls and data filters ----------------------------------------------

namespace {

// "%02X" etc. of a part of an 8-bit text; missing characters count as none.
uint32_t hexAt(const std::string& text, size_t at, int32_t digits)
{
    // The start is checked before the subtraction, which is unsigned and would wrap around
    // otherwise. With "90 1903C 7F", reading 5 digits at 3 gives 0x1903C; reading at 20 gives 0.
    return at < text.size() ? hexToInt(text.c_str() + at, int32_t(std::min(size_t(digits), text.size() - at))) : 0;
}

// Four hexadecimal numbers "a,b,c,d", each at most FF and the instance at most F; none otherwise.
std::optional<std::array<uint32_t, 4>> entryNumbers(const QString& answer)
{
    // Splits an answer such as "90,3C,7F,1" into its numbers; blanks around the commas are
    // allowed. The order is the one shown in the prompt.
    const QStringList parts = answer.split(u',');
    if (parts.size() != 4) return std::nullopt;
    std::array<uint32_t, 4> numbers{};
    for (size_t at = 0; at < 4; ++at) {
        const std::string part = parts[qsizetype(at)].trimmed().toStdString();
        // Eight hexadecimal digits fill the 32 bits of a number; a longer part could not be held.
        if (part.empty() || part.size() > 8) return std::nullopt;
        numbers[at] = hexToInt(part.c_str(), int32_t(part.size()));
        // The fourth number is the instance, which has a single hexadecimal digit in the codes
        // built from it, hence the limit of F.
        if (numbers[at] > (at == 3 ? 0xFu : 0xFFu)) return std::nullopt;
    }
    return numbers;
}

// Writes the numbers of entryNumbers() in the column layout of detected data, so that a typed
// entry can be edited and saved by the same code as a learnt one.
QString codeLine(const std::array<uint32_t, 4>& n, int32_t inputType)
{
    // "1A,02,7F,1" becomes "1A 02 1007F": the last group is the instance times 0x10000 plus the
    // value.
    if (inputType == ZvMapTypeHid)
        return QStringLiteral("%1 %2 %3").arg(hex(int32_t(n[0]), 2), hex(int32_t(n[1]), 2), hex(int32_t(n[3] * 0x10000 + n[2]), 5));
    // "90,3C,7F,1" becomes "90 1903C 7F": the middle group is instance 1, status 90 and data byte
    // 3C side by side.
    uint32_t status = n[0];
    uint32_t data2 = n[2];
    // "83,3C,40,0" becomes "93 0933C 00": the channel in the low digit is kept, and the release
    // velocity 40 is dropped.
    if ((status >> 4) == 0x8) { // note off: a note on of velocity 0
        status = 0x90 | (status & 0xF);
        data2 = 0;
    }
    return QStringLiteral("%1 %2 %3").arg(hex(int32_t(status), 2), hex(int32_t(n[3] * 0x10000 + status * 0x100 + n[1]), 5),
                                          hex(int32_t(data2), 2));
}

} // namespace

// Holds page 1's commands for learning, typing, saving, renaming and deleting control names, and
// for the data filters. List 1128 is working storage as well as display: its first line tells the
// kind of control and its second the codes, and the commands read them back from there.
void ZvMappingWizard::namingCommand(int32_t id)
{
    QWidget* step1 = page(0);
    auto* detected = wizardControl<QListWidget>(step1, 1128);
    auto* saved = wizardControl<QListWidget>(step1, 1135);
    const int32_t type = state_.selectedInputType;
    const QString format = type == ZvMapTypeHid ? QStringLiteral("Entry format(Hex):Cookie,Index,Value,Instance")
                                                : QStringLiteral("Entry format(Hex):Status,Data1,Data2,Instance");
    auto error = [this](const char* text) {
        showBox(frame(), QStringLiteral("Error!"), QString::fromLatin1(text), ZvMessageBoxKind::error);
    };
    auto information = [this](const char* text) {
        showBox(windows_.tabControl, QStringLiteral("Information!"), QString::fromLatin1(text),
                ZvMessageBoxKind::information);
    };
    auto nameIsValid = [&](const QString& name) {
        bool startsWithDigit = false;
        if (isValidControlName(zText(name).get(), &startsWithDigit)) return true;
        error(startsWithDigit ? "Name can not start with a number." : "Invalid character in name.");
        return false;
    };
    // The layout is read back by command 1131, which expects the index right after "idx:".
    auto showFilters = [&](const std::vector<ZvDataFilter>& filters) {
        detected->clear();
        for (const ZvDataFilter& filter : filters)
            detected->addItem(QStringLiteral("idx:%1 range:%2").arg(filter.byteIndex, 2, 10, QLatin1Char('0'))
                                  .arg(filter.range, 2, 10, QLatin1Char('0')));
    };
    // The header's text of a filter list: its pairs, "0" for none.
    auto filterText = [](const std::vector<ZvDataFilter>& filters) {
        // The counterpart of the parsing in updateMapControls(): two filters give "3,10,5,20". The
        // lone "0" for an empty list has no second part and is read back as no filter.
        QStringList text;
        for (const ZvDataFilter& filter : filters)
            text << QString::number(filter.byteIndex) << QString::number(filter.range);
        return text.isEmpty() ? QStringLiteral("0") : text.join(u',');
    };
    // The saved name at the list's selection: its key and instance, from its saved-name line.
    struct Key
    {
        // The first three identify a control; the instance is taken from the code and serves to
        // build the name's suffix.
        int32_t code0, code, value2, instance;
    };
    auto selectedKey = [&]() -> std::optional<Key> {
        // Relies on rows and savedNameLines having been filled as pairs by refillStep1().
        const int32_t row = saved->currentRow();
        if (row < 0 || row >= int32_t(state_.savedNameLines.size())) return std::nullopt;
        const std::string line = utf8Of(state_.savedNameLines[size_t(row)].get());
        if (type == ZvMapTypeMidi) {
            // The code starts at column 3 and is five digits long for a control and seven for a
            // manual entry, so its end is found by the next blank and not by a fixed column.
            const size_t blank = line.find(' ', 3);
            if (line.size() < 3 || blank == std::string::npos) return std::nullopt;
            const std::string lookup = line.substr(3, blank - 3);
            const uint32_t code = hexToInt(lookup.c_str(), int32_t(lookup.size()));
            // The instance is the leading digit in both forms: 0x1903C shifted by 16 bits and
            // 0x1903C7F shifted by 24 both give 1.
            const int32_t instance = int32_t(lookup.size() == 5 ? (code >> 16) & 0xF : (code >> 24) & 0xF);
            return Key{int32_t(hexAt(line, 0, 2)), int32_t(code), int32_t(hexAt(line, blank + 1, 2)), instance};
        }
        if (type == ZvMapTypeHid) {
            // The HID layout has the same widths for controls and manual entries, so fixed columns
            // are enough. The instance is the top digit of the five.
            const uint32_t value = hexAt(line, 6, 5);
            return Key{int32_t(hexAt(line, 3, 2)), int32_t(value), int32_t(hexAt(line, 0, 2)), int32_t((value >> 16) & 0xF)};
        }
        return std::nullopt;
    };
    // The name is left out on purpose: a renamed control is still the same control.
    auto sameKey = [](const ZvAssignedControl& control, const Key& key) {
        return control.code0 == key.code0 && control.code == key.code && control.value2 == key.value2;
    };
    ZvMapHeader header;
    switch (id) {
    case 1121: {
        const bool learning = wizardControl<QAbstractButton>(step1, 1121)->isChecked();
        // While learning, incoming data writes to the list, so the button for typed entries is
        // locked.
        wizardControl<QWidget>(step1, 1136)->setEnabled(!learning);
        detected->clear();
        if (learning) {
            // The list shows detected data, not the filters: a learnt control can be saved.
            wizardControl<QLabel>(step1, 1134)->setText(QStringLiteral("Detected data:"));
            // setChecked() sends no click, so what command 1129 would have done for its buttons is
            // repeated in the next lines.
            wizardControl<QAbstractButton>(step1, 1129)->setChecked(false);
            for (int32_t button : {1130, 1131}) wizardControl<QWidget>(step1, button)->setEnabled(false);
            for (int32_t button : {1122, 1126}) wizardControl<QWidget>(step1, button)->setEnabled(true);
            // Starts the learn state for the chosen data type; the lines it returns are the first
            // content of the list.
            for (const std::string& line :
                 beginLearn(learn_, wizardControl<QComboBox>(step1, 1111)->currentIndex()))
                detected->addItem(QString::fromStdString(line));
        }
        return;
    }
    case 1136: {
        const std::optional<QString> answer = askName(&format, nullptr);
        if (!answer) return;
        const auto numbers = entryNumbers(*answer);
        if (!numbers) return error("Invalid entry format.");
        // Three lines, as for a learnt control: commands 1122 and 1126 refuse a list with fewer.
        // The word "Manual" in the first line later makes command 1122 save it as a manual entry.
        detected->clear();
        detected->addItems({QStringLiteral("Manual entry"), codeLine(*numbers, type),
                            QStringLiteral("Click 'Save' to give it a name")});
        return;
    }
    case 1126: {
        // The list must hold a detected or typed entry; filter lines or an unfinished learn do not
        // qualify by count or first line.
        if (detected->count() < 3 || detected->item(0)->text().isEmpty()) return;
        if (type != ZvMapTypeMidi && type != ZvMapTypeHid) return;
        const std::string line = detected->item(1)->text().toStdString();
        // Takes the codes apart again into the form the prompt asks for: the HID line "1A 02
        // 1007F" is offered as "1A,02,7F,1", the MIDI line "90 1903C 7F" as "90,3C,7F,1".
        const QString initial =
            type == ZvMapTypeHid
                ? QStringLiteral("%1,%2,%3,%4").arg(hex(int32_t(hexAt(line, 0, 2)), 2), hex(int32_t(hexAt(line, 3, 2)), 2),
                                                    hex(int32_t(hexAt(line, 7, 4)), 2), hex(int32_t(hexAt(line, 6, 1)), 1))
                : QStringLiteral("%1,%2,%3,%4").arg(hex(int32_t(hexAt(line, 0, 2)), 2), hex(int32_t(hexAt(line, 6, 2)), 2),
                                                    hex(int32_t(hexAt(line, 9, 2)), 2), hex(int32_t(hexAt(line, 3, 1)), 1));
        const std::optional<QString> answer = askName(&format, &initial);
        if (!answer) return;
        const auto numbers = entryNumbers(*answer);
        if (!numbers) return error("Invalid entry format.");
        // Only the codes are replaced. The first line keeps its kind, so an edited button is still
        // saved as a button.
        detected->item(1)->setText(codeLine(*numbers, type));
        return;
    }
    case 1122: {
        if (detected->count() < 3 || detected->item(0)->text().isEmpty()) return;
        const QString codes = detected->item(1)->text();
        const QString kind = detected->item(0)->text().toUpper();
        // The order matters, as the first word contained wins: "PANKNOB" contains "KNOB" and
        // "SLIDERWITHCENTER" contains "SLIDER", so the longer words come first. Numbers 0 to 7 are
        // positions in kTypeNames, 8 marks a manual entry.
        const std::pair<const char*, int32_t> words[] = {{"BUTTON", 0}, {"PANKNOB", 2}, {"KNOB", 1},
                                                         {"SWITCH", 3}, {"SLIDERWITHCENTER", 5}, {"SLIDER", 4},
                                                         {"JOGWHEEL", 6}, {"ROTARY", 7}, {"MANUAL", 8}};
        int32_t controlType = -1;
        for (const auto& [word, code] : words)
            if (kind.contains(QLatin1String(word))) {
                controlType = code;
                break;
            }
        if (controlType < 0 || !readHeader(header)) return;
        const QString prompt = QStringLiteral("Enter a name (no spaces)");
        // The codes without their blanks make the suggestion distinct: "90 1903C 7F" suggests
        // "AutoName901903C7F".
        const QString suggested = QStringLiteral("AutoName") + QString(codes).remove(u' ');
        std::optional<QString> answer = askName(&prompt, &suggested);
        if (!answer) return;
        // Blanks typed despite the prompt are removed before the check, so "Play A" is accepted as
        // "PlayA".
        answer->remove(u' ');
        if (!nameIsValid(*answer)) return;
        const std::string line = codes.toStdString();
        ZvAssignedControl control;
        // Takes the columns of codeLine(): the two kinds of map hold the same three values in a
        // different order.
        if (type == ZvMapTypeHid) {
            control.code = int32_t(hexAt(line, 6, 5));
            control.code0 = int32_t(hexAt(line, 3, 2));
            control.value2 = int32_t(hexAt(line, 0, 2));
        } else if (type == ZvMapTypeMidi) {
            control.value2 = int32_t(hexAt(line, 9, 2));
            control.code = int32_t(hexAt(line, 3, 5));
            control.code0 = int32_t(hexAt(line, 0, 2));
        } else {
            return;
        }
        // Has to be taken before the next step, which may shift the code by two digits and move
        // the instance out of this place.
        const int32_t instance = (control.code >> 16) & 0xF;
        // A manual MIDI entry stands for one value of its control, so the value becomes part of
        // the code: 0x1903C with 7F gives 0x1903C7F.
        if (type == ZvMapTypeMidi && controlType == 8) control.code = control.code * 0x100 + control.value2;
        // The suffix is the instance in hexadecimal, "Play_1". Lists and shift keys find the
        // instance by this last character, so it is always added here and never typed.
        control.name = zText(*answer + QStringLiteral("_") + QString::number(instance, 16).toUpper());
        control.controlType = controlType;
        // Names and codes are compared within the list the entry goes to, manual entries among
        // themselves and controls among themselves.
        std::vector<ZvAssignedControl>& target = controlType == 8 ? state_.manualEntries : state_.assignedControls;
        const QString name = qText(control.name.get());
        for (const ZvAssignedControl& other : target)
            if (qText(other.name.get()) == name) return information("Name already used.");
        // A control that is saved already under another name is refused as well; renaming is the
        // way to change it.
        for (const ZvAssignedControl& other : target)
            if (other.code0 == control.code0 && other.code == control.code && other.value2 == control.value2)
                return information(controlType == 8 ? "Manual entry already saved."
                                   : type == ZvMapTypeHid ? "Control already saved."
                                                          : "Button already saved.");
        bool written = false;
        if (controlType == 8) {
            // Manual entries have their own update in the file. A control also affects the
            // sections built from assignments and DirectConnect lines, so those are passed along.
            state_.insertManualEntry(control);
            written = state_.generator->updateManualEntries(header, state_.manualEntries, state_.assignments);
        } else {
            state_.insertAssignedControl(control);
            written = state_.generator->rewriteControlSections(header, state_.assignedControls, state_.assignments,
                                                               state_.directConnectLines);
        }
        // The entry is in memory already; reading the file back removes it again.
        if (!written) return mapWriteFailed();
        refillPageLists(0);
        return;
    }
    case 1120:
    case 1119: {
        // Renaming (1120) and deleting (1119) share one path. From here on, a filled name means
        // rename and an empty one means delete.
        const std::optional<Key> key = selectedKey();
        if (!key) return;
        std::optional<QString> name;
        if (id == 1120) {
            const QString prompt = QStringLiteral("Change name");
            name = askName(&prompt, nullptr);
            if (!name || !nameIsValid(*name)) return;
            // The user types the bare name; the suffix comes from the control's own instance,
            // which a rename can't change.
            name = QStringLiteral("%1_%2").arg(*name, QString::number(key->instance, 16).toUpper());
            // Two controls of one name would make the map's tables ambiguous.
            for (const auto* list : {&state_.assignedControls, &state_.manualEntries})
                for (const ZvAssignedControl& other : *list)
                    if (!sameKey(other, *key) && qText(other.name.get()) == *name) return information("Name already used.");
        }
        if (!readHeader(header)) return;
        bool written = true;
        // Looked up by its codes, because the list shows names in an altered form. A key that
        // occurs in both lists is handled in both, this one first.
        auto control = std::find_if(state_.assignedControls.begin(), state_.assignedControls.end(),
                                    [&](const ZvAssignedControl& c) { return sameKey(c, *key); });
        if (control != state_.assignedControls.end()) {
            if (name)
                control->name = zText(*name);
            else
                state_.assignedControls.erase(control);
            // After a deletion the input callbacks are rewritten too, from the lists without the
            // entry. A rename skips that step. If the first write fails, the second is not tried.
            written = state_.generator->rewriteControlSections(header, state_.assignedControls, state_.assignments,
                                                               state_.directConnectLines) &&
                      (name || state_.generator->updateInputCallbacks(header, state_.assignedControls,
                                                                      state_.manualEntries));
        }
        auto entry = std::find_if(state_.manualEntries.begin(), state_.manualEntries.end(),
                                  [&](const ZvAssignedControl& c) { return sameKey(c, *key); });
        // Not entered after a failed write above, so the file is not changed any further.
        if (written && entry != state_.manualEntries.end()) {
            if (name)
                entry->name = zText(*name);
            else
                state_.manualEntries.erase(entry);
            written = state_.generator->updateManualEntries(header, state_.manualEntries, state_.assignments) &&
                      (name || state_.generator->updateInputCallbacks(header, state_.assignedControls,
                                                                      state_.manualEntries));
        }
        if (!written) return mapWriteFailed();
        refillPageLists(0);
        return;
    }
    case 1129: {
        // Switches the list between detected data and the map's filters. The label tells which of
        // the two it shows at the moment.
        const bool filters = wizardControl<QAbstractButton>(step1, 1129)->isChecked();
        auto* label = wizardControl<QLabel>(step1, 1134);
        // Only filter lines give way: detected data stays when the filters go off.
        if (filters || label->text() == QStringLiteral("Data filters:")) detected->clear();
        label->setText(filters ? QStringLiteral("Data filters:") : QStringLiteral("Detected data:"));
        if (filters) {
            // Learning would write its data between the filter lines, so it is switched off.
            wizardControl<QAbstractButton>(step1, 1121)->setChecked(false);
            if (readHeader(header)) {
                const QStringList parts = qText(header.DataFilter.get()).split(u',');
                // Read from the map and not from the instances, so the filters are shown even when
                // none is running.
                for (qsizetype k = 0; 2 * k + 1 < parts.size(); ++k)
                    detected->addItem(QStringLiteral("idx:%1 range:%2")
                                          .arg(intValue(parts[2 * k]), 2, 10, QLatin1Char('0'))
                                          .arg(intValue(parts[2 * k + 1]), 2, 10, QLatin1Char('0')));
            }
        }
        // Filter commands and save commands exclude each other, as both work on the lines of the
        // same list.
        for (int32_t button : {1130, 1131}) wizardControl<QWidget>(step1, button)->setEnabled(filters);
        for (int32_t button : {1122, 1126}) wizardControl<QWidget>(step1, button)->setEnabled(!filters);
        return;
    }
    case 1130:
    case 1131: {
        int32_t byteIndex = 0;
        // Stays 0 for command 1131, where the user gives no range. Both commands then run through
        // the same calls below.
        int32_t range = 0;
        if (id == 1130) {
            const QString prompt = QStringLiteral("Enter filter:(index 0-255, range 0-255)");
            const std::optional<QString> answer = askName(&prompt, nullptr);
            if (!answer) return;
            const QStringList parts = answer->split(u',');
            // Two numbers are required, for example "3,10" for range 10 at byte 3; each is capped
            // at 255.
            if (parts.size() != 2) return error("Invalid entry format.");
            byteIndex = std::min(intValue(parts[0]), 255);
            range = std::min(intValue(parts[1]), 255);
        } else {
            // Only a filter line names a filter.
            if (!detected->currentItem() || !detected->currentItem()->text().startsWith(QStringLiteral("idx:"))) return;
            // Three characters from column 4: "idx:03 range:10" yields "03 ", read as 3, and an
            // index of 255 fits as well.
            byteIndex = intValue(detected->currentItem()->text().mid(4, 3));
        }
        // dataFiltersAfter() gives a list only when something would change. If that is so for none
        // of the instances, or none is running, the map is not written.
        bool changes = false;
        for (uint32_t at = 0; at < driver_.instanceCount(); ++at)
            if (auto instance = driver_.instanceAtIndex(at))
                changes = changes || dataFiltersAfter(instance->dataFilters(), byteIndex, range).has_value();
        if (!changes) return;
        // The map is written first: after a failed write the instances keep what the file holds.
        ZvObjectPtr<ZvInputHardwareUser> first = driver_.instanceAtIndex(0);
        // The first instance's filters stand for the map's: the new list is worked out from them,
        // written to the header and shown.
        std::vector<ZvDataFilter> shown = first ? first->dataFilters() : std::vector<ZvDataFilter>{};
        if (auto changed = dataFiltersAfter(shown, byteIndex, range)) shown = std::move(*changed);
        if (!readHeader(header)) return;
        header.DataFilter = zText(filterText(shown));
        if (!writeHeader(header)) return;
        // Each instance applies the change to its own list.
        for (uint32_t at = 0; at < driver_.instanceCount(); ++at)
            if (auto instance = driver_.instanceAtIndex(at)) instance->addDataFilter(byteIndex, range);
        showFilters(shown);
        return;
    }
    default:
        return;
    }
}

// ---- Learn data ---------------------------------------------------------------------------

void ZvMappingWizard::handleLearnData(const ZvDictionary* record)
{
    // Entry point for data from the instances, as long as the wizard is registered as receiver. It
    // collects the state of the pages, lets the function of the same name in Zelvora decide what
    // the record means, and carries the outcome to the widgets. A record that can't be read, or
    // comes with no window open, is dropped.
    ZvLearnRecord learned;
    if (!frame() || !readLearnRecord(record, learned)) return;
    QWidget* step1 = page(0);
    QWidget* step2 = page(1);
    ZvLearnSettings settings;
    settings.mapEnabled = wizardControl<QAbstractButton>(step1, 1124)->isChecked();
    settings.midiOmni = wizardControl<QAbstractButton>(step1, 1133)->isChecked();
    settings.instanceOmni = wizardControl<QAbstractButton>(step1, 1137)->isChecked();
    settings.learning = wizardControl<QAbstractButton>(step1, 1121)->isChecked();
    // The data type as of the last refill and the one now selected are passed separately.
    settings.dataType = state_.dataType;
    settings.selectedDataType = wizardControl<QComboBox>(step1, 1111)->currentIndex();
    // The sender's own copy of the map's control settings.
    ZvMapHeader scratch;
    ZvInputHardwareUser* sender = nullptr;
    // The sender's address is only compared until an instance in the driver's list matches it, so
    // a record from an instance that has stopped meanwhile is not followed back to it.
    for (uint32_t at = 0; at < driver_.instanceCount(); ++at)
        if (auto instance = driver_.instanceAtIndex(at); instance && instance.get() == learned.sender)
            sender = instance.get();
    ZvMapHeader instanceSettings = sender ? sender->controlSettings() : scratch;
    // Kept in a variable of its own because lists borrows the pointer; a temporary would be gone
    // before the call.
    const ZvObjectPtr<ZvString> shift = zText(wizardControl<QComboBox>(step2, 1139)->currentText());
    ZvLearnLists lists;
    // These lists match their widgets row by row, so a position found in one of them can be used
    // as the row to select.
    lists.savedNameLines = state_.savedNameLines;
    lists.controllerNames = state_.controllerNames;
    lists.assignments = state_.assignments;
    lists.shiftSelection = shift.get();
    lists.assignedItemCount = wizardControl<QListWidget>(step2, 1141)->count();
    // The highlighted assignment is kept in two places: copied in before the call and back after
    // it, so both agree.
    learn_.highlightedAssignment = state_.highlightedAssignment;
    const ZvLearnOutcome outcome = Zelvora::handleLearnData(learn_, settings, instanceSettings, lists, learned);
    state_.highlightedAssignment = learn_.highlightedAssignment;
    // The call works on a copy of the sender's settings and may change it; the copy is handed back
    // here.
    if (sender) sender->setControlSettings(instanceSettings);
    postLearnMonitorLine(driver_, learned.sender, outcome.monitorLine);
    if (outcome.counted) {
        dataInCount_ = outcome.dataInCount;
        wizardControl<QLabel>(step1, 1125)->setText(QString::number(dataInCount_));
    }
    if (outcome.valueText) wizardControl<QLabel>(step1, 1144)->setText(QString::fromStdString(*outcome.valueText));
    auto* detected = wizardControl<QListWidget>(step1, 1128);
    if (outcome.detectedLines) {
        detected->clear();
        for (const std::string& line : *outcome.detectedLines) detected->addItem(QString::fromStdString(line));
    }
    // Unchecking by code sends no click, so the entry button that learning had locked is released
    // here as well.
    if (outcome.learnEnded) {
        wizardControl<QAbstractButton>(step1, 1121)->setChecked(false);
        wizardControl<QWidget>(step1, 1136)->setEnabled(true);
    }
    // Goes to the map file, so that what was learnt about the jog wheel lasts beyond the running
    // instances.
    if (outcome.jogwheelLearn) storeJogwheelLearn(*state_.generator, driver_.isVistaOrLater(), *outcome.jogwheelLearn);
    if (outcome.selections) {
        const ZvLearnSelections& selections = *outcome.selections;
        // A record can arrive in the middle of a command. Putting back the earlier value, and not
        // plain false, keeps that command's own guard in force.
        const bool wasRouting = routing_;
        routing_ = true; // selections made for the user are no commands
        wizardControl<QListWidget>(step1, 1135)->setCurrentRow(selections.savedName);
        wizardControl<QListWidget>(step2, 1136)->setCurrentRow(selections.controllerName);
        if (selections.assignedItem >= 0) {
            wizardControl<QListWidget>(step2, 1141)->setCurrentRow(selections.assignedItem);
            // With the row's signal suppressed, step2Selection() does not run, so its two info
            // texts are set here.
            wizardControl<QLabel>(step2, 1144)->setText(QString::fromStdString(selections.functionInfo));
            wizardControl<QLabel>(step2, 1156)->setText(
                qText(state_.generator->mapperInfo(stringFromUtf8(selections.functionInfo).get()).get()));
        }
        routing_ = wasRouting;
    }
}

// ---- Close ----------------------------------------------------------------------------------

void ZvMappingWizard::closeWizard()
{
    // The jog sensitivity is the setting that waits until now; other changes were written when
    // they were made. An unchanged value writes no file.
    ZvMapHeader header;
    if (readHeader(header)) {
        const int32_t position = wizardControl<QSpinBox>(page(0), 1273)->value();
        if (position != header.JogwheelResolution) {
            header.JogwheelResolution = position;
            writeHeader(header);
        }
    }
    // Its own button's click is still running: the frame goes once that returns (or at the
    // driver's stop, whichever comes first).
    driver_.setLearnDataReceiver(nullptr);
    // The previous messages hold on to their instances and would keep them alive after the wizard
    // is gone.
    learn_.previousMessages.clear();
    windows_.frame->hide();
    windows_.frame->deleteLater();
    // Empties the page pointers but leaves framePointer_, through which openWizard() or
    // closeWindows() can still delete a waiting frame.
    windows_ = {};
    state_.close();
    driver_.setWizardOpen(false);
    if (ZvObjectPtr<ZvPreferences> preferences =
            ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get()))
        preferences->setObjectForKey(ZvNumber::numberWithInt(1).get(), ZvString::stringWithWideChars(u"showDialog").get());
    // Sent last, when the driver already counts the wizard as closed.
    sendDeviceAddedRequest();
}

void ZvMappingWizard::saveEnabledSetting()
{
    // A missing window or check box is stored as "not enabled".
    auto* settings = static_cast<QWidget*>(driver_.settingsWindow());
    auto* check = settings ? settings->findChild<QAbstractButton*>(QString::number(kEnabledCheckBoxId)) : nullptr;
    const bool enabled = check && check->isChecked();
    if (ZvObjectPtr<ZvPreferences> preferences =
            ZvPreferences::preferencesForDomain(ZvString::stringWithWideChars(kPreferenceDomain).get())) {
        preferences->setObjectForKey(ZvNumber::numberWithInt(enabled ? 1 : 0).get(),
                                     ZvString::stringWithWideChars(u"enabled").get());
        preferences->setObjectForKey(ZvNumber::numberWithInt(1).get(), ZvString::stringWithWideChars(u"showDialog").get());
    } else {
        showBox(nullptr, QStringLiteral("Error"), QStringLiteral("Failed to save setting!"), ZvMessageBoxKind::error);
    }
    // The host restarts the plug-ins on it; the driver's stop closes every window first.
    sendDeviceAddedRequest();
}

void ZvMappingWizard::sendDeviceAddedRequest()
{
    // Follows host, graph and library in turn; if one is missing the request is dropped without a
    // message. Both callers use it to have the plug-ins started again after a change.
    ZvInputHost* host = driver_.host();
    AudioUnit::ZvAudioUnitGraph* graph = host ? host->graph() : nullptr;
    AudioUnit::ZvAudioUnit* library = graph ? graph->controller(kLibraryElement) : nullptr;
    if (!library) return;
    ZvObjectPtr<ZvMutableDictionary> request = ZvMutableDictionary::dictionaryWithCapacity(1);
    request->setObjectForKey(ZvString::string().get(), ZvString::stringWithWideChars(u"ZvDeviceID").get());
    library->setProperty(LibraryProperty_RequestDeviceAddedNotification, 0, 0, request.get());
}

// ---- Steps 2 and 3: their lists -------------------------------------------------------------

namespace {

// Indexed by the control type that namingCommand() assigns, so the order has to match its numbers
// 0 to 7.
const char* const kTypeNames[] = {"Button", "Knob", "PanKnob", "Switch", "Slider", "SliderWithCenter", "Jogwheel",
                                  "Rotary"};

// A type outside the table, such as 8 for a manual entry, gives an empty text.
QString typeName(int32_t type)
{
    return type >= 0 && type < int32_t(std::size(kTypeNames)) ? QString::fromLatin1(kTypeNames[type]) : QString();
}

// The part of a text after "NAME:" (case ignored); none without it.
std::optional<QString> afterName(const QString& text)
{
    // "90 1903C 7F name:Play_1" gives "Play_1"; the 5 is the length of the marker. "<None>" has no
    // marker and gives nothing, which is how an assignment without a shift key is recognised.
    const qsizetype at = text.toUpper().indexOf(QStringLiteral("NAME:"));
    if (at < 0) return std::nullopt;
    return text.mid(at + 5);
}

// The four lines of assignment `index` in the "Assigned" list.
QStringList assignedLines(const ZvMapEntry& entry, int32_t index)
{
    // Always four lines in this order. step2Selection() reads the fourth as first line plus 3, and
    // step2Command() reads the number from the first.
    const QString shift = qText(entry.shiftCode.get());
    const QString control = qText(entry.controlName.get());
    const QString section = qText(entry.section.get());
    const QString function = qText(entry.functionName.get());
    const std::optional<QString> shiftName = afterName(shift);
    // "Button:90 1903C 7F name:Play_1" is shortened to "Button:Play_1": the kind up to the colon,
    // then the name without its codes.
    const qsizetype colon = control.indexOf(u':');
    const QString controlLine = (colon >= 0 ? control.left(colon + 1) : QString()) + afterName(control).value_or(QString());
    // "player(2)" loses its last three characters and gains an s: the line reads "players." and
    // the function, the form under which mapperInfo() is asked.
    const QString sectionLine = section.toUpper().contains(QStringLiteral("PLAYER("))
                                    ? QStringLiteral("%1s.%2").arg(section.left(section.size() - 3), function)
                                    : QStringLiteral("%1.%2").arg(section, function);
    // Numbered from 1 for the reader; step2Command() subtracts the 1 again.
    return {QStringLiteral("-- Assigned %1").arg(index + 1),
            shiftName ? QStringLiteral("ShiftKey:%1").arg(*shiftName) : QStringLiteral("ShiftKey:<None>"),
            controlLine, sectionLine};
}

} // namespace

// Rebuilds page 2 from the lists in state_. Several combos and lists are paired with a vector in
// state_ by position, so each pair is cleared and filled together.
void ZvMappingWizard::refillStep2()
{
    QWidget* step2 = page(1);
    // They act on a selected assignment, and clearing the lists removes the selection;
    // step2Selection() enables them again.
    for (int32_t id : {1140, 1142, 1143}) wizardControl<QWidget>(step2, id)->setEnabled(false);
    auto* sections = wizardControl<QComboBox>(step2, 1138);
    auto* shifts = wizardControl<QComboBox>(step2, 1139);
    auto* fromController = wizardControl<QListWidget>(step2, 1136);
    auto* functions = wizardControl<QListWidget>(step2, 1137);
    auto* assigned = wizardControl<QListWidget>(step2, 1141);
    const int32_t sectionIndex = sections->currentIndex();
    sections->clear();
    fromController->clear();
    state_.controllerNames.clear();
    functions->clear();
    wizardControl<QLabel>(step2, 1144)->setText(QString::fromUtf16(kNoneSelected));
    wizardControl<QLabel>(step2, 1156)->setText(QStringLiteral("(Empty)"));

    const int32_t shiftIndex = shifts->currentIndex();
    shifts->clear();
    shifts->addItem(QStringLiteral("<None>"));
    assigned->clear();
    state_.shiftCodes.clear();
    // Entry 0 matches the combo's "<None>" item, so the combo's index can be used for shiftCodes
    // directly.
    state_.shiftCodes.push_back(ZvString::stringWithWideChars(u"<None>"));
    const int32_t type = state_.selectedInputType;
    for (const ZvAssignedControl& control : state_.assignedControls) {
        // Of the named controls, only buttons can serve as shift key.
        if (control.controlType != ZvControlTypeButton) continue;
        state_.shiftCodes.push_back(zText(savedNameLine(control, type, false)));
        shifts->addItem(qText(control.name.get()));
    }
    // Restored by position. If there are fewer buttons now and the position is gone, the choice
    // falls back to "<None>".
    shifts->setCurrentIndex(shiftIndex >= 0 && shiftIndex < shifts->count() ? shiftIndex : 0);
    const QString shiftText = shifts->currentText();
    // -1 stands for no shift key, which lets all controls and the manual entries through below.
    const int32_t shiftInstance = shiftText == QStringLiteral("<None>") ? -1 : intValue(shiftText.right(1));

    sections->addItem(QStringLiteral("<Show all>"));
    std::vector<ZvObjectPtr<ZvString>> mapperNames;
    const bool readNames = type != ZvMapTypeNone && state_.generator;
    if (readNames) {
        mapperNames = state_.generator->mapperNames();
        for (const auto& name : mapperNames) {
            const QString text = qText(name.get());
            // The section "players" is offered as "player(1)", "player(2)" and "player(3)" ahead
            // of its own name, so a function can be tied to one player.
            if (text.toUpper().contains(QStringLiteral("PLAYERS")))
                for (int32_t player = 1; player <= 3; ++player)
                    sections->addItem(QStringLiteral("%1(%2)").arg(text.left(text.size() - 1)).arg(player));
            sections->addItem(text);
        }
        // Manual entries can't be combined with a shift key, so they are left out once one is
        // chosen.
        if (shiftInstance == -1)
            for (const ZvAssignedControl& entry : state_.manualEntries) {
                const ZvAssignedControl& e = entry;
                const QString name = qText(e.name.get());
                // This is the full text with the codes, stored with an assignment; the list beside
                // it shows just kind and name. Both get one entry for each row.
                state_.controllerNames.push_back(zText(
                    type == ZvMapTypeHid
                        ? QStringLiteral("Manual:%1 %2 %3 name:%4").arg(hex(e.value2, 2), hex(e.code0, 2), hex(e.code, 5), name)
                        : QStringLiteral("Manual:%1 %2 %3 name:%4").arg(hex(e.code0, 2), hex(e.code, 7), hex(e.value2, 2), name)));
                fromController->addItem(QStringLiteral("Manual:%1").arg(name));
            }
        for (const ZvAssignedControl& control : state_.assignedControls) {
            const QString name = qText(control.name.get());
            // Under a shift key only that instance's controls, never the shift key itself.
            if (shiftInstance != -1 && (intValue(name.right(1)) != shiftInstance || name == shiftText)) continue;
            state_.controllerNames.push_back(
                zText(QStringLiteral("%1:%2").arg(typeName(control.controlType), savedNameLine(control, type, false))));
            fromController->addItem(QStringLiteral("%1:%2").arg(typeName(control.controlType), name));
        }
        for (size_t at = 0; at < state_.assignments.size(); ++at)
            assigned->addItems(assignedLines(state_.assignments[at], int32_t(at)));
    }
    // Gathered anew by the mapperFunctions() calls below and used by step2Command() when an
    // assignment is added.
    state_.directConnectDefinitions.clear();
    // Possible only now that the items exist. It decides which functions are listed next.
    sections->setCurrentIndex(sectionIndex >= 0 && sectionIndex < sections->count() ? sectionIndex : 0);
    if (!readNames) return;
    functions->addItem(QStringLiteral("system.TriggerUserEvent"));
    if (sections->currentIndex() == 0) {
        // With all sections shown, each function carries its section in front, as in
        // "mixer.Volume". step2Command() splits the text at the dot again.
        for (const auto& name : mapperNames)
            for (const auto& function : state_.generator->mapperFunctions(name.get(), state_.directConnectDefinitions))
                functions->addItem(QStringLiteral("%1.%2").arg(qText(name.get()), qText(function.get())));
        return;
    }
    QString section = sections->currentText();
    const bool player = section.toUpper().contains(QStringLiteral("PLAYER("));
    // Turns "player(2)" back into "players", the name under which the generator knows the section.
    if (player) section = section.left(section.size() - 3) + QStringLiteral("s");
    for (const auto& function : state_.generator->mapperFunctions(zText(section).get(), state_.directConnectDefinitions)) {
        const QString text = qText(function.get());
        // Left out when a single player is chosen; under "players" and in the full list it is
        // offered.
        if (player && text.contains(QStringLiteral("ActivatePlayer"))) continue;
        functions->addItem(text);
    }
}

// Rebuilds page 3. The events already assigned come from state_, the available ones from the
// generator.
void ZvMappingWizard::refillStep3()
{
    QWidget* step3 = page(2);
    std::vector<ZvObjectPtr<ZvString>> mapperNames;
    if (state_.generator) mapperNames = state_.generator->mapperNames();
    auto* sections = wizardControl<QComboBox>(step3, 1150);
    auto* available = wizardControl<QListWidget>(step3, 1149);
    auto* assigned = wizardControl<QListWidget>(step3, 1151);
    const int32_t sectionIndex = sections->currentIndex();
    available->clear();
    sections->clear();
    wizardControl<QPlainTextEdit>(step3, 1153)->clear();
    assigned->setCurrentRow(-1);
    wizardControl<QLabel>(step3, 1155)->setText(QStringLiteral("(None selected)"));
    sections->addItem(QStringLiteral("<Show all>"));
    // Without a device type the section combo holds just its first item, which also forces the
    // selection to 0.
    const bool withSections = state_.selectedInputType != ZvMapTypeNone;
    if (withSections)
        for (const auto& name : mapperNames) sections->addItem(qText(name.get()));
    sections->setCurrentIndex(withSections && sectionIndex >= 0 && sectionIndex < sections->count() ? sectionIndex : 0);

    state_.availableEvents.clear();
    // Assumes that mapperEvents() appends to availableEvents one line for each name it returns,
    // since row and entry have to agree when an event is added.
    auto addEvents = [&](const ZvString* section) {
        for (const auto& event : state_.generator->mapperEvents(section, state_.availableEvents))
            available->addItem(qText(event.get()));
    };
    if (state_.generator && sections->currentIndex() > 0) {
        addEvents(zText(sections->currentText()).get());
    } else if (state_.generator) {
        // These four belong to no section, so they appear only with all sections shown. Their
        // definition lines are built here and pushed in step with the rows.
        for (const char* event : {"AppStart", "AppShutDown", "Idle", "UserEvent"}) {
            available->addItem(QStringLiteral("OnSystem_%1").arg(QLatin1String(event)));
            state_.availableEvents.push_back(
                zText(QStringLiteral("-- OnSystem_%1 = {zvx.System_%1,0,0}").arg(QLatin1String(event))));
        }
        for (const auto& name : mapperNames) addEvents(name.get());
    }
    assigned->clear();
    for (const auto& line : state_.assignedEvents) {
        const QString text = qText(line.get());
        // "-- OnSystem_Idle = {zvx.System_Idle,0,0}" is listed as "OnSystem_Idle": the three
        // leading characters and everything from the equals sign on are cut. That name is also the
        // key of the event's handler.
        const qsizetype brace = text.indexOf(QStringLiteral("= {"));
        if (brace < 0) continue;
        assigned->addItem(text.mid(3, brace - 3).trimmed());
    }
}

// ---- Step 2 commands ------------------------------------------------------------------------

bool ZvMappingWizard::rewriteSections(const ZvMapHeader& header)
{
    // Two writes make up one change; the second is tried only if the first succeeded. A failure of
    // either brings the lists back to what the file then holds.
    if (state_.generator->rewriteControlSections(header, state_.assignedControls, state_.assignments,
                                                 state_.directConnectLines) &&
        state_.generator->updateManualEntries(header, state_.manualEntries, state_.assignments))
        return true;
    mapWriteFailed();
    return false;
}

// Adds, removes or moves an assignment, or loads the map into the running instances. The branches
// that edit change the lists first and share the write and refill at the end; the others return on
// their own.
void ZvMappingWizard::step2Command(int32_t id)
{
    QWidget* step2 = page(1);
    auto* assigned = wizardControl<QListWidget>(step2, 1141);
    // The selected assignment: its block's first line carries its number.
    auto selectedAssignment = [&]() -> int32_t {
        // "-- Assigned 3" gives 3 - 1 = 2: the marker is 12 characters long. Another line of the
        // block has no marker and gives -1, as does a number beyond the list.
        const QString line = assigned->currentItem() ? assigned->currentItem()->text() : QString();
        const qsizetype at = line.indexOf(QStringLiteral("-- Assigned "));
        if (line.isEmpty() || at < 0) return -1;
        const int32_t n = intValue(line.mid(at + 12)) - 1;
        return n < int32_t(state_.assignments.size()) ? n : -1;
    };
    ZvMapHeader header;
    if (id == 1120) {
        auto* controls = wizardControl<QListWidget>(step2, 1136);
        auto* functions = wizardControl<QListWidget>(step2, 1137);
        const int32_t control = controls->currentRow();
        if (control < 0 || !functions->currentItem()) return;
        QString section = wizardControl<QComboBox>(step2, 1138)->currentText();
        // The row is used as index into controllerNames, so it is checked against the vector and
        // not just the widget.
        if (section.isEmpty() || control >= int32_t(state_.controllerNames.size())) return;
        const QString controlName = qText(state_.controllerNames[size_t(control)].get());
        QString function = functions->currentItem()->text();
        const int32_t shift = wizardControl<QComboBox>(step2, 1139)->currentIndex();
        if (controlName.isEmpty() || function.isEmpty() || shift < 0 || shift >= int32_t(state_.shiftCodes.size()))
            return;
        const QString shiftCode = qText(state_.shiftCodes[size_t(shift)].get());
        if (shiftCode.isEmpty()) return;
        // A function listed with its section overrides the section combo. This serves the "<Show
        // all>" list and also "system.TriggerUserEvent", which is offered under every section.
        if (const qsizetype dot = function.indexOf(u'.'); dot >= 0) {
            section = function.left(dot);
            function = function.mid(dot + 1);
        }
        for (const ZvMapEntry& entry : state_.assignments)
            if (qText(entry.shiftCode.get()) == shiftCode && qText(entry.controlName.get()) == controlName &&
                qText(entry.functionName.get()) == function && qText(entry.section.get()) == section) {
                showBox(windows_.tabControl, QStringLiteral("Information!"), QStringLiteral("Function already assigned."),
                        ZvMessageBoxKind::information);
                return;
            }
        if (!readHeader(header)) return;
        ZvMapEntry entry;
        const qsizetype player = section.toUpper().indexOf(QStringLiteral("PLAYER("));
        // "player(2)" is stored as section "players" with index 2: the digit stands 7 characters
        // after the start of the match.
        if (player >= 0) {
            entry.sectionIdx = intValue(section.mid(player + 7, 1));
            section = QStringLiteral("players");
        }
        entry.section = zText(section);
        entry.shiftCode = zText(shiftCode);
        entry.controlName = zText(controlName);
        entry.functionName = zText(function);
        state_.insertAssignment(entry);
        // The header and the definitions gathered by the last refill decide about the
        // DirectConnect line; it has to be in place before the sections are written below.
        addDirectConnectLine(header, entry, state_.directConnectDefinitions, state_.directConnectLines);
    } else if (id == 1121) {
        // An unwritable script file ends the command without a word.
        if (!readHeader(header) ||
            !runScriptInEveryInstance(driver_, state_, kApplyMapFileName, applyMapText(header, state_)))
            return;
        showBox(windows_.tabControl, QStringLiteral("Information!"), QStringLiteral("Map loaded."),
                ZvMessageBoxKind::information);
        return;
    } else if (id == 1140 || id == 1142 || id == 1143) {
        const int32_t n = selectedAssignment();
        // A selection that is not the first line of a block gives -1 and ends the command.
        if (n < 0 || !readHeader(header)) return;
        auto& list = state_.assignments;
        if (id == 1140) {
            // Done while the assignment is still in the list, from a copy, because the line to
            // remove is found by its content.
            removeDirectConnectLine(header, ZvMapEntry(list[size_t(n)]), state_.directConnectLines);
            list.erase(list.begin() + n);
        } else if (id == 1142) {
            // The first assignment can't move up and the last, below, can't move down; both cases
            // return without writing the file.
            if (n == 0) return;
            std::swap(list[size_t(n) - 1], list[size_t(n)]);
        } else {
            if (size_t(n) + 1 >= list.size()) return;
            std::swap(list[size_t(n)], list[size_t(n) + 1]);
        }
    } else {
        return;
    }
    // One write for all editing branches. On failure the user has been told and the pages are
    // refilled already, so nothing is left to do.
    if (!rewriteSections(header)) return;
    refillPageLists(1);
}

void ZvMappingWizard::step2Selection(int32_t id)
{
    QWidget* step2 = page(1);
    // Expects a reference of the form "section.function"; the callers below build it from whatever
    // the list shows.
    auto showInfo = [&](const QString& reference) {
        wizardControl<QLabel>(step2, 1144)->setText(reference);
        wizardControl<QLabel>(step2, 1156)->setText(qText(state_.generator->mapperInfo(zText(reference).get()).get()));
    };
    if (id == 1138 || id == 1139) {
        refillPageLists(1);
    } else if (id == 1137) {
        auto* functions = wizardControl<QListWidget>(step2, 1137);
        if (!functions->currentItem()) return;
        const QString function = functions->currentItem()->text();
        auto* sections = wizardControl<QComboBox>(step2, 1138);
        const QString section = sections->currentText();
        // In these two cases the text already contains its section, and adding the combo's would
        // double it.
        if (sections->currentIndex() == 0 || function.contains(QStringLiteral("TriggerUserEvent")))
            showInfo(function);
        else if (section.toUpper().contains(QStringLiteral("PLAYER(")))
            showInfo(QStringLiteral("%1s.%2").arg(section.left(section.size() - 3), function));
        else
            showInfo(QStringLiteral("%1.%2").arg(section, function));
    } else if (id == 1141) {
        auto* assigned = wizardControl<QListWidget>(step2, 1141);
        const int32_t row = assigned->currentRow();
        // Only the first of an assignment's four lines carries its number, so only there can the
        // move and remove buttons work.
        const bool block = row >= 0 && assigned->item(row)->text().contains(QStringLiteral("-- Assigned"));
        for (int32_t button : {1140, 1142, 1143}) wizardControl<QWidget>(step2, button)->setEnabled(block);
        // The fourth line holds section and function: for a block starting at row 4 that is row 7.
        if (block && row + 3 < assigned->count()) showInfo(assigned->item(row + 3)->text());
    }
}

// ---- Step 3 commands ------------------------------------------------------------------------

void ZvMappingWizard::step3Command(int32_t id)
{
    QWidget* step3 = page(2);
    auto* available = wizardControl<QListWidget>(step3, 1149);
    auto* assigned = wizardControl<QListWidget>(step3, 1151);
    auto* code = wizardControl<QPlainTextEdit>(step3, 1153);
    auto* utils = wizardControl<QPlainTextEdit>(step3, 1156);
    auto* big = wizardControl<QAbstractButton>(step3, 1160);
    auto* showUtils = wizardControl<QAbstractButton>(step3, 1158);
    // The selected event's name, which is also the key of its handler; empty without a selection.
    const QString name = assigned->currentItem() ? assigned->currentItem()->text() : QString();
    switch (id) {
    case 1154: {
        const int32_t row = available->currentRow();
        // The row stands for the same position in availableEvents, as refillStep3() filled them
        // together.
        if (row < 0 || row >= int32_t(state_.availableEvents.size())) return;
        const ZvObjectPtr<ZvString> line = state_.availableEvents[size_t(row)];
        // Compared by the whole definition line, so an event can be assigned once only.
        for (const auto& event : state_.assignedEvents)
            if (qText(event.get()) == qText(line.get())) {
                showBox(windows_.tabControl, QStringLiteral("Information!"), QStringLiteral("Event already saved."),
                        ZvMessageBoxKind::information);
                return;
            }
        state_.assignedEvents.push_back(line);
        if (!state_.generator->writeEventSections(state_.assignedEvents, state_.eventHandlers)) return mapWriteFailed();
        refillPageLists(2);
        return;
    }
    case 1152: {
        // Nothing is removed without a selection.
        const int32_t row = assigned->currentRow();
        if (row < 0 || row >= int32_t(state_.assignedEvents.size())) return;
        // Called while the event is still listed, because the listeners are removed according to
        // state_. After the erase, the one being removed would be missed.
        runRemoveEventsTest(driver_, state_);
        state_.assignedEvents.erase(state_.assignedEvents.begin() + row);
        auto handler = std::find_if(state_.eventHandlers.begin(), state_.eventHandlers.end(),
                                    [&](const ZvLuaFunctionText& h) { return qText(h.key.get()) == name; });
        // An event need not have a handler yet, so not finding one is no error.
        if (handler != state_.eventHandlers.end()) state_.eventHandlers.erase(handler);
        if (!state_.generator->writeEventSections(state_.assignedEvents, state_.eventHandlers)) return mapWriteFailed();
        // Registers the events that remain, once the file has been written.
        runEventsTest(driver_, state_);
        refillPageLists(2);
        return;
    }
    case 1147: {
        if (name.isEmpty()) return;
        auto handler = std::find_if(state_.eventHandlers.begin(), state_.eventHandlers.end(),
                                    [&](const ZvLuaFunctionText& h) { return qText(h.key.get()) == name; });
        // Checked before the listeners go: a save that stores nothing leaves the instances alone.
        if (handler == state_.eventHandlers.end()) return;
        runRemoveEventsTest(driver_, state_);
        QString body = code->toPlainText();
        // Line ends are first reduced to a plain newline and then all made two characters;
        // replacing directly would double the carriage return of lines that had one.
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
        if (body.isEmpty()) {
            body = QStringLiteral("\r\n");
        } else {
            // "a", newline, "b" ends up as two lines with two tabs in front of each. Replacing
            // every line end with itself plus two tabs also leaves two tabs after the last one,
            // and chop(2) takes those off. step3Selection() undoes this layout.
            if (!body.endsWith(QStringLiteral("\r\n"))) body += QStringLiteral("\r\n");
            body = QStringLiteral("\t\t") + body;
            body.replace(QStringLiteral("\r\n"), QStringLiteral("\r\n\t\t"));
            body.chop(2);
        }
        handler->body = ZvMutableString::stringWithString(zText(body).get());
        if (!state_.generator->writeEventSections(state_.assignedEvents, state_.eventHandlers)) return mapWriteFailed();
        // The listeners were removed before the body changed; this loads them again with the new
        // text.
        runEventsTest(driver_, state_);
        showBox(step3, QStringLiteral("Information"), QStringLiteral("Command saved"), ZvMessageBoxKind::information);
        return;
    }
    case 1158:
    case 1160: {
        const bool utilsShown = showUtils->isChecked();
        const bool isBig = big->isChecked();
        if (id == 1160) {
            // Both edits grow upwards over the rows of the hidden lists, or shrink back.
            if (auto* grid = qobject_cast<QGridLayout*>(step3->layout())) {
                // Both edits share the same cells: top row 1 over 6 rows when big, row 6 alone
                // when small. Only one of them is visible at a time, as set below.
                const int32_t top = isBig ? kBigEditTopRow : kSmallEditTopRow;
                const int32_t rows = kSmallEditTopRow - top + 1;
                grid->addWidget(code, top, 0, rows, 3);
                grid->addWidget(utils, top, 0, rows, 3);
            }
        }
        code->setVisible(!utilsShown);
        utils->setVisible(utilsShown);
        for (int32_t other : {1134, 1161, 1162, 1159, 1154, 1152, 1150, 1149, 1151})
            wizardControl<QWidget>(step3, other)->setVisible(!isBig);
        // The name of the selected event belongs to the code edit, so it goes when either the
        // lists or that edit are hidden.
        wizardControl<QWidget>(step3, 1155)->setVisible(!isBig && !utilsShown);
        wizardControl<QLabel>(step3, 1159)->setText(
            utilsShown ? QStringLiteral("Use copy and paste to transfer source code to the event source window.")
                       : QStringLiteral("Command to controller for assigned event:"));
        return;
    }
    default:
        return;
    }
}

void ZvMappingWizard::step3Selection(int32_t id)
{
    QWidget* step3 = page(2);
    if (id == 1150) {
        refillPageLists(2);
        return;
    }
    if (id != 1151) return;
    auto* assigned = wizardControl<QListWidget>(step3, 1151);
    if (!assigned->currentItem()) return;
    const QString name = assigned->currentItem()->text();
    // An event without a handler may have no text to show; qText() turns a null into an empty
    // edit.
    const ZvObjectPtr<ZvString> body = ZvLuaCodeGenerator::valueForKey(zText(name).get(), state_.eventHandlers);
    // Each line loses the two tabs a save puts in front of it; tabs typed inside stay.
    QStringList lines = qText(body.get()).split(QStringLiteral("\r\n"));
    // A saved body ends with a line break, so the split leaves an empty part at the end. It is
    // dropped, or the edit would gain a line each time.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    // At most two tabs are taken: a line saved with three comes back with the one the user typed.
    for (QString& line : lines)
        for (int32_t tab = 0; tab < 2 && line.startsWith(u'\t'); ++tab) line.remove(0, 1);
    const QString text = lines.join(u'\n');
    wizardControl<QPlainTextEdit>(step3, 1153)->setPlainText(text);
    wizardControl<QLabel>(step3, 1155)->setText(name);
}

} // namespace Zelvora::UserInput
