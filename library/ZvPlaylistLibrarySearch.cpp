// The search field: a filter expression ("Bpm range 120 130", "Genre browse") or free text
// whose words must each match one of the search columns. Main thread.
//
// What the user typed never becomes SQL text: the conditions hold named parameters
// (":zvSearchValue1", ...) and the free-text match ":zvSearchMatch", whose values every list
// statement binds (listParameters), as it binds the column filter's value.
#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSet.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvLibrarySchema.h"
#include "library/ZvPlaylistLibraryText.h"

#include <set>
#include <string>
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

// The free-text table's tokenizer keeps letters and digits of ASCII and every unit above it;
// any other character only separates tokens.
bool isTokenUnit(char16_t unit)
{
    return unit >= 0x80 || (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') ||
           (unit >= u'A' && unit <= u'Z');
}

bool isBlank(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n'; }

// The free-text engine nests the implicitly joined phrases; past a few thousand it refuses
// the query. More words than this would only narrow an already narrow search.
constexpr size_t maxMatchPhrases = 1000;

// The text with LIKE's wildcards and its escape character escaped (see likeEscape), then "%":
// the word is matched as typed, as a prefix.
ZvObjectPtr<ZvString> likePattern(const ZvString* word, bool anyStart, bool anyEnd)
{
    std::u16string pattern;
    if (anyStart)
        pattern.push_back(u'%');
    for (uint32_t i = 0; word && i < word->length(); ++i) {
        const char16_t unit = word->characterAtIndex(i);
        if (unit == u'%' || unit == u'_' || unit == u'\\')
            pattern.push_back(u'\\');
        pattern.push_back(unit);
    }
    if (anyEnd)
        pattern.push_back(u'%');
    return ZvString::stringWithCharacters(pattern.data(), uint32_t(pattern.size()));
}

constexpr char16_t likeEscape[] = u" escape '\\'";

} // namespace

ZvObjectPtr<ZvString> ZvPlaylistLibrary::fullTextQuery(const ZvString* searchText)
{
    // Each blank-separated word becomes one quoted phrase of its tokens with a prefix star on
    // the last ("AC/DC" gives "AC DC*"): nothing typed is read as query syntax (quotes, NEAR,
    // OR, "-", "*", ":", parentheses), and a word without tokens drops out.
    std::u16string query;
    std::set<std::u16string> phrases;
    std::u16string phrase;
    bool inToken = false;
    const uint32_t length = lengthOf(searchText);
    for (uint32_t i = 0; i <= length && phrases.size() < maxMatchPhrases; ++i) {
        const char16_t unit = i < length ? searchText->characterAtIndex(i) : u' ';
        if (isBlank(unit)) {
            if (!phrase.empty() && phrases.insert(phrase).second) {
                if (!query.empty())
                    query.push_back(u' ');
                query += u'"' + phrase + u"*\"";
            }
            phrase.clear();
            inToken = false;
        } else if (isTokenUnit(unit)) {
            if (!inToken && !phrase.empty())
                phrase.push_back(u' ');
            phrase.push_back(unit);
            inToken = true;
        } else {
            inToken = false;
        }
    }
    if (query.empty())
        return nullptr;
    return ZvString::stringWithCharacters(query.data(), uint32_t(query.size()));
}

ZvObjectPtr<ZvString> ZvPlaylistLibrary::addSearchValue(const ZvString* value)
{
    searchValues_.push_back(ZvString::stringWithString(value));
    return ZvString::stringWithFormat(u":zvSearchValue%d", int32_t(searchValues_.size()));
}

bool ZvPlaylistLibrary::searchesByText() const { return searchCondition_ && searchMatch_; }

ZvObjectPtr<Database::ZvDatabaseRecord> ZvPlaylistLibrary::listParameters() const
{
    if (searchValues_.empty() && !searchMatch_ && !filterValue_ && playedWithEnds_.empty())
        return nullptr;
    auto record = Database::ZvDatabaseRecord::databaseRecord();
    for (size_t i = 0; i < searchValues_.size(); ++i) {
        auto name = ZvString::stringWithFormat(u"zvSearchValue%d", int32_t(i + 1));
        record->setValueForKey(searchValues_[i].get(), name.get());
    }
    if (searchMatch_)
        record->setValueForKey(searchMatch_.get(), u"zvSearchMatch");
    if (filterValue_)
        record->setValueForKey(filterValue_.get(), columnFilterParameter);
    for (size_t i = 0; i < playedWithEnds_.size(); ++i) {
        auto name = ZvString::stringWithFormat(u"%S%d", text(playedEndParameter), int32_t(i + 1));
        record->setValueForKey(playedWithEnds_[i].get(), name.get());
    }
    return record;
}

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
    const bool expression = readSearchText(searchText, keepBrowse, testOnly);
    if (!testOnly)
        searchMatch_ = searchCondition_ ? fullTextQuery(searchText_.get()) : nullptr;
    return expression;
}

bool ZvPlaylistLibrary::readSearchText(const ZvString* searchText, bool keepBrowse, bool testOnly)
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
    searchValues_.clear();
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
        case 0: {
            auto low = addSearchValue(value);
            auto high = addSearchValue(words[3].text.get());
            searchCondition_->appendFormat(u"(%S between %S and %S)", column, low, high);
            break;
        }
        case 7:
        case 8:
        case 9: {
            // starts, ends, contains: the value itself is matched, its "%" and "_" included.
            auto pattern = likePattern(value, operatorCode != 7, operatorCode != 8);
            searchCondition_->appendFormat(u"(%S like %S%S)", column, addSearchValue(pattern.get()), likeEscape);
            break;
        }
        default: {
            auto shape = ZvString::stringWithFormat(u"(%%S %S %%S)", text(searchOperators[operatorCode].name));
            searchCondition_->appendFormat(shape.get(), column, addSearchValue(value));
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
        auto value = ZvString::stringWithFormat(u"%S%S", addSearchValue(likePattern(words[i].text.get(), false, true).get()),
                                                likeEscape);
        pattern->replaceOccurrencesOfString(text(u"[[_filter_]]").get(), value.get(), 0, 0, pattern->length());
        if (i == 0)
            searchCondition_->appendString(pattern.get());
        else
            searchCondition_->appendFormat(u" and %S", pattern);
    }
    return false;
}

} // namespace Zelvora::Recordcase
