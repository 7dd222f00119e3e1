// The recordcase's own import: the documents and music folders into an empty library, and the
// single-file steps (track row from tags and name, beat grid, placeholder cues, free text)
// that the playlist model's addFile shares.
#include "library/ZvRecordcase.h"

#include "audio/tags/ZvTags.h"
#include "foundation/ZvArray.h"
#include "foundation/ZvAttrDictionary.h"
#include "foundation/ZvCharacterSet.h"
#include "foundation/ZvDate.h"
#include "foundation/ZvFileAttributeKeys.h"
#include "foundation/ZvFileManager.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordset.h"
#include "library/ZvScanResult.h"
#include "library/ZvTransaction.h"

#include <iterator>

namespace Zelvora::Recordcase {

using namespace Zelvora::Database;

namespace {

// Turns a literal into a string object, since the tag, array and delegate calls below take string
// objects rather than raw characters.
ZvObjectPtr<ZvString> text(const char16_t* units) { return ZvString::stringWithWideChars(units); }

// Files this size or smaller are taken for samples, jingles or broken downloads.
constexpr uint64_t kSmallestImportedFile = 500000;
// Passed to insertPlaceholderCues as its count, so an imported track gets "TempCue" and "Cue 1" to
// "Cue 5".
constexpr int32_t kImportCueCount = 6;

// Entries must be lower case and without a dot, because isSupportedExtension lowercases the file's
// extension before looking it up: "MP3" is found as "mp3", while an entry written "Mp3" would
// never match.
constexpr const char16_t* kSupportedExtensions[] = {u"aiff", u"aif", u"aifc", u"wav", u"w64", u"ogg", u"mpc",
                                                    u"flac", u"mp4", u"m4a",  u"mp2", u"mp3", u"wma", u"wmv",
                                                    u"voc",  u"sd2", u"paf",  u"caf", u"au"};

// How a tag's value is written into its column and into the free text.
enum class TagForm
{
    Text,       // the text as it is
    Value,      // the value itself into the column (a number stays a number)
    NumberText, // the number's text
    Duration,   // milliseconds, written as the short duration text of the seconds
};

// One tag's route into the library: the value read under tagKey is converted as form says and
// stored in column. The position ties the same row to the text-search positions that
// insertFreeText receives, so a wrong number would put another column's text into the search
// index.
struct TagColumn
{
    const char16_t* tagKey;
    const char16_t* column;
    int32_t position; // in the "tracks" column order (0 Key .. 35 Flags)
    TagForm form;
};

// The order in which the tags are read and written.
constexpr TagColumn kTagColumns[] = {
    {u"tagTitle", u"Title", 17, TagForm::Text},
    {u"tagAlbum", u"Album", 1, TagForm::Text},
    {u"tagArtist", u"Artist", 2, TagForm::Text},
    {u"tagGenre", u"Genre", 12, TagForm::Text},
    {u"tagTrackGrouping", u"Grouping", 11, TagForm::Text},
    {u"tagVersion", u"Version", 13, TagForm::Text},
    {u"tagMood", u"Mood", 33, TagForm::Text},
    {u"tagYear", u"Year", 27, TagForm::Value},
    {u"tagBpm", u"Bpm", 4, TagForm::NumberText},
    {u"tagCopyright", u"Copyright", 29, TagForm::Text},
    {u"tagFileOwner", u"FileOwner", 30, TagForm::Text},
    {u"tagPublisher", u"Publisher", 31, TagForm::Text},
    {u"tagComment", u"Comment", 6, TagForm::Text},
    {u"tagRating", u"Rating", 21, TagForm::NumberText},
    {u"tagPlayCount", u"PlayCount", 20, TagForm::NumberText},
    {u"tagReplayGain", u"ReplayGain", 22, TagForm::NumberText},
    {u"tagAutoCue", u"AutoCue", 28, TagForm::NumberText},
    {u"tagISRC", u"ISRC", 34, TagForm::Text},
    {u"tagTrackNumber", u"TrackNumber", 25, TagForm::NumberText},
    {u"tagTrackTotal", u"TrackTotal", 26, TagForm::NumberText},
    {u"tagBeatGridSamplerate", u"SampleRate", 23, TagForm::Value},
    {u"tagTrackLength", u"PlayLength", 24, TagForm::Duration},
};

// Must equal the Title row's position in kTagColumns: trackRecordForFile compares the two to know
// where the guessed title may step in.
constexpr int32_t kTitlePosition = 17;
// This position and the next have no row in kTagColumns, because folder and file name come from
// the path and not from a tag. insertFreeText therefore handles them in branches of their own.
constexpr int32_t kPathOnlyPosition = 18;
constexpr int32_t kFilenamePosition = 19;

// Accepts null tags and then answers null, so a file without readable tags takes the same route as
// one whose tag is absent.
ZvObjectPtr<ZvObject> tagValue(Tags::ZvTags* tags, const char16_t* key)
{
    return tags ? tags->tagForKey(text(key).get()) : nullptr;
}

// The value as the column receives it; null when it has the wrong kind.
ZvObjectPtr<ZvObject> columnValue(const ZvObjectPtr<ZvObject>& value, TagForm form)
{
    // Null both for an absent value and for one that is not a number; the cases below decide what
    // that means for their form.
    auto number = ZvDynamicCast<ZvNumber>(value);
    switch (form) {
    case TagForm::Text:
    case TagForm::Value:
        return value;
    case TagForm::NumberText:
        // A value that is not a number, such as a tempo already held as text, passes through
        // unchanged.
        return number ? ZvObjectPtr<ZvObject>(number->stringValue()) : value;
    case TagForm::Duration:
        // The one form that refuses a value of the wrong kind: without a number there is nothing
        // to divide, and the column stays unset.
        if (!number)
            return nullptr;
        // Dividing by 1000.0 keeps the fraction: 215500 milliseconds are handed on as 215.5
        // seconds.
        return ZvDate::durationString(float(number->doubleValue() / 1000.0), true);
    }
    // Reached only with a form outside the enumerators, as each case above returns.
    return nullptr;
}

// The value as free text: numbers as their text.
ZvObjectPtr<ZvString> freeTextOf(const ZvObjectPtr<ZvObject>& value, TagForm form)
{
    // Converting first makes the searchable text agree with the stored column, for example a
    // length as its duration text and not as milliseconds.
    auto converted = columnValue(value, form);
    // Still a number after conversion when the form is Text or Value, as with a numeric year: 1999
    // becomes "1999" here.
    if (auto number = ZvDynamicCast<ZvNumber>(converted))
        return number->stringValue();
    // Null for anything that is neither number nor text, which insertFreeText then leaves out.
    return ZvDynamicCast<ZvString>(converted);
}

// Answers false when the list is null or the file has no extension. The list is the one
// addMusicWhenEmpty fills for the length of its import.
bool isSupportedExtension(const ZvArray* extensions, const ZvString* path)
{
    auto extension = path->pathExtension()->lowercaseString();
    return extensions && extension->length() > 0 && extensions->indexOfObject(extension.get()) != ZvNotFound;
}

// A link naming a folder. The walks never follow one: a link back up the tree would make them
// endless, and one into another walked folder would import the same files twice.
bool isLinkToFolder(ZvFileManager* files, const ZvString* path)
{
    // Asks for the entry's own attributes, not those of its target; otherwise a link would show up
    // as the folder it names and never be recognised.
    auto own = files->attributesOfItemAtPath(path, false);
    if (!own || !own->fileType() || !own->fileType()->isEqualToString(ZvFileTypeSymbolicLink))
        return false;
    // The second look goes through the link to its target, so a link to a plain file or to a
    // missing target answers false.
    bool folder = false;
    return files->fileExistsAtPath(path, &folder) && folder;
}

} // namespace

// ---- Single-file steps

ZvObjectPtr<ZvDatabaseRecord> ZvRecordcase::trackRecordForFile(int32_t nameOrder, const ZvString* path,
                                                               ZvObjectPtr<Tags::ZvTags>& tags)
{
    // Cleared before any return, so the caller never goes on with tags left from an earlier file.
    tags = nullptr;
    if (!path)
        return nullptr;
    auto record = ZvDatabaseRecord::databaseRecord();
    if (!record)
        return nullptr;

    // Guess from the name: "Band - Song" (or "Song - Band").
    auto fileName = path->lastPathComponentBySet();
    // The base name serves as the title when it holds no "-", whatever nameOrder says.
    auto baseName = fileName->lastPathComponent();
    ZvObjectPtr<ZvString> guessedTitle;
    ZvObjectPtr<ZvString> guessedArtist;
    auto parts = baseName->componentsSeparatedByString(text(u"-").get());
    // With nameOrder 0, "Band - Song" splits into "Band " and " Song", trimmed to artist "Band"
    // and title "Song"; nameOrder 1 swaps them. Any other order leaves both guesses null when
    // there is a "-". Pieces after the second are not used.
    if (!parts || parts->count() < 2) {
        guessedTitle = baseName;
    } else if (nameOrder == 0 || nameOrder == 1) {
        auto blanks = ZvCharacterSet::whitespaceCharacterSet();
        auto first = static_cast<ZvString*>(parts->objectAtIndex(0))->stringByTrimmingCharactersInSet(blanks.get());
        auto second = static_cast<ZvString*>(parts->objectAtIndex(1))->stringByTrimmingCharactersInSet(blanks.get());
        guessedArtist = nameOrder == 0 ? first : second;
        guessedTitle = nameOrder == 0 ? second : first;
    }

    tags = Tags::ZvTags::tagsWithPath(path);
    if (tags) {
        // A tag wins over a guess: a file named "Band - Song" whose tags hold just the artist
        // "Other" gets Artist "Other" and Title "Song". The guesses fill these two columns alone;
        // other columns without a value are left out of the record.
        for (const TagColumn& row : kTagColumns) {
            auto value = columnValue(tagValue(tags.get(), row.tagKey), row.form);
            if (!value && row.position == kTitlePosition)
                value = guessedTitle;
            else if (!value && row.position == 2)
                value = guessedArtist;
            if (value)
                record->setValueForKey(value.get(), row.column);
        }
    } else {
        // Without tags the guesses are all that is known of the music, and a guess that is null
        // leaves its column out.
        if (guessedTitle)
            record->setValueForKey(guessedTitle.get(), u"Title");
        if (guessedArtist)
            record->setValueForKey(guessedArtist.get(), u"Artist");
    }

    // PathOnly and Filename must be cut from the path by the same two calls as in
    // trackExistsAtPath; if one side changed alone, a stored file would no longer be recognised
    // and would be imported again.
    record->setValueForKey(path->stringByDeletingLastPathComponent().get(), u"PathOnly");
    record->setValueForKey(fileName.get(), u"Filename");
    auto added = ZvDate::descriptionWithFormat(ZvTimeLocalNow(), false);
    if (added)
        record->setValueForKey(added.get(), u"Added");
    return record;
}

bool ZvRecordcase::storeTagBeatGrid(ZvDatabase* database, int32_t trackKey, Tags::ZvTags* tags)
{
    // Null tags, an absent grid and a value that is not binary data all end in the success below:
    // a track without a grid is normal, and false would make the caller roll the track back.
    auto grid = ZvDynamicCast<ZvData>(tagValue(tags, u"tagBeatGrid"));
    if (!grid) return true;
    ZvScanResult result;
    result.trackKey = trackKey;
    result.beatGrid = grid;
    // The namespace qualifier is needed: inside the class the plain name would find the member
    // storeScanResult, which takes no database.
    return Recordcase::storeScanResult(database, result);
}

bool ZvRecordcase::isRegularFile(const ZvString* path)
{
    // A null path or unreadable attributes count as not regular, so callers need no check of their
    // own.
    ZvFileManager* files = ZvFileManager::defaultManager();
    auto attributes = files && path ? files->attributesOfItemAtPath(path) : nullptr;
    return attributes && attributes->fileType() && attributes->fileType()->isEqualToString(ZvFileTypeRegular);
}

bool ZvRecordcase::insertPlaceholderCues(ZvDatabase* database, int32_t trackKey, int32_t count)
{
    // Stops at the first failed insert and leaves the earlier cues in place; undoing them is up to
    // the caller's transaction. A count of 0 writes nothing and succeeds.
    for (int32_t i = 0; i < count; ++i) {
        auto record = ZvDatabaseRecord::databaseRecord();
        if (!record)
            return false;
        auto name = i == 0 ? text(u"TempCue") : ZvString::stringWithFormat(u"Cue %d", i);
        record->setValueForKey(name.get(), u"Name");
        record->setValueForKey(ZvNumber::numberWithUnsignedLongLong(0).get(), u"Start");
        record->setValueForKey(ZvNumber::numberWithInt(0).get(), u"Length");
        record->setValueForKey(ZvNumber::numberWithInt(0).get(), u"Type");
        record->setValueForKey(ZvNumber::numberWithInt(trackKey).get(), u"TrackKey");
        if (!database->insertRecord(u"cues", record.get()))
            return false;
    }
    return true;
}

bool ZvRecordcase::insertFreeText(ZvDatabase* database, int32_t trackKey, const ZvArray* positions,
                                  const ZvString* path, Tags::ZvTags* tags)
{
    auto freeText = ZvMutableString::stringWithCapacity(300);
    auto append = [&](const ZvString* value) {
        if (value)
            freeText->appendFormat(u"%S ", value);
    };
    // Words follow the order of the positions. Positions 2, 17 and 27 with the tags "Band", "Song"
    // and 1999 build "Band Song 1999 ", whose last blank is cut below. Null positions give an
    // empty text, and the row is still inserted.
    for (uint32_t i = 0; positions && i < positions->count(); ++i) {
        auto number = ZvDynamicCast<ZvNumber>(ZvObjectPtr<ZvObject>(positions->objectAtIndex(i)));
        if (!number)
            continue;
        const int32_t position = number->intValue();
        if (position == kPathOnlyPosition) {
            append(path->stringByDeletingLastPathComponent().get());
        } else if (position == kFilenamePosition) {
            // Folder and file name come from the path, so they are searchable even when the file
            // has no tags.
            append(path->lastPathComponentBySet().get());
        } else if (position == kTitlePosition) {
            // Handled before the table lookup, which also knows position 17, because a title has a
            // fallback: the whole base name, not the title trackRecordForFile guessed.
            auto title = ZvDynamicCast<ZvString>(tagValue(tags, u"tagTitle"));
            append(title ? title.get() : path->lastPathComponentBySet()->lastPathComponent().get());
        } else {
            // A position without a row here, such as 0, adds nothing.
            for (const TagColumn& row : kTagColumns)
                if (row.position == position && tags)
                    append(freeTextOf(tagValue(tags, row.tagKey), row.form).get());
        }
    }
    // The check protects the subtraction: an empty text has no last character to cut.
    if (freeText->length() > 0)
        freeText->deleteCharactersInRange(freeText->length() - 1, 1);
    return database->executeWithValues(u"INSERT INTO trackSearch(TrackKey,Textdata) values(?1,?2)",
                                       {trackKey, freeText});
}

bool ZvRecordcase::trackExistsAtPath(ZvDatabase* database, const ZvString* path)
{
    if (!database || !path)
        return false;
    // The query yields a recordset when a row matches, so its presence is the answer.
    return bool(
        database->recordsetWithValues(u"SELECT Key FROM tracks WHERE PathOnly = ?1 AND Filename = ?2 limit 1",
                                      {path->stringByDeletingLastPathComponent(), path->lastPathComponentBySet()}));
}

// ---- The recordcase's import

void ZvRecordcase::storeScanResult(const ZvScanResult& result) { Recordcase::storeScanResult(database_.get(), result); }

bool ZvRecordcase::addTrackFromFile(int32_t fileNameParseType, const ZvArray* textSearchColumnPositions,
                                    const ZvString* path)
{
    // The cheap refusals come first, and the tags are read before the transaction opens, so a slow
    // file does not prolong it.
    if (!path || !isRegularFile(path) || trackExistsAtPath(database_.get(), path)) return false;
    ZvImportBatch::Entry entry{ZvString::stringWithString(path), nullptr, nullptr};
    entry.record = trackRecordForFile(fileNameParseType, path, entry.tags);
    if (!entry.record) return false;
    // Inside the caller's transaction when there is one.
    ZvTransaction block(database_.get());
    if (!writeImportedTrack(textSearchColumnPositions, entry)) return block.fail();
    return block.commit();
}

bool ZvRecordcase::writeImportedTrack(const ZvArray* textSearchColumnPositions, const ZvImportBatch::Entry& entry)
{
    // Runs inside a transaction opened by addTrackFromFile or by the batch, and returns at the
    // first failure so that the caller can roll the whole track back.
    if (!database_->insertRecord(u"tracks", entry.record.get())) return false;
    // Must be read straight after the track's insert: the cue and free-text inserts that follow
    // produce row ids of their own, and those rows need the track's key.
    auto rowId = database_->lastInsertRowId();
    const int32_t key = rowId ? rowId->intValue() : 0;
    if (entry.tags && !storeTagBeatGrid(database_.get(), key, entry.tags.get())) return false;
    return insertPlaceholderCues(database_.get(), key, kImportCueCount) &&
           insertFreeText(database_.get(), key, textSearchColumnPositions, entry.path.get(), entry.tags.get());
}

bool ZvRecordcase::commitImportBatch(const ZvArray* textSearchColumnPositions)
{
    auto write = [&](const ZvImportBatch::Entry& entry) {
        return writeImportedTrack(textSearchColumnPositions, entry);
    };
    // The new tracks and the stale "All Tracks" count land together.
    auto finish = [&](size_t) {
        // Clearing the time stamp marks the cached count as stale, as the number of tracks has
        // just changed.
        return database_->execute(u"update queries set LastCountTimeStamp='' where Name='All Tracks'");
    };
    if (importBatch_.commit(database_.get(), write, finish)) return true;
    // Remembered in a member so that addMusicWhenEmpty can skip the last commit and report the
    // failure.
    importFailed_ = true;
    return false;
}

void ZvRecordcase::addMusicFromFolder(int32_t fileNameParseType, const ZvArray* textSearchColumnPositions,
                                      const ZvString* folder, bool& goOn)
{
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (!files || !folder)
        return;
    // Only this folder's own entries; subfolders are walked below, so hidden ones, "Cookies"
    // and links can be left out.
    auto names = files->directoryContentsAtPath(folder);
    // Null names, from a folder that cannot be listed, end the loop at once. goOn is tested before
    // each entry, so a cancel deep in the tree also stops the loops of the folders above.
    for (uint32_t i = 0; names && i < names->count() && goOn; ++i) {
        auto* name = static_cast<ZvString*>(names->objectAtIndex(i));
        auto path = ZvFileManager::pathByJoining(folder, name);
        bool isFolder = false;
        // Skips an entry that vanished after the listing or a link whose target is missing;
        // neither counts as found.
        if (!files->fileExistsAtPath(path.get(), &isFolder))
            continue;
        if (isFolder) {
            if (!files->isHiddenFileAtPath(path.get()) && !name->isEqualToString(text(u"Cookies").get()) &&
                !isLinkToFolder(files, path.get()))
                addMusicFromFolder(fileNameParseType, textSearchColumnPositions, path.get(), goOn);
            // Folders are not counted as files and report no progress themselves.
            continue;
        }
        // Counts files of any kind, supported or not, so this figure is normally far above the
        // tracks added.
        ++filesFound_;
        if (isSupportedExtension(supportedExtensions_.get(), path.get())) {
            auto attributes = files->attributesOfItemAtPath(path.get());
            // A file reached a second time (the music folder inside the documents folder) is
            // already a track.
            if (attributes && attributes->fileSize() > kSmallestImportedFile && isRegularFile(path.get()) &&
                !trackExistsAtPath(database_.get(), path.get()) && !importBatch_.contains(path.get())) {
                // Both tests above are needed: trackExistsAtPath sees what is already written,
                // importBatch_ what has been read but still waits for its commit.
                ++tracksAdded_;
                // Read now, written with its batch: the write lock is not held while tags are read.
                ZvImportBatch::Entry entry{path, nullptr, nullptr};
                entry.record = trackRecordForFile(fileNameParseType, path.get(), entry.tags);
                if (entry.record) importBatch_.add(std::move(entry));
                if (importBatch_.isDue() && !commitImportBatch(textSearchColumnPositions)) goOn = false;
            }
        }
        if (delegate_) {
            auto progress = ZvString::stringWithFormat(u"Files found:%d , tracks added: %d ", filesFound_, tracksAdded_);
            goOn = delegate_->showProgressText(progress.get());
        }
    }
}

bool ZvRecordcase::addMusicWhenEmpty(int32_t fileNameParseType, const ZvArray* textSearchColumnPositions)
{
    // addMusicFromFolder reads this list through the member, so it has to be set before the walk
    // starts.
    auto extensions = ZvMutableArray::arrayWithCapacity(uint32_t(std::size(kSupportedExtensions)));
    for (const char16_t* extension : kSupportedExtensions)
        extensions->addObject(text(extension).get());
    supportedExtensions_ = extensions;

    auto first = database_->memoryTableWithSql(u"select Key from tracks limit 1");
    // With "limit 1" the table has one row or none. A null result means the query failed, and an
    // import must not start on a library not known to be empty.
    if (!first || first->rowCount() == 1)
        return false;
    // The user is asked only once the library has proved empty, and without a delegate nothing is
    // imported.
    if (!delegate_ || !delegate_->shouldAddMusicWhenEmpty())
        return false;

    // The counters and the batch are members shared by all levels of the walk, so they are reset
    // here to keep an earlier run's figures and entries out.
    filesFound_ = 0;
    tracksAdded_ = 0;
    // No return may be added between here and the endProgress calls below, or the progress window
    // would stay open.
    delegate_->beginProgress(text(u"Adding music to recordcase...").get(), true, 0);
    bool goOn = true;
    importBatch_.reset();
    importFailed_ = false;
    ZvFileManager* files = ZvFileManager::defaultManager();
    if (files) {
        addMusicFromFolder(fileNameParseType, textSearchColumnPositions, files->documentsDirectory().get(), goOn);
        if (goOn)
            addMusicFromFolder(fileNameParseType, textSearchColumnPositions, files->musicDirectory().get(), goOn);
    }
    // What was read before a cancel is still added.
    if (!importFailed_) commitImportBatch(textSearchColumnPositions);
    // Failure is tested first because the last commit can fail while goOn is still true, which
    // would otherwise be reported as complete.
    if (importFailed_)
        delegate_->endProgress(text(u"Add failed.").get(), 0);
    else if (goOn)
        delegate_->endProgress(text(u"Add complete.").get(), 100);
    else
        delegate_->endProgress(text(u"Add cancelled.").get(), 0);
    // With the list empty again, a later walk outside this method counts files but picks none.
    supportedExtensions_ = ZvArray::array();

    // tracksAdded_ rises when a file is picked, before its batch is written, so the count alone
    // does not prove that anything was stored; importFailed_ supplies the rest.
    return tracksAdded_ > 0 && !importFailed_;
}

} // namespace Zelvora::Recordcase
