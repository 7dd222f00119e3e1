/*
 * Collects files that were read and writes them to the database in one transaction. Entries pile
 * up through add until isDue reports that batchTime has passed since the last reset; commit then
 * takes them all out and starts the next batch.
 */
#include "library/ZvImportBatch.h"

#include "audio/tags/ZvTags.h"
#include "library/ZvDatabaseRecord.h"
#include "library/ZvTransaction.h"

#include <algorithm>

namespace Zelvora::Recordcase {

ZvImportBatch::ZvImportBatch()
{
    reset();
}

ZvImportBatch::~ZvImportBatch() = default;

void ZvImportBatch::reset()
{
    entries_.clear();
    started_ = std::chrono::steady_clock::now();
}

void ZvImportBatch::add(Entry entry)
{
    entries_.push_back(std::move(entry));
}

// Scans every entry, so each one added needs a non-null path; a null argument is never contained.
bool ZvImportBatch::contains(const ZvString* path) const
{
    return path && std::any_of(entries_.begin(), entries_.end(),
                               [path](const Entry& entry) { return entry.path->isEqualToString(path); });
}

// Looks only at the clock, so an empty batch becomes due too; commit then just restarts the clock
// and returns true.
bool ZvImportBatch::isDue() const
{
    return std::chrono::steady_clock::now() - started_ >= batchTime;
}

bool ZvImportBatch::commit(Database::ZvDatabase* database, const std::function<bool(const Entry&)>& write,
                           const std::function<bool(size_t)>& finish)
{
    std::vector<Entry> entries;
    // The entries move out before anything is written, so the batch is empty on every return. The
    // clock restarts here as well, which makes the writing time count towards the next batch's 250
    // ms.
    entries.swap(entries_);
    reset();
    if (entries.empty()) return true;
    Database::ZvTransaction block(database);
    // isGood is tested before the first write too, so a transaction that did not start gets no
    // writes.
    for (const Entry& entry : entries)
        if (!block.isGood() || !write(entry)) return block.fail();
    if (!finish(entries.size())) return block.fail();
    return block.commit();
}

} // namespace Zelvora::Recordcase
