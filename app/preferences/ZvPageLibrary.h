// ZvPageLibrary: the "Library" tab: the fields the free-text search covers (sent to the library
// only with a confirmed index rebuild), how file names split into artist and title, the list's
// font size, the played-track fade time and the "All tracks" selection on search.
#pragma once

#include "app/preferences/ZvPreferencePage.h"
#include "foundation/ZvArray.h"

class ZvPageLibrary : public ZvPreferencePage
{
public:
    static constexpr int32_t kSearchFields = 1285;
    static constexpr int32_t kAutoSelectAllTracks = 1275;
    static constexpr int32_t kAdd = 1287;
    static constexpr int32_t kDelete = 1286;
    static constexpr int32_t kRebuild = 1288;
    static constexpr int32_t kFileNameType = 1289;
    static constexpr int32_t kFieldToAdd = 1284;
    // Each up-down with its buddy, as one spin control.
    static constexpr int32_t kFontSize = 1292;
    static constexpr int32_t kFadeTime = 1294;

    explicit ZvPageLibrary(ZvAppPreferences* sheet);
    // The field list the next rebuild sends; empty until the user adds or deletes a field.
    const Zelvora::ZvMutableArray* workingFields() const noexcept { return fields_.get(); }

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onSelectionChange(int32_t id) override;
    void onScroll(int32_t id) override;

private:
    void fillControls();
    void showSizes();
    void refillWorkingFields();

    Zelvora::ZvObjectPtr<Zelvora::ZvMutableArray> fields_;
};
