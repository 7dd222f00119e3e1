/*
 * Lets the user compose the where clause of a smart list, try it and send it to the library.
 * editSmartList hands the inputs to a dialog and runs it; onInitDialog turns the field arrays into
 * two boxes and two parallel lists, which the handlers index by box position. Choosing a field
 * sets textMode_, which decides both the condition list and the SQL that ruleCondition writes;
 * addRule puts that SQL in front of the query text. The query edit is the working copy:
 * onEditChange carries it into whereClause_, which the caller reads after OK.
 */
#include "app/library/ZvSmartListDlg.h"

#include "app/library/ZvControllerLibrary.h"
#include "contract/ZvLibraryIds.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "gui/ZvDialogControls.h"
#include "library/ZvDatabase.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvMemoryTable.h"

#include <array>
#include <cstdio>
#include <vector>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

using Dlg = ZvSmartListDlg;

constexpr ZvDialogItem items[] = {
    {ZvDialogItemKind::Static, -1, u"Rule", 7, 4, 60, 8},
    {ZvDialogItemKind::Static, -1, u"Field", 7, 16, 90, 8},
    {ZvDialogItemKind::ComboBox, Dlg::fieldId, u"", 7, 26, 90, 14},
    {ZvDialogItemKind::Static, -1, u"Condition", 102, 16, 90, 8},
    {ZvDialogItemKind::ComboBox, Dlg::conditionId, u"", 102, 26, 90, 14},
    {ZvDialogItemKind::Edit, Dlg::firstValueId, u"", 197, 26, 66, 14},
    {ZvDialogItemKind::Static, Dlg::toLabelId, u"to", 267, 29, 10, 8},
    {ZvDialogItemKind::Edit, Dlg::secondValueId, u"", 279, 26, 66, 14},
    {ZvDialogItemKind::Button, Dlg::addOrId, u"Add as OR", 197, 46, 70, 14},
    {ZvDialogItemKind::Button, Dlg::addAndId, u"Add as AND", 275, 46, 70, 14},
    {ZvDialogItemKind::Static, -1, u"Sort order", 7, 68, 90, 8},
    {ZvDialogItemKind::ComboBox, Dlg::sortOrderId, u"", 7, 78, 90, 14},
    {ZvDialogItemKind::Static, -1, u"Sort field", 102, 68, 90, 8},
    {ZvDialogItemKind::ComboBox, Dlg::sortFieldId, u"", 102, 78, 90, 14},
    {ZvDialogItemKind::Static, -1, u"Query", 7, 98, 90, 8},
    {ZvDialogItemKind::Edit, Dlg::queryId, u"", 7, 108, 338, 52},
    {ZvDialogItemKind::Button, Dlg::clearQueryId, u"Clear query", 7, 164, 70, 14},
    {ZvDialogItemKind::Button, Dlg::testQueryId, u"Test query", 82, 164, 70, 14},
    {ZvDialogItemKind::Static, -1, u"Test results (limited to the first 100 hits)", 7, 184, 200, 8},
    {ZvDialogItemKind::ListBox, Dlg::testListId, u"", 7, 194, 338, 82},
    {ZvDialogItemKind::DefaultButton, ZvDialogIdOk, u"OK", 227, 282, 56, 14},
    {ZvDialogItemKind::Button, ZvDialogIdCancel, u"Cancel", 289, 282, 56, 14},
};
constexpr ZvDialogTemplate editorTemplate{Dlg::resourceId, u"Smart playlist", 352, 302, items,
                                          int32_t(sizeof items / sizeof items[0])};

// Position is meaning: ruleCondition switches on the selected index, so entry 2, "starts with",
// must stay case 2 there. Reordering these texts without moving the cases builds the wrong SQL.
constexpr std::array<const char16_t*, 8> textConditions{
    u"contains", u"does not contain", u"starts with", u"does not start with",
    u"ends with", u"does not end with", u"is", u"is not"};
// Also indexed by ruleCondition. The two range conditions must stay at 0 and 1, because
// onSelectionChange enables the second value for indexes below 2.
constexpr std::array<const char16_t*, 6> numericConditions{
    u"is in the range", u"is not in the range", u"is greater", u"is less", u"is", u"is not"};

ZvObjectPtr<ZvString> text(const char16_t* value) { return ZvString::stringWithWideChars(value); }

ZvObjectPtr<ZvString> orEmpty(ZvObjectPtr<ZvString> value) { return value ? value : ZvString::string(); }

// The schema type of a tracks column (case counts), or -1 for a name that is none.
int32_t columnType(const ZvString* name)
{
    // The descriptor table carries no count: a row with a null name ends it, here and in the loops
    // that list names and types.
    for (const Database::ZvColumnDescriptor* column = Database::tracksTableColumns; column->name; ++column)
        if (ZvString::stringWithUTF8String(column->name)->isEqualToString(name))
            return column->type;
    return -1;
}

// A plain decimal number ("12", "-3.5"), the only thing a numeric rule takes as typed.
bool isNumber(const ZvString* value)
{
    // An optional sign, then digits with at most one point: "+7", ".5" and "5." pass, while "1e3",
    // "1,5" and " 12" fail at the first other character.
    const uint32_t length = value->length();
    uint32_t at = 0;
    if (at < length && (value->characterAtIndex(at) == u'-' || value->characterAtIndex(at) == u'+'))
        ++at;
    bool digits = false;
    bool point = false;
    for (; at < length; ++at) {
        const char16_t c = value->characterAtIndex(at);
        if (c >= u'0' && c <= u'9')
            digits = true;
        else if (c == u'.' && !point)
            point = true;
        else
            return false;
    }
    // At least one digit is required, which turns away an empty value, a lone sign and a lone
    // point.
    return digits;
}

ZvObjectPtr<ZvString> literal(const ZvString* value) { return ZvObjectPtr<ZvString>(value->quotedSQLString().get()); }

// A number goes into the SQL as typed; the cast only drops const for the pointer type. Everything
// else is quoted, so 120 gives BPM>120 but abc gives BPM>'abc', a comparison with a text rather
// than with a column name.
ZvObjectPtr<ZvString> numericValue(const ZvString* value)
{
    return isNumber(value) ? ZvObjectPtr<ZvString>(const_cast<ZvString*>(value)) : literal(value);
}

} // namespace

// The sort field starts as "Key" so that editSmartList can send it without a null test;
// setSortField falls back to the same name.
ZvSmartListDlg::ZvSmartListDlg() : ZvDialog(editorTemplate), sortField_(text(u"Key")) {}

ZvSmartListDlg::~ZvSmartListDlg() = default;

ZvObjectPtr<ZvArray> ZvSmartListDlg::tracksFieldNames()
{
    auto names = ZvMutableArray::array();
    for (const Database::ZvColumnDescriptor* column = Database::tracksTableColumns; column->name; ++column)
        names->addObject(ZvString::stringWithUTF8String(column->name).get());
    return ZvObjectPtr<ZvArray>(names.get());
}

ZvObjectPtr<ZvArray> ZvSmartListDlg::tracksFieldTypes()
{
    auto types = ZvMutableArray::array();
    for (const Database::ZvColumnDescriptor* column = Database::tracksTableColumns; column->name; ++column) {
        // Dates count as real, and whatever is neither text, real nor date counts as integer, key
        // and blob included. A blob still does not reach the dialog's boxes, since onInitDialog
        // looks the column up by name and skips it.
        const int32_t type = column->type == Database::ZvColumnTypeText ? typeText
                             : column->type == Database::ZvColumnTypeReal || column->type == Database::ZvColumnTypeDate
                                 ? typeReal
                                 : typeInteger;
        types->addObject(ZvNumber::numberWithInt(type).get());
    }
    return ZvObjectPtr<ZvArray>(types.get());
}

// False has three causes: no library or no path, a dialog closed other than by OK, or setProperty
// answering false. Nothing is sent before OK.
bool ZvSmartListDlg::editSmartList(ZvControllerLibrary* library, const ZvString* listName, const ZvString* whereClause,
                                   const ZvString* sortField, bool sortDescending, QWidget* owner)
{
    if (!library || !library->libraryPath())
        return false;
    ZvSmartListDlg dialog;
    dialog.setFields(tracksFieldNames().get(), tracksFieldTypes().get());
    dialog.setLibraryPath(library->libraryPath());
    dialog.setListName(listName);
    dialog.setWhereClause(whereClause);
    dialog.setSortField(sortField);
    dialog.setSortDescending(sortDescending);
    if (dialog.doModal(owner) != ZvDialogIdOk)
        return false;
    auto request = ZvMutableDictionary::dictionaryWithCapacity(4);
    request->setObjectForKey(const_cast<ZvString*>(listName ? listName : ZvString::string().get()), text(u"PlayListName").get());
    request->setObjectForKey(orEmpty(dialog.whereClause()).get(), text(u"SqlWhere").get());
    request->setObjectForKey(dialog.sortField().get(), text(u"SortField").get());
    request->setObjectForKey(ZvNumber::numberWithBool(dialog.sortDescending()).get(), text(u"SortDesc").get());
    return library->setProperty(LibraryProperty_AddSmartList, 0, 0, request.get());
}

// Both arrays are kept as given and read side by side by index in onInitDialog, so they must stay
// unchanged until then.
void ZvSmartListDlg::setFields(const ZvArray* names, const ZvArray* types)
{
    fieldNames_ = ZvObjectPtr<ZvArray>(const_cast<ZvArray*>(names));
    fieldTypes_ = ZvObjectPtr<ZvArray>(const_cast<ZvArray*>(types));
}

void ZvSmartListDlg::setLibraryPath(const ZvString* path) { libraryPath_ = ZvString::stringWithString(path); }
void ZvSmartListDlg::setListName(const ZvString* name) { listName_ = name ? ZvString::stringWithString(name) : nullptr; }
void ZvSmartListDlg::setWhereClause(const ZvString* clause)
{
    whereClause_ = clause ? ZvString::stringWithString(clause) : nullptr;
}
void ZvSmartListDlg::setSortField(const ZvString* field)
{
    sortField_ = field && field->length() > 0 ? ZvString::stringWithString(field) : text(u"Key");
}

bool ZvSmartListDlg::onInitDialog()
{
    makeEditMultiLine(*this, queryId);
    makeReportList(*this, testListId);
    // Filling the boxes runs their selection handlers: keep the given sort first.
    const auto wantedSort = sortField_;
    const bool descending = sortDescending_;

    shownFieldTypes_ = ZvMutableArray::array();
    const uint32_t count = fieldNames_ ? fieldNames_->count() : 0;
    for (uint32_t index = 0; index < count; ++index) {
        auto* name = dynamic_cast<ZvString*>(fieldNames_->objectAtIndex(index));
        if (!name)
            continue;
        // The schema decides the type of a name it knows, whatever fieldTypes_ says. A key column
        // is offered as an integer; other offered columns keep their schema number, and
        // onSelectionChange tests that number against typeText alone.
        int32_t type = columnType(name);
        if (type == Database::ZvColumnTypeKey) {
            type = typeInteger;
        } else if (type < 0) {
            // A name that is no column counts only with a type of its own.
            auto* given = fieldTypes_ && index < fieldTypes_->count()
                              ? dynamic_cast<ZvNumber*>(fieldTypes_->objectAtIndex(index))
                              : nullptr;
            type = given ? given->intValue() : 0;
            if (type != typeInteger && type != typeReal && type != typeText)
                continue;
        } else if (type == Database::ZvColumnTypeBlob) {
            continue;
        }
        // Both boxes and both lists grow together, so one index names the same field in all four.
        // Skipped names leave no gap: given Key, a blob and Title, Title lands at 1, not 2.
        addString(fieldId, name);
        addString(sortFieldId, name);
        shownFieldNames_.push_back(ZvString::stringWithString(name));
        shownFieldTypes_->addObject(ZvNumber::numberWithInt(type).get());
    }

    // Opened once and kept for later tests. Set-up goes on without a connection; testQuery then
    // shows a message instead of rows.
    if (libraryPath_)
        testConnection_ = Database::ZvDatabase::readOnlyDatabaseWithPath(libraryPath_.get());

    // The first sort field that begins with the given one, case aside; else the first.
    int32_t sortIndex = 0;
    for (size_t index = 0; index < shownFieldNames_.size(); ++index) {
        const ZvString* shown = shownFieldNames_[index].get();
        // The length test comes first so that substringToIndex is not asked for more characters
        // than the name has. With Key, Title, Artist, a given "art" picks Artist and sortIndex
        // becomes 2.
        if (shown->length() >= wantedSort->length() &&
            shown->substringToIndex(wantedSort->length())->caseInsensitiveCompare(wantedSort.get()) == 0) {
            sortIndex = int32_t(index);
            break;
        }
    }
    setCurrentSelection(sortFieldId, sortIndex);
    textMode_ = false;
    fillConditions();
    addString(sortOrderId, text(u"Ascending").get());
    addString(sortOrderId, text(u"Descending").get());
    setCurrentSelection(sortOrderId, descending ? 1 : 0);
    setCurrentSelection(fieldId, 0);
    // Called directly so that textMode_ and the condition list fit the first field even if setting
    // the selection does not run the handler.
    onSelectionChange(fieldId);
    sortDescending_ = descending;
    // Takes the column's own spelling in place of the given text: "art" becomes "Artist". With no
    // fields to choose from, the given name is kept.
    sortField_ = shownFieldNames_.empty() ? wantedSort : shownFieldNames_[size_t(sortIndex)];

    setWindowText(ZvString::stringWithFormat(u"Smart playlist:%S", orEmpty(listName_).get()).get());
    if (whereClause_ && whereClause_->length() > 0)
        setItemText(queryId, whereClause_.get());
    else
        enableItem(ZvDialogIdOk, false);
    centerWindow();
    return true;
}

// Rebuilds the condition box for textMode_, which must be set before the call. The selection
// returns to 0: "contains" for text, the range for numbers. That is why the second value starts
// enabled in numeric mode; in text mode it is hidden as well as disabled.
void ZvSmartListDlg::fillConditions()
{
    resetContent(conditionId);
    if (textMode_) {
        for (const char16_t* condition : textConditions)
            addString(conditionId, text(condition).get());
    } else {
        for (const char16_t* condition : numericConditions)
            addString(conditionId, text(condition).get());
    }
    setCurrentSelection(conditionId, 0);
    showItem(secondValueId, !textMode_);
    showItem(toLabelId, !textMode_);
    enableSecondValue(!textMode_);
}

void ZvSmartListDlg::enableSecondValue(bool enabled)
{
    enableItem(secondValueId, enabled);
    enableItem(toLabelId, enabled);
}

void ZvSmartListDlg::onSelectionChange(int32_t id)
{
    switch (id) {
    case fieldId: {
        const int32_t index = currentSelection(fieldId);
        // With no selection, or an index past the types, type is null and the field counts as
        // numeric.
        auto* type = index >= 0 && shownFieldTypes_ && uint32_t(index) < shownFieldTypes_->count()
                         ? dynamic_cast<ZvNumber*>(shownFieldTypes_->objectAtIndex(uint32_t(index)))
                         : nullptr;
        textMode_ = type && type->intValue() == typeText;
        fillConditions();
        break;
    }
    case conditionId:
        // Indexes 0 and 1 are the two ranges, the only conditions that use the second value. Text
        // mode has none, so its selection is ignored.
        if (!textMode_)
            enableSecondValue(currentSelection(conditionId) < 2);
        break;
    case sortFieldId:
        sortField_ = orEmpty(itemText(sortFieldId));
        break;
    case sortOrderId:
        sortDescending_ = currentSelection(sortOrderId) == 1;
        break;
    default:
        break;
    }
}

void ZvSmartListDlg::onEditChange(int32_t id)
{
    if (id != queryId)
        return;
    whereClause_ = orEmpty(itemText(queryId));
    // The length must exceed 4: "Key=" leaves OK off, "Key=1" turns it on. Only the length counts
    // here; the SQL itself is tried by testQuery.
    enableItem(ZvDialogIdOk, whereClause_->length() > shortestQuery);
}

void ZvSmartListDlg::onCommand(int32_t id)
{
    switch (id) {
    case addOrId:
        addRule(true);
        break;
    case addAndId:
        addRule(false);
        break;
    case clearQueryId:
        setItemText(queryId, ZvString::string().get());
        enableItem(ZvDialogIdOk, false);
        break;
    case testQueryId:
        testQuery();
        break;
    default:
        ZvDialog::onCommand(id);
        break;
    }
}

// Reads the controls and returns one SQL condition, or null when the condition box has no known
// selection. The field name goes in bare as a column name, while typed values pass through literal
// or numericValue.
ZvObjectPtr<ZvString> ZvSmartListDlg::ruleCondition()
{
    auto field = itemText(fieldId);
    if (!field || field->length() == 0)
        return nullptr;
    auto first = orEmpty(itemText(firstValueId));
    auto second = orEmpty(itemText(secondValueId));
    const int32_t condition = currentSelection(conditionId);
    if (textMode_) {
        // The wildcards are added first and the whole pattern is quoted after, so they end up
        // inside the literal. For "contains" and House, "%%%S%%" gives %House%, and the rule reads
        // Title like '%House%'.
        auto pattern = [&](const char16_t* format) { return literal(ZvString::stringWithFormat(format, first.get()).get()); };
        // Even indexes ask, odd ones negate the same test. In SQLite like ignores the case of
        // ASCII letters by default, while = and <> follow the column's collation, so "is" can be
        // stricter than "contains".
        switch (condition) {
        case 0: return ZvString::stringWithFormat(u"%S like %S", field.get(), pattern(u"%%%S%%").get());
        case 1: return ZvString::stringWithFormat(u"%S not like %S", field.get(), pattern(u"%%%S%%").get());
        case 2: return ZvString::stringWithFormat(u"%S like %S", field.get(), pattern(u"%S%%").get());
        case 3: return ZvString::stringWithFormat(u"%S not like %S", field.get(), pattern(u"%S%%").get());
        case 4: return ZvString::stringWithFormat(u"%S like %S", field.get(), pattern(u"%%%S").get());
        case 5: return ZvString::stringWithFormat(u"%S not like %S", field.get(), pattern(u"%%%S").get());
        case 6: return ZvString::stringWithFormat(u"%S = %S", field.get(), literal(first.get()).get());
        case 7: return ZvString::stringWithFormat(u"%S <> %S", field.get(), literal(first.get()).get());
        default: return nullptr;
        }
    }
    auto low = numericValue(first.get());
    auto high = numericValue(second.get());
    switch (condition) {
    // Both bounds belong to the range: 120 to 128 gives (BPM>=120 and BPM<=128).
    case 0: return ZvString::stringWithFormat(u"(%S>=%S and %S<=%S)", field.get(), low.get(), field.get(), high.get());
    // Without the parentheses, a rule joined in front by "and" would take in only the first half,
    // since and binds tighter than or in SQL.
    case 1: return ZvString::stringWithFormat(u"(%S<%S or %S>%S)", field.get(), low.get(), field.get(), high.get());
    case 2: return ZvString::stringWithFormat(u"%S>%S", field.get(), low.get());
    case 3: return ZvString::stringWithFormat(u"%S<%S", field.get(), low.get());
    case 4: return ZvString::stringWithFormat(u"%S = %S", field.get(), low.get());
    case 5: return ZvString::stringWithFormat(u"%S <> %S", field.get(), low.get());
    default: return nullptr;
    }
}

// No parentheses are put around the chain, so SQL's precedence applies: adding C with "and" to "A
// or B" gives C and A or B, read as (C and A) or B.
void ZvSmartListDlg::addRule(bool orConnector)
{
    auto condition = ruleCondition();
    if (!condition)
        return;
    auto rule = ZvMutableString::stringWithCapacity(2048);
    rule->appendString(condition.get());
    auto previous = orEmpty(itemText(queryId));
    // The newest rule stands first, its connector at its end.
    if (previous->length() > 0)
        rule->appendString(text(orConnector ? u" or" : u" and").get());
    // The line break that an earlier rule left at the start of previous now separates the new
    // connector from it: after A, adding B with "or" gives break, B or, break, A.
    rule->appendString(previous.get());
    setItemText(queryId, rule.get());
    // A line break where the caret stands after the text was replaced: at its start.
    typeIntoEdit(*this, queryId, text(u"\r").get(), 0);
}

void ZvSmartListDlg::testQuery()
{
    // Cleared before the early return, so an empty query does not leave the rows of an earlier
    // test on show.
    reportClear(*this, testListId);
    auto where = orEmpty(itemText(queryId));
    const int32_t fields = entryCount(fieldId);
    if (where->length() == 0 || fields == 0)
        return;
    const std::vector<ZvObjectPtr<ZvString>>& names = shownFieldNames_;
    auto statement = ZvMutableString::stringWithCapacity(2048);
    statement->appendString(ZvString::stringWithFormat(u"select %S", names[0].get()).get());
    for (size_t index = 1; index < names.size(); ++index)
        statement->appendString(ZvString::stringWithFormat(u",%S", names[index].get()).get());
    // For the fields Key and BPM, sorted by BPM downwards, the statement is "select Key,BPM from
    // tracks where", the query text as written, then "order by BPM desc limit 100".
    statement->appendString(ZvString::stringWithFormat(u" from tracks where %S order by %S %S limit %d", where.get(),
                                                       orEmpty(itemText(sortFieldId)).get(),
                                                       text(currentSelection(sortOrderId) == 0 ? u"asc" : u"desc").get(),
                                                       testRowLimit)
                                 .get());

    char error[errorTextSize] = {};
    ZvObjectPtr<Database::ZvMemoryTable> rows;
    if (testConnection_)
        rows = testConnection_->memoryTableWithStoredSql(statement.get(), nullptr, error, errorTextSize);
    else
        std::snprintf(error, sizeof error, "%s", "the library file cannot be read");
    // A mistake in the typed SQL is an ordinary outcome: its message becomes the only row of a
    // one-column list.
    if (!rows) {
        reportAddColumn(*this, testListId, text(u"Error").get(), 200);
        reportAddRow(*this, testListId, {orEmpty(ZvString::stringWithUTF8String(error))});
        return;
    }
    // Headings come first and in select order; cells are then read by column index, so each value
    // stands under its own name.
    for (const auto& name : names)
        reportAddColumn(*this, testListId, name.get(), 120);
    for (int32_t row = 0; row < rows->rowCount(); ++row) {
        std::vector<ZvObjectPtr<ZvString>> cells;
        for (int32_t column = 0; column < rows->columnCount(); ++column)
            cells.push_back(rows->valueAt(column, row));
        reportAddRow(*this, testListId, cells);
    }
}
