// ZvImportBatch: the files an import walk has read (track row and tags) and not yet written.
// The walk reads outside any transaction and commits the batch once it is due, so the write
// lock is held only while a batch is written and other connections get it within a fraction
// of a second. Owned by the walk; one thread.
//
//     ZvImportBatch batch;
//     batch.add({path, record, tags});
//     if (batch.isDue()) ok = batch.commit(database, writeOne, [](size_t) { return true; });
#pragma once

#include "foundation/ZvObjectPtr.h"
#include "foundation/ZvString.h"

#include <chrono>
#include <functional>
#include <vector>

namespace Zelvora::Tags {
class ZvTags;
} // namespace Zelvora::Tags

namespace Zelvora::Database {
class ZvDatabase;
class ZvDatabaseRecord;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

class ZvImportBatch
{
public:
    struct Entry
    {
        ZvObjectPtr<ZvString> path;
        ZvObjectPtr<Database::ZvDatabaseRecord> record;
        ZvObjectPtr<Tags::ZvTags> tags;
    };

    // The longest a walk reads files before it commits what it read.
    static constexpr std::chrono::milliseconds batchTime{250};

    ZvImportBatch();
    ~ZvImportBatch();

    // Empties the batch and starts its clock.
    void reset();
    void add(Entry entry);
    bool contains(const ZvString* path) const;
    bool isDue() const;
    size_t size() const { return entries_.size(); }
    // Writes every entry, then `finish` (with the entry count), in one transaction; the batch
    // is empty afterwards either way. False, with the whole batch rolled back, when a write
    // or `finish` fails.
    bool commit(Database::ZvDatabase* database, const std::function<bool(const Entry&)>& write,
                const std::function<bool(size_t)>& finish);

private:
    std::vector<Entry> entries_;
    std::chrono::steady_clock::time_point started_;
};

} // namespace Zelvora::Recordcase
