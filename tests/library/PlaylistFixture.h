// A generated library for the playlist model's tests and benchmark: a new library file with
// its built-in lists and N tracks of predictable values, made once per size and process and
// handed out as fresh copies. Track i (its Key, 1..N) has:
//   Artist "Artist %03d" of (i * 7) % 200, Title "Title %05d" of i (every i % 1000 == 7 is
//   "Love %d" instead), Album "Album %d" of i % 500, Genre kGenres[i % 8], Bpm 90 + i % 61,
//   PlayCount i % 5, Scanned i % 2, Year 1970 + i % 50, PathOnly "/music/%d" of i % 100,
//   Filename "track%05d.mp3" of i, Comment NULL when i % 3 == 0 and "c%d" otherwise,
//   Grouping "O'Brien" for i == 42; the free-text index holds Artist, Title, Album and Genre.
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvPlaylistLibrary.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace PlaylistTest {

inline constexpr const char* kGenres[] = {"House", "Techno", "Disco", "Funk", "Soul", "Jazz", "Rock", "Pop"};

// Writes a new library with `tracks` tracks at the path; false when that fails.
bool generateLibrary(const std::string& path, int32_t tracks);
// A fresh copy, inside `folder`, of the library with that many tracks (generated on first use).
std::string copyOfGeneratedLibrary(const std::string& folder, int32_t tracks);

Zelvora::ZvObjectPtr<Zelvora::ZvString> zs(const std::string& utf8);
std::string text(const Zelvora::ZvString* s);
Zelvora::ZvObjectPtr<Zelvora::ZvArray> names(std::initializer_list<const char*> items);

Zelvora::ZvObjectPtr<Zelvora::Database::ZvDatabase> openDatabase(const std::string& path);
// A model opened over the database, as the playlist source makes it.
Zelvora::ZvObjectPtr<Zelvora::Recordcase::ZvPlaylistLibrary> openModel(Zelvora::Database::ZvDatabase* database);

// Adds a "queries" row at the end of the list tree; answers its Key.
int64_t addList(Zelvora::Database::ZvDatabase* database, const std::string& name, const std::string& command,
                int32_t type, const std::string& sortField = "", int32_t sortDescending = 0);
// Adds a static list (Type 0x100, Command = its own Key) holding the tracks in order (RowPosition
// 1, 2, ...); answers its PlaylistId.
int32_t addStaticList(Zelvora::Database::ZvDatabase* database, const std::string& name,
                      const std::vector<int32_t>& trackKeys);

} // namespace PlaylistTest
