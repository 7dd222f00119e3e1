// The search field: a filter expression ("Bpm range 120 130", "Genre browse") or free text
// whose words must each match one of the search columns. Main thread.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSet.h"
#include "library/ZvDatabase.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvPlaylistLibraryText.h"

#include <vector>

namespace Zelvora::Recordcase {

using namespace PlaylistText;

namespace {

struct SearchOperator
{
    const char16_t* name;
    int32_t words; // 0: "browse", which takes 2 or 3
};

// In the order they are tried; the index is the operator's code.
constexpr SearchOperator searchOperators[] = {
    {u"range", 4}, {u"<>", 3}, {u">", 3},        {u"<", 3},    {u"=", 3},        {u">=", 3},
    {u"<=", 3},    {u"starts", 3}, {u"ends", 3}, {u"contains", 3}, {u"browse", 0},
};
constexpr int32_t browseOperator = 10;

struct SearchWord
{
    ZvObjectPtr<ZvString> text;
    bool quoted;
};

} // namespace

bool ZvPlaylistLibrary::isTrackTableColumn(const ZvString* word)
{
    // Known to the schema first: the word is spliced into SQL as a column name, so a name
    // that only a crafted file's table has never qualifies.
    if (!word || Database::tracksColumnType(word->wideChars(), word->length()) < 0 || !trackTableColumns_)
        return false;
    for (uint32_t i = 0; i < trackTableColumns_->count(); ++i) {
        ZvObject* column = trackTableColumns_->objectAtIndex(i);
        if (column && column->isKindOfClass(&ZvString::classRecord) &&
            equalIgnoringCase(word, static_cast<const ZvString*>(column)))
            return true;
    }
    return false;
}

bool ZvPlaylistLibrary::setSearchText(const ZvString* searchText, bool keepBrowse, bool testOnly)
{
    playedWithKey_ = -1;
    searchText_.assign(const_cast<ZvString*>(searchText));
    if (!trackTableColumns_ && database_)
        trackTableColumns_ = database_->columnNames(text(u"tracks").get());
    if (browseColumn_)
        viewHistory_.clear();
    if (!searchText || !searchTemplate_) {
        searchCondition_ = nullptr;
        browseColumn_ = nullptr;
        return false;
    }
    if (searchText->length() == 0) {
        if (searchCondition_)
            windowCount_ = 0;
        searchCondition_ = nullptr;
        browseColumn_ = nullptr;
        return false;
    }
    windowCount_ = 0;

    std::vector<SearchWord> words;
    bool firstIsColumn = false;
    int32_t operatorCode = -1;
    auto blanks = ZvCharacterSet::whitespaceAndNewlineCharacterSet();
    auto pieces = searchText->componentsSeparatedByString(text(u"'").get());
    auto blank = text(u" ");
    for (uint32_t p = 0; pieces && p < pieces->count(); ++p) {
        const auto* piece = static_cast<const ZvString*>(pieces->objectAtIndex(p));
        if (p % 2 == 1) { // between two quotes: one word, never a column or an operator
            if (piece->length() > 0)
                words.push_back({ZvString::stringWithString(piece), true});
            continue;
        }
        auto trimmed = piece->stringByTrimmingCharactersInSet(blanks.get());
        auto parts = trimmed->componentsSeparatedByString(blank.get());
        for (uint32_t i = 0; parts && i < parts->count(); ++i) {
            const auto* part = static_cast<const ZvString*>(parts->objectAtIndex(i));
            if (part->length() == 0)
                continue;
            if (words.empty()) {
                firstIsColumn = isTrackTableColumn(part);
            } else if (words.size() == 1 && firstIsColumn && operatorCode < 0 && !words[0].quoted) {
                for (int32_t code = 0; code <= browseOperator; ++code) {
                    if (equalIgnoringCase(part, text(searchOperators[code].name).get())) {
                        operatorCode = code;
                        break;
                    }
                }
                if (operatorCode >= 0 && testOnly)
                    return true;
            }
            words.push_back({ZvString::stringWithString(part), false});
        }
    }
    if (testOnly)
        return false;

    searchCondition_ = ZvMutableString::stringWithCapacity(500);
    const size_t count = words.size();
    if (firstIsColumn && operatorCode >= 0) {
        const ZvString* column = words[0].text.get();
        if (operatorCode == browseOperator) {
            if (count == 2 || count == 3) {
                browseColumn_ = ZvString::stringWithString(column);
                if (count == 3)
                    setSearchText(words[2].text.get(), true, false);
                else
                    searchCondition_ = nullptr;
                searchText_ = nullptr;
            }
            return false;
        }
        if (int32_t(count) != searchOperators[operatorCode].words)
            return false;
        const ZvString* value = words[2].text.get();
        switch (operatorCode) {
        case 0:
            searchCondition_->appendFormat(u"(%S between %S and %S)", column, literal(value), literal(words[3].text.get()));
            break;
        case 7:
            searchCondition_->appendFormat(u"(%S like %S)", column,
                                           literal(ZvString::stringWithFormat(u"%S%%", value).get()));
            break;
        case 8:
            searchCondition_->appendFormat(u"(%S like %S)", column,
                                           literal(ZvString::stringWithFormat(u"%%%S", value).get()));
            break;
        case 9:
            searchCondition_->appendFormat(u"(%S like %S)", column,
                                           literal(ZvString::stringWithFormat(u"%%%S%%", value).get()));
            break;
        default: {
            auto shape = ZvString::stringWithFormat(u"(%%S %S %%S)", text(searchOperators[operatorCode].name));
            searchCondition_->appendFormat(shape.get(), column, literal(value));
            break;
        }
        }
        searchText_ = nullptr;
        return false;
    }

    if (!keepBrowse)
        browseColumn_ = nullptr;
    for (size_t i = 0; i < count; ++i) {
        auto pattern = ZvMutableString::stringWithString(searchTemplate_.get());
        auto value = literal(ZvString::stringWithFormat(u"%S%%", words[i].text).get());
        pattern->replaceOccurrencesOfString(text(u"[[_filter_]]").get(), value.get(), 0, 0, pattern->length());
        if (i == 0)
            searchCondition_->appendString(pattern.get());
        else
            searchCondition_->appendFormat(u" and %S", pattern);
    }
    return false;
}

} // namespace Zelvora::Recordcase
