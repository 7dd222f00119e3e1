/*
 * Asks the library's small questions: where the library lies, what a name shall be, where to
 * insert beside a group, plus an about box. Each dialog is built from a constant template. Texts
 * given beforehand wait in members until onInitDialog, because no control exists earlier. The id
 * passed to endDialog is the answer, and a chosen folder or typed name is left in a member for the
 * owner.
 */
#include "app/library/ZvLibraryDialogs.h"

#include "foundation/ZvFileManager.h"
#include "gui/ZvFolderBrowser.h"
#include "gui/ZvWindowState.h"

#include <iterator>

using namespace Zelvora;

namespace {

using Gui::ZvDialogItem;
using Gui::ZvDialogItemKind;
using Gui::ZvDialogTemplate;

// The const is cast away because ZvObjectPtr holds a plain pointer; the dialogs do not alter the
// string.
ZvObjectPtr<ZvString> retained(const ZvString* string)
{
    return ZvObjectPtr<ZvString>(const_cast<ZvString*>(string));
}

// Both texts can share the id -1 because the code never addresses them.
constexpr ZvDialogItem chooseLibraryItems[] = {
    {ZvDialogItemKind::Icon, ZvDialogChooseLibrary::iconId, nullptr, 10, 10, 21, 20},
    {ZvDialogItemKind::Static, -1, u"Choose Torvex Library location", 40, 10, 200, 10},
    {ZvDialogItemKind::Static, -1,
     u"Torvex needs a library location to continue. You may choose a folder or use the default library location.",
     40, 24, 200, 26},
    {ZvDialogItemKind::DefaultButton, ZvDialogChooseLibrary::chooseFolderId, u"Choose Folder...", 40, 58, 66, 14},
    {ZvDialogItemKind::Button, ZvDialogChooseLibrary::useDefaultFolderId, u"Use Default Folder", 110, 58, 70, 14},
    {ZvDialogItemKind::Button, ZvDialogChooseLibrary::quitId, u"Quit", 186, 58, 50, 14},
};
// The template refers to the item array, which therefore has to live as long as the template. The
// count is taken from the array, so a new item needs no second edit.
constexpr ZvDialogTemplate chooseLibraryTemplate{ZvDialogChooseLibrary::resourceId, u"Torvex", 246, 80,
                                                 chooseLibraryItems, int32_t(std::size(chooseLibraryItems))};

constexpr ZvDialogItem setNameItems[] = {
    {ZvDialogItemKind::Edit, ZvSetNameDlg::editId, nullptr, 7, 7, 170, 14},
    {ZvDialogItemKind::DefaultButton, Gui::ZvDialogIdOk, u"OK", 70, 28, 50, 14},
    {ZvDialogItemKind::Button, Gui::ZvDialogIdCancel, u"Cancel", 127, 28, 50, 14},
};
constexpr ZvDialogTemplate setNameTemplate{ZvSetNameDlg::resourceId, u"Playlist name", 186, 49, setNameItems,
                                           int32_t(std::size(setNameItems))};

// None of the three is a default button, so the template favours neither kind of insertion.
constexpr ZvDialogItem askGroupItems[] = {
    {ZvDialogItemKind::CentredStatic, ZvAskGroupInsertDlg::questionId, u"Add to group or insert after group ?", 7,
     10, 216, 20},
    {ZvDialogItemKind::Button, ZvAskGroupInsertDlg::insertAfterGroupId, u"Insert after group", 7, 36, 70, 14},
    {ZvDialogItemKind::Button, ZvAskGroupInsertDlg::addToGroupId, u"Add to group", 83, 36, 64, 14},
    {ZvDialogItemKind::Button, Gui::ZvDialogIdCancel, u"Cancel", 153, 36, 70, 14},
};
constexpr ZvDialogTemplate askGroupTemplate{ZvAskGroupInsertDlg::resourceId, u"Confirmation", 230, 57,
                                            askGroupItems, int32_t(std::size(askGroupItems))};

constexpr ZvDialogItem aboutItems[] = {
    {ZvDialogItemKind::Icon, ZvAboutDlg::iconId, nullptr, 11, 17, 21, 20},
    {ZvDialogItemKind::Static, ZvAboutDlg::nameId, u"Torvex", 40, 10, 150, 8},
    {ZvDialogItemKind::Static, ZvAboutDlg::versionId, u"Version 0.1.0", 40, 22, 150, 8},
    {ZvDialogItemKind::Static, ZvAboutDlg::acknowledgementsId,
     u"Built with SQLite, FFmpeg, libsndfile, FFTW, id3lib, Expat, Lua and Qt.", 40, 34, 150, 24},
    {ZvDialogItemKind::DefaultButton, Gui::ZvDialogIdOk, u"OK", 140, 64, 50, 14},
};
constexpr ZvDialogTemplate aboutTemplate{ZvAboutDlg::resourceId, u"About Torvex", 200, 85, aboutItems,
                                         int32_t(std::size(aboutItems))};

} // namespace

// ---- Choose library

ZvDialogChooseLibrary::ZvDialogChooseLibrary() : ZvDialog(chooseLibraryTemplate) {}

bool ZvDialogChooseLibrary::onInitDialog()
{
    // Asked again while the program runs, the choice can be cancelled; at start-up it quits.
    if (Gui::ZvMainFrameWindow())
        setItemText(quitId, u"Cancel");
    return true;
}

// Choosing a folder closes the dialog only after a usable pick; a cancelled or unusable one leaves
// it open for another try.
void ZvDialogChooseLibrary::onCommand(int32_t id)
{
    switch (id) {
    case chooseFolderId: {
        auto folder =
            Gui::ZvBrowseForFolder(ZvString::stringWithWideChars(u"Choose Library Folder").get(), window());
        // A path can exist and still be a plain file, so this flag is tested too. The order
        // matters: null and empty are ruled out first, and the flag is read after the call that
        // fills it.
        bool isFolder = false;
        if (folder && folder->length() > 0 &&
            ZvFileManager::defaultManager()->fileExistsAtPath(folder.get(), &isFolder) && isFolder) {
            // Stored before the dialog ends, so the folder is in place when the owner sees the
            // answer.
            chosenFolder_ = folder;
            endDialog(chooseFolderId);
        }
        break;
    }
    // Leaves chosenFolder_ as it was, so the owner must go by the returned id and not by the
    // folder.
    case useDefaultFolderId:
        endDialog(useDefaultFolderId);
        break;
    case quitId:
        // The id is the same whether the button reads "Quit" or "Cancel"; what it means is for the
        // owner to decide.
        endDialog(quitId);
        break;
    default:
        break;
    }
}

// ---- Set name

ZvSetNameDlg::ZvSetNameDlg() : ZvDialog(setNameTemplate), name_(ZvString::stringWithWideChars(u"")) {}

// Null becomes an empty string, so that name_ can be handed to the edit without a test.
void ZvSetNameDlg::setName(const ZvString* name)
{
    name_ = name ? retained(name) : ZvString::stringWithWideChars(u"");
}

// With a null caption the window keeps the template's title, "Playlist name".
void ZvSetNameDlg::setCaption(const ZvString* caption) { caption_ = retained(caption); }

bool ZvSetNameDlg::onInitDialog()
{
    if (caption_)
        setWindowText(caption_.get());
    // Keep the given name: filling the edit reports a change that copies it back unchanged.
    auto given = name_;
    // The local pointer holds its own reference, so the string stays alive even if onEditChange
    // replaces name_ during this call.
    setItemText(editId, given.get());
    name_ = given;
    centerWindow();
    return true;
}

// Copies the text at every change, so the name need not be fetched from a control when the dialog
// closes. It also changes before a cancel, so the owner must look at the dialog's answer before
// using it.
void ZvSetNameDlg::onEditChange(int32_t id)
{
    if (id == editId)
        if (auto text = itemText(editId))
            name_ = text;
}

// ---- Ask group

ZvAskGroupInsertDlg::ZvAskGroupInsertDlg() : ZvDialog(askGroupTemplate) {}

// A null question leaves the template's wording in place.
void ZvAskGroupInsertDlg::setQuestion(const ZvString* question) { question_ = retained(question); }

bool ZvAskGroupInsertDlg::onInitDialog()
{
    if (question_)
        setItemText(questionId, question_.get());
    centerWindow();
    return true;
}

void ZvAskGroupInsertDlg::onCommand(int32_t id)
{
    // The pressed button's id is itself the answer: add to the group, insert after it, or cancel.
    // Other ids leave the dialog open.
    if (id == addToGroupId || id == insertAfterGroupId || id == Gui::ZvDialogIdCancel)
        endDialog(id);
}

// ---- About

ZvAboutDlg::ZvAboutDlg() : ZvDialog(aboutTemplate) {}

bool ZvAboutDlg::onInitDialog()
{
    centerWindow();
    return true;
}

