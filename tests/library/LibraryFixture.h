// Shared helpers of the library tests: the foundation services every test needs, a fresh
// folder per test under the process's private home, a delegate that records the progress it
// is shown, and short ways to read single values and add tracks.
#pragma once

#include "foundation/ZvArray.h"
#include "foundation/ZvData.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvMemoryTable.h"
#include "library/ZvRecordset.h"
#include "tests/support/TestStrings.h"
#include "library/ZvRecordcaseDelegate.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace LibraryTest {

// A new empty folder (its path ends without "/").
std::string freshFolder();
// The library file's path inside a fresh folder.
std::string freshLibraryPath();

Zelvora::ZvObjectPtr<Zelvora::ZvString> zv(const std::string& utf8);
std::string utf8(const Zelvora::ZvString* text);

// The first cell of the query's result as text / as an integer ("" and 0 when none).
std::string scalarText(Zelvora::Database::ZvDatabase* database, const std::string& sql);
int64_t scalarInt(Zelvora::Database::ZvDatabase* database, const std::string& sql);
// Every row of column 0.
std::vector<std::string> columnValues(Zelvora::Database::ZvDatabase* database, const std::string& sql);
// The whole content of the file as text: every schema entry, then every row of every table
// (NULL told apart from the empty text), in a fixed order. Equal dumps mean equal content.
std::string databaseDump(Zelvora::Database::ZvDatabase* database);
// "ok" when the file is sound.
std::string integrityCheck(Zelvora::Database::ZvDatabase* database);

// Inserts a "tracks" row with the given text values (column -> value) and answers its Key.
int64_t insertTrack(Zelvora::Database::ZvDatabase* database, const std::map<std::string, std::string>& columns);

// Records every call as one line: "begin <title> <cancellable>", "update <text> <percent>",
// "text <text>", "end <text> <percent>". updateProgress answers false from call number
// `cancelAtUpdate` on (0: never).
class RecordingDelegate : public Zelvora::Recordcase::ZvRecordcaseDelegate
{
public:
    void beginProgress(const Zelvora::ZvString* title, bool cancellable, int32_t reserved) override;
    bool updateProgress(const Zelvora::ZvString* text, int32_t percent) override;
    bool showProgressText(const Zelvora::ZvString* text) override;
    void endProgress(const Zelvora::ZvString* text, int32_t percent) override;
    bool shouldAddMusicWhenEmpty() override { return false; }

    std::vector<std::string> calls;
    int32_t cancelAtUpdate = 0;
    int32_t updates = 0;
    int32_t begins = 0;
    int32_t ends = 0;
};

} // namespace LibraryTest
