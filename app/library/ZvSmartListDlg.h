// ZvSmartListDlg: the modal dialog in which the user composes a smart list's condition over the
// tracks table from rules (field, condition, value), picks the sort order, edits the condition
// by hand and tries it on the library. The caller fills the inputs, runs it, and after OK reads
// the condition, sort field and direction (or lets editSmartList send them to the library).
// Typed values stay values: texts become SQL literals, numbers go in as numbers, anything else
// in a numeric rule becomes a literal too; "Test query" runs the condition as one read-only
// statement on a read-only connection of its own. GUI thread.
//
//     ZvSmartListDlg::editSmartList(library, name, where, sortField, descending, mainWindow);
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "gui/ZvDialog.h"

#include <cstdint>
#include <vector>

namespace Zelvora {
class ZvArray;
class ZvMutableArray;
class ZvString;
namespace Database {
class ZvDatabase;
}
} // namespace Zelvora

class ZvControllerLibrary;

class ZvSmartListDlg : public Zelvora::Gui::ZvDialog
{
public:
    static constexpr int32_t resourceId = 203;
    static constexpr int32_t fieldId = 1207;
    static constexpr int32_t conditionId = 1208;
    static constexpr int32_t firstValueId = 1209;
    static constexpr int32_t secondValueId = 1210;
    static constexpr int32_t toLabelId = 1215;
    static constexpr int32_t addOrId = 1214;
    static constexpr int32_t addAndId = 1204;
    static constexpr int32_t sortOrderId = 1211;
    static constexpr int32_t sortFieldId = 1216;
    static constexpr int32_t queryId = 1206;
    static constexpr int32_t clearQueryId = 1217;
    static constexpr int32_t testQueryId = 1212;
    static constexpr int32_t testListId = 1213;
    // Rows a test shows at most, and the room for SQLite's message.
    static constexpr int32_t testRowLimit = 100;
    static constexpr int32_t errorTextSize = 250;
    // OK needs a condition longer than this.
    static constexpr uint32_t shortestQuery = 4;
    // Field types of the inputs and of the field box.
    static constexpr int32_t typeInteger = 1;
    static constexpr int32_t typeReal = 2;
    static constexpr int32_t typeText = 3;

    // Runs the editor over the library's file for the named list (a new list has an empty
    // condition); on OK sends "PlayListName", "SqlWhere", "SortField" and "SortDesc" to the
    // library (its property 67010). True when the list was sent. The fields offered are the
    // columns of the tracks table.
    static bool editSmartList(ZvControllerLibrary* library, const Zelvora::ZvString* listName,
                              const Zelvora::ZvString* whereClause, const Zelvora::ZvString* sortField,
                              bool sortDescending, QWidget* owner);
    // The tracks table's column names in order, and their field types (1, 2 or 3; dates are 2).
    static Zelvora::ZvObjectPtr<Zelvora::ZvArray> tracksFieldNames();
    static Zelvora::ZvObjectPtr<Zelvora::ZvArray> tracksFieldTypes();

    ZvSmartListDlg();
    ~ZvSmartListDlg() override;

    // ---- Inputs (before doModal)
    void setFields(const Zelvora::ZvArray* names, const Zelvora::ZvArray* types);
    void setLibraryPath(const Zelvora::ZvString* path);
    void setListName(const Zelvora::ZvString* name);
    void setWhereClause(const Zelvora::ZvString* clause);
    void setSortField(const Zelvora::ZvString* field);
    void setSortDescending(bool descending) noexcept { sortDescending_ = descending; }

    // ---- Outputs (after OK)
    Zelvora::ZvObjectPtr<Zelvora::ZvString> whereClause() const { return whereClause_; }
    Zelvora::ZvObjectPtr<Zelvora::ZvString> sortField() const { return sortField_; }
    bool sortDescending() const noexcept { return sortDescending_; }

    // ---- The handlers, for the buttons and for tests
    // Adds the rule of the field box, condition box and value edits with " and" or " or".
    void addRule(bool orConnector);
    void testQuery();

protected:
    bool onInitDialog() override;
    void onCommand(int32_t id) override;
    void onEditChange(int32_t id) override;
    void onSelectionChange(int32_t id) override;

private:
    void fillConditions();
    void enableSecondValue(bool enabled);
    // The condition of the current rule, or null without a field.
    Zelvora::ZvObjectPtr<Zelvora::ZvString> ruleCondition();

    Zelvora::ZvObjectPtr<Zelvora::ZvArray> fieldNames_;
    Zelvora::ZvObjectPtr<Zelvora::ZvArray> fieldTypes_;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> libraryPath_;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> listName_;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> whereClause_;
    Zelvora::ZvObjectPtr<Zelvora::ZvString> sortField_;
    bool sortDescending_ = false;
    // The field box's entries and their types, index for index.
    std::vector<Zelvora::ZvObjectPtr<Zelvora::ZvString>> shownFieldNames_;
    Zelvora::ZvObjectPtr<Zelvora::ZvMutableArray> shownFieldTypes_;
    Zelvora::ZvObjectPtr<Zelvora::Database::ZvDatabase> testConnection_;
    bool textMode_ = false;
};
