// The user-mapping plug-in's own windows: the settings window ("  User defined inputs", its
// check box 1089 and button 1092), the progress window of a start that installs the system
// scripts, and the "Enter name" dialog. Each window is a Qt dialog over a small model that holds
// its state, so the state is testable without a display. GUI thread only.
#pragma once

#include "plugins/framework/ZvMappingRecords.h"

#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace Zelvora::UserInput {

inline constexpr int32_t kEnabledCheckBoxId = 1089;
inline constexpr int32_t kEditMapsButtonId = 1092;
inline constexpr int32_t kProgressBarId = 1016;
inline constexpr int32_t kNameEditId = 1216;
// The longest name the "Enter name" dialog hands on.
inline constexpr int32_t kMaxEnteredName = 259;

// What the settings window shows.
struct ZvSettingsWindowModel
{
    bool enabledChecked = false;
    bool editMapsEnabled = false; // disabled as the dialog is made
    bool preferencesRead = false;

    // From "enabled" of the plug-in's preferences: absent means on. A domain that does not open
    // leaves the controls as made and reports "Failed to read setting!".
    static ZvSettingsWindowModel fromPreferences();
};

// What the settings window hands on: a click of 1089 or 1092 by id, and its close box before
// the window goes (it is destroyed whatever `closing` does).
struct ZvSettingsWindowHandlers
{
    std::function<void(int32_t id)> clicked;
    std::function<void()> closing;
};

// The program's main window (the top-level window titled "Torvex" that is no dialog), which owns
// the plug-in's windows; null when the program shows none.
QWidget* programMainWindow();

// The settings window; null when Qt has no application object or the window cannot be made.
QDialog* openSettingsWindow(const ZvSettingsWindowModel& model, ZvSettingsWindowHandlers handlers);

// The progress window of a start: a bar from 0 to 100.
QDialog* openProgressWindow();
void setProgress(QDialog* window, int32_t position);
void closeWindow(QDialog*& window);

// The name the dialog hands to its owner: the first 259 characters of the edit's text.
std::u16string enteredName(const std::u16string& text);
// The modal "Enter name" dialog: `names.first` is its caption, `names.second` the initial
// text, all of it selected. OK hands the name to `accept` and answers 1; Cancel answers 0.
int32_t runEnterNameDialog(const ZvStringPair& names, const std::function<void(const std::u16string&)>& accept);

} // namespace Zelvora::UserInput
