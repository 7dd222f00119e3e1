// ZvSelectPlaylistDlg: the small modal "Select playlist" dialog in which the user picks the
// static list selected tracks go to. The caller sets the names, runs it and reads the chosen
// name after OK. The names show sorted, case ignored; the first is chosen at the start.
// Without names there is nothing to choose: OK stays disabled and the name stays empty.
// Main thread.
//
//     ZvSelectPlaylistDlg dialog;
//     dialog.setPlaylistNames(names);
//     if (dialog.doModal(owner) == ZvDialogIdOk) use(dialog.chosenName());
#pragma once

#include "foundation/ZvArray.h"
#include "gui/ZvDialog.h"

class ZvSelectPlaylistDlg : public Zelvora::Gui::ZvDialog
{
public:
    static constexpr int32_t resourceId = 205;
    static constexpr int32_t comboId = 1217;

    ZvSelectPlaylistDlg();

    // Strings; other entries are left out.
    void setPlaylistNames(const Zelvora::ZvArray* names);
    // Empty until a name was chosen.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> chosenName() const { return chosenName_; }

protected:
    bool onInitDialog() override;
    void onSelectionChange(int32_t id) override;

private:
    Zelvora::ZvObjectPtr<Zelvora::ZvString> chosenName_;
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> playlistNames_;
};
