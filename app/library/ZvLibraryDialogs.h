// The small modal dialogs of the library: the choice of the library folder, the entry of a
// list name, the question whether a dropped list goes into a group or after it, and the About
// box. Each is made by its caller, given its inputs, run with doModal and read afterwards.
// GUI thread.
#pragma once

#include "gui/ZvDialog.h"


// Asks where the library lives. doModal gives chooseFolderId once a readable folder was
// chosen (then chosenFolder holds it), useDefaultFolderId, or ZvDialogIdCancel for "Quit" (or
// "Cancel" when the main frame exists).
class ZvDialogChooseLibrary : public Zelvora::Gui::ZvDialog
{
public:
    static constexpr int32_t resourceId = 225;
    static constexpr int32_t iconId = 128;
    static constexpr int32_t chooseFolderId = 1307;
    static constexpr int32_t useDefaultFolderId = 1308;
    static constexpr int32_t quitId = Zelvora::Gui::ZvDialogIdCancel;

    ZvDialogChooseLibrary();
    Zelvora::ZvObjectPtr<Zelvora::ZvString> chosenFolder() const { return chosenFolder_; }

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;

private:
    Zelvora::ZvObjectPtr<Zelvora::ZvString> chosenFolder_;
};

// A list name. doModal gives ZvDialogIdOk or ZvDialogIdCancel; name() holds the edit's text
// (the given name when it was never changed).
class ZvSetNameDlg : public Zelvora::Gui::ZvDialog
{
public:
    static constexpr int32_t resourceId = 204;
    static constexpr int32_t editId = 1216;

    ZvSetNameDlg();
    void setName(const Zelvora::ZvString* name);
    Zelvora::ZvObjectPtr<Zelvora::ZvString> name() const { return name_; }
    // Replaces the window caption when set.
    void setCaption(const Zelvora::ZvString* caption);

protected:
    bool onInitDialog() override;
    void onEditChange(int32_t id) override;

private:
    Zelvora::ZvObjectPtr<Zelvora::ZvString> name_;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> caption_;
};

// Whether a list dropped on a group goes into it (addToGroupId) or after it
// (insertAfterGroupId); ZvDialogIdCancel for neither.
class ZvAskGroupInsertDlg : public Zelvora::Gui::ZvDialog
{
public:
    static constexpr int32_t resourceId = 226;
    static constexpr int32_t questionId = 1313;
    static constexpr int32_t addToGroupId = 1312;
    static constexpr int32_t insertAfterGroupId = Zelvora::Gui::ZvDialogIdAbort;

    ZvAskGroupInsertDlg();
    // Replaces the question text when set.
    void setQuestion(const Zelvora::ZvString* question);

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;

private:
    Zelvora::ZvObjectPtr<Zelvora::ZvString> question_;
};

// The About box.
class ZvAboutDlg : public Zelvora::Gui::ZvDialog
{
public:
    static constexpr int32_t resourceId = 100;
    static constexpr int32_t iconId = 128;
    static constexpr int32_t nameId = 1000;
    static constexpr int32_t versionId = 1001;
    static constexpr int32_t acknowledgementsId = 1002;

    ZvAboutDlg();

protected:
    bool onInitDialog() override;
};

