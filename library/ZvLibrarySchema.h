// The layout of the library file "Torvex Library.zvl": the descriptor tables of its tables
// and indexes, the free-text table, the delete trigger and the built-in smart lists that a new
// file receives. Constant data, read by the recordcase when it creates or repairs a file and
// by the playlist model to look up column types; any thread.
#pragma once

#include "library/ZvDatabase.h"

#include <cstdint>

namespace Zelvora::Database {

// The schema version a new file is stamped with.
inline constexpr int32_t ZvLibraryMajorVersion = 2;
inline constexpr int32_t ZvLibraryMinorVersion = 4;

// Bits of queries.Type.
inline constexpr int32_t ZvQueryTypeBuiltIn = 0x0001;
inline constexpr int32_t ZvQueryTypeWhereClause = 0x0010;
inline constexpr int32_t ZvQueryTypeFullSelect = 0x0020;
inline constexpr int32_t ZvQueryTypeNewStaticList = 0x0100;
inline constexpr int32_t ZvQueryTypeStaticList = 0x0F00;
inline constexpr int32_t ZvQueryTypeGroup = 0x1000;

extern const ZvColumnDescriptor metadataTableColumns[];
extern const ZvColumnDescriptor tracksTableColumns[];
inline constexpr int32_t tracksTableColumnCount = 36;
extern const ZvIndexDescriptor tracksTableIndexes[];
extern const ZvColumnDescriptor cuesTableColumns[];
extern const ZvIndexDescriptor cuesTableIndexes[];
extern const ZvColumnDescriptor queriesTableColumns[];
extern const ZvColumnDescriptor staticlistsTableColumns[];
extern const ZvIndexDescriptor staticlistsTableIndexes[];
extern const ZvColumnDescriptor beatgridTableColumns[];
extern const ZvIndexDescriptor beatgridTableIndexes[];
extern const ZvColumnDescriptor waitlistTableColumns[];
extern const ZvIndexDescriptor waitlistTableIndexes[];
extern const ZvColumnDescriptor loglistTableColumns[];
extern const ZvIndexDescriptor loglistTableIndexes[];

// The free-text table and the trigger that removes everything hanging on a deleted track.
inline constexpr char16_t ZvTrackSearchCreateSql[] = u"create virtual table trackSearch using fts3(TrackKey,TextData)";
inline constexpr char16_t ZvTrackDeleteTriggerName[] = u"triggerTrackDelete";
inline constexpr char16_t ZvTrackDeleteTriggerSql[] =
    u"CREATE TRIGGER triggerTrackDelete DELETE ON tracks BEGIN DELETE FROM cues WHERE TrackKey = old.Key;"
    u"DELETE FROM beatgrid WHERE TrackKey = old.Key;DELETE FROM staticlists WHERE TrackKey = old.Key;"
    u"DELETE FROM trackSearch WHERE TrackKey = old.Key;DELETE FROM loglist WHERE TrackKey = old.Key;"
    u"DELETE FROM waitlist WHERE TrackKey = old.Key;END";

// One built-in smart list; null texts are written as empty texts. The table ends with a
// record whose name is null.
struct ZvDefaultQuery
{
    const char16_t* name;
    const char16_t* command;
    const char16_t* sortField;
    int32_t sortDescending;
    int32_t type;
};

inline constexpr int32_t ZvDefaultQueryCount = 11;
extern const ZvDefaultQuery defaultQueries[];

// The type code of a "tracks" column, found by name without regard to case; -1 when the name
// is not a column of "tracks".
int32_t tracksColumnType(const char16_t* name, uint32_t length);

} // namespace Zelvora::Database
