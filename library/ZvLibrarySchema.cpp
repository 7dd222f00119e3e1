/*
 * Constant tables describe the library's tables, their indexes and its default lists, and one
 * lookup finds the type code of a tracks column. Each array ends in an entry whose texts are null,
 * which is how a loop such as the one in tracksColumnType finds its end, so new entries go before
 * it. Column names appear again as plain text in the index tables, in the list SQL and in the
 * delete trigger. Nothing ties these together at compile time, so a rename has to be made in all
 * of them.
 */
#include "library/ZvLibrarySchema.h"

#include <cctype>

namespace Zelvora::Database {

const ZvColumnDescriptor metadataTableColumns[] = {
    {"Key", 0, 0, 0},
    {"MajorVersion", 1, 4, 0},
    {"MinorVersion", 1, 4, 0},
    {"ApplicationVersion", 1, 4, 0},
    {"MusicFolder", 3, 0, 0},
    {"TextSearchColumnNames", 3, 0, 0},
    {nullptr, 0, 0, 0},
};

// tracksTableColumnCount in the header is a separate constant, 36, that counts these columns
// without the closing entry; change both together. Names must differ by more than case, since
// tracksColumnType returns the type of the first match.
const ZvColumnDescriptor tracksTableColumns[] = {
    {"Key", 0, 0, 0},
    {"Album", 3, 0, 0},
    {"Artist", 3, 0, 0},
    {"BitRate", 1, 2, 0},
    {"Bpm", 2, 6, 2},
    {"Channels", 1, 2, 0},
    {"Comment", 3, 0, 0},
    {"Added", 5, 0, 0},
    {"Modified", 5, 0, 0},
    {"Encoder", 3, 0, 0},
    {"Format", 3, 0, 0},
    {"Grouping", 3, 0, 0},
    {"Genre", 3, 0, 0},
    {"Version", 3, 0, 0},
    {"ID3Tag", 3, 0, 0},
    {"Kind", 3, 0, 0},
    {"LastPlayed", 5, 0, 0},
    {"Title", 3, 0, 0},
    {"PathOnly", 3, 0, 0},
    {"Filename", 3, 0, 0},
    {"PlayCount", 1, 4, 0},
    {"Rating", 1, 1, 0},
    {"ReplayGain", 2, 4, 2},
    {"SampleRate", 1, 4, 0},
    {"PlayLength", 5, 0, 0},
    {"TrackNumber", 1, 4, 0},
    {"TrackTotal", 1, 4, 0},
    {"Year", 1, 4, 0},
    {"AutoCue", 2, 4, 2},
    {"Copyright", 3, 0, 0},
    {"FileOwner", 3, 0, 0},
    {"Publisher", 3, 0, 0},
    {"Scanned", 1, 1, 0},
    {"Mood", 3, 0, 0},
    {"ISRC", 3, 0, 0},
    {"Flags", 1, 2, 0},
    {nullptr, 0, 0, 0},
};

// Every tracks column except Key is listed, 35 of the 36.
const ZvIndexDescriptor tracksTableIndexes[] = {
    {"Album", "Album"},
    {"Artist", "Artist"},
    {"BitRate", "BitRate"},
    {"Bpm", "Bpm"},
    {"Channels", "Channels"},
    {"Comment", "Comment"},
    {"Added", "Added"},
    {"Modified", "Modified"},
    {"Encoder", "Encoder"},
    {"Format", "Format"},
    {"Grouping", "Grouping"},
    {"Genre", "Genre"},
    {"Version", "Version"},
    {"ID3Tag", "ID3Tag"},
    {"Kind", "Kind"},
    {"LastPlayed", "LastPlayed"},
    {"Title", "Title"},
    {"PathOnly", "PathOnly"},
    {"Filename", "Filename"},
    {"PlayCount", "PlayCount"},
    {"Rating", "Rating"},
    {"ReplayGain", "ReplayGain"},
    {"SampleRate", "SampleRate"},
    {"PlayLength", "PlayLength"},
    {"TrackNumber", "TrackNumber"},
    {"TrackTotal", "TrackTotal"},
    {"Year", "Year"},
    {"AutoCue", "AutoCue"},
    {"Copyright", "Copyright"},
    {"FileOwner", "FileOwner"},
    {"Publisher", "Publisher"},
    {"Scanned", "Scanned"},
    {"Mood", "Mood"},
    {"ISRC", "ISRC"},
    {"Flags", "Flags"},
    {nullptr, nullptr},
};

// TrackKey holds the Key of a tracks row, and triggerTrackDelete removes the cues of a deleted
// track by it.
const ZvColumnDescriptor cuesTableColumns[] = {
    {"Key", 0, 0, 0},
    {"TrackKey", 1, 8, 0},
    {"Name", 3, 0, 0},
    {"Start", 1, 8, 0},
    {"Length", 1, 8, 0},
    {"Type", 1, 2, 0},
    {nullptr, 0, 0, 0},
};

// Without this index the delete trigger would have to scan all cues for each deleted track.
const ZvIndexDescriptor cuesTableIndexes[] = {
    {"TrackKey", "TrackKey"},
    {nullptr, nullptr},
};

// A ZvDefaultQuery has a field for Name, Command, SortField, SortDescending and Type; the other
// columns have no counterpart there.
const ZvColumnDescriptor queriesTableColumns[] = {
    {"Key", 0, 0, 0},
    {"Name", 3, 0, 0},
    {"Command", 3, 0, 0},
    {"SortField", 3, 0, 0},
    {"SortDescending", 1, 2, 0},
    {"Type", 1, 2, 0},
    {"Row", 1, 2, 0},
    {"LastCountTimeStamp", 5, 0, 0},
    {"TrackCount", 1, 8, 0},
    {nullptr, 0, 0, 0},
};

// An entry is identified by its own Key, not by TrackKey.
const ZvColumnDescriptor staticlistsTableColumns[] = {
    {"Key", 0, 0, 0},
    {"PlaylistId", 3, 0, 0},
    {"TrackKey", 1, 2, 0},
    {"RowPosition", 1, 2, 0},
    {nullptr, 0, 0, 0},
};

const ZvIndexDescriptor staticlistsTableIndexes[] = {
    {"PlaylistId", "PlaylistId"},
    {"TrackKey", "TrackKey"},
    {"RowPosition", "RowPosition"},
    {nullptr, nullptr},
};

const ZvColumnDescriptor beatgridTableColumns[] = {
    {"Key", 0, 0, 0},
    {"TrackKey", 1, 2, 0},
    {"BeatData", 4, 0, 0},
    {nullptr, 0, 0, 0},
};

const ZvIndexDescriptor beatgridTableIndexes[] = {
    {"TrackKey", "TrackKey"},
    {nullptr, nullptr},
};

const ZvColumnDescriptor waitlistTableColumns[] = {
    {"Key", 0, 0, 0},
    {"TrackKey", 1, 2, 0},
    {"RowPosition", 1, 2, 0},
    {nullptr, 0, 0, 0},
};

const ZvIndexDescriptor waitlistTableIndexes[] = {
    {"TrackKey", "TrackKey"},
    {"RowPosition", "RowPosition"},
    {nullptr, nullptr},
};

const ZvColumnDescriptor loglistTableColumns[] = {
    {"Key", 0, 0, 0},
    {"TrackKey", 1, 2, 0},
    {"DateTimeStarted", 5, 0, 0},
    {"DateTimeEnded", 5, 0, 0},
    {"Flags", 1, 2, 0},
    {nullptr, 0, 0, 0},
};

// The logged lists in defaultQueries sort by DateTimeStarted, and "Logged session" also filters on
// it.
const ZvIndexDescriptor loglistTableIndexes[] = {
    {"TrackKey", "TrackKey"},
    {"DateTimeStarted", "DateTimeStarted"},
    {"DateTimeEnded", "DateTimeEnded"},
    {"Flags", "Flags"},
    {nullptr, nullptr},
};

// The type tells how command is written: 0x10 is a bare condition, 0x20 a whole select, and 0x01
// marks a built-in list, so 0x21 is a built-in select. A select keeps three %S markers, one for
// the columns and two after the condition. SQLite binds & tighter than =, so "flags & 1=0" tests
// the bit. "Older than 1 hour" needs LastPlayed<>'' because an empty text sorts before every date.
// ZvDefaultQueryCount, 11, leaves out the closing entry and must follow any change.
const ZvDefaultQuery defaultQueries[] = {
    {u"All Tracks", nullptr, nullptr, 0, 0x11},
    {u"Logged Tracks", u"select %S from tracks,loglist where tracks.key=loglist.trackkey %S %S",
     u"order by loglist.datetimestarted", 1, 0x21},
    {u"Logged Tracks (No autoplay)",
     u"select %S from tracks,loglist where loglist.flags & 1=0 and tracks.key=loglist.trackkey %S %S",
     u"order by loglist.datetimestarted", 1, 0x21},
    {u"Autoplay excluded", u"Flags & 1 = 1", u"Key", 0, 0x10},
    {u"Logged session",
     u"select %S from tracks,loglist where tracks.key=loglist.trackkey and "
     u"loglist.datetimestarted>'0000-00-00 00:00:00' %S %S",
     u"order by loglist.datetimestarted", 1, 0x21},
    {u"Last hour", u"LastPlayed>datetime('now','localtime','+3.5 seconds','-60 minutes')", u"LastPlayed", 1, 0x10},
    {u"Older than 1 hour",
     u"LastPlayed<datetime('now','localtime','+3.5 seconds','-60 minutes')  and LastPlayed<>'' and PlayCount<>0",
     u"LastPlayed", 1, 0x10},
    {u"Never played", u"PlayCount=0", u"Key", 1, 0x10},
    {u"Most played", u"playcount>0", u"playcount", 1, 0x10},
    {u"Scanned", u"scanned=1", u"Key", 0, 0x10},
    {u"Unscanned", u"scanned=0", u"Key", 0, 0x10},
    {nullptr, nullptr, nullptr, 0, 0},
};

// Tries the columns in table order. At most `length` units of the name are read, so it need not be
// terminated.
int32_t tracksColumnType(const char16_t* name, uint32_t length)
{
    if (!name)
        return -1;
    for (const ZvColumnDescriptor* column = tracksTableColumns; column->name; ++column) {
        uint32_t i = 0;
        for (; i < length && column->name[i]; ++i) {
            const char16_t unit = name[i];
            // Units above 0x7F are refused first: column names are ASCII, and std::tolower is
            // defined only for EOF and values that fit an unsigned char.
            if (unit > 0x7F || std::tolower(int(unit)) != std::tolower(static_cast<unsigned char>(column->name[i])))
                break;
        }
        // Both texts must end together. "bpm" with length 3 ends where "Bpm" does and gives 2;
        // "Art" only begins "Artist" and does not match. Length 0 matches nothing, as no column
        // name is empty.
        if (i == length && column->name[i] == '\0')
            return column->type;
    }
    return -1;
}

} // namespace Zelvora::Database
