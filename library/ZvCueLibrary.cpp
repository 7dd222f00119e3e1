#include "library/ZvCueLibrary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"
#include "library/ZvDatabase.h"
#include "library/ZvDatabaseRecord.h"
#include "foundation/ZvLockScope.h"
#include "library/ZvMemoryTable.h"

#include <algorithm>
#include <cmath>

namespace Zelvora::Recordcase {

using Threads::ZvLockScope;

namespace {

// The same time in the track at another rate. Positions count the lead-in, which is the same
// number of frames at every rate, and 0 marks a cue that follows the auto-cue point.
int32_t positionAtRate(int32_t position, uint32_t from, uint32_t to)
{
    if (position == 0 || from == to || from == 0 || to == 0)
        return position;
    const double lead = ZvCueLibrary::autoCueOffsetFrames;
    return int32_t(std::llround((double(position) - lead) * double(to) / double(from) + lead));
}

int32_t lengthAtRate(int32_t length, uint32_t from, uint32_t to)
{
    if (from == to || from == 0 || to == 0)
        return length;
    return int32_t(std::llround(double(length) * double(to) / double(from)));
}

} // namespace

ZvCueLibrary* ZvCueLibrary::alloc() { return ZvNew("ZvCueLibrary::alloc", [] { return new ZvCueLibrary; }); }

ZvCueLibrary::ZvCueLibrary() : lock_(Threads::ZvLock::newLock()) {}

ZvCueLibrary* ZvCueLibrary::initWithTrackKey(int64_t trackKey, Database::ZvDatabase* database)
{
    if (!database)
        return ZvFailInit(this);
    // Nobody else sees the list yet, so the queries run without its lock: the list's lock is
    // never taken before the connection's (see save).
    trackKey_ = trackKey;
    database_.assign(database);
    presentedRate_ = defaultFrameRate();
    auto track = database_->memoryTableWithValues(u"select AutoCue from tracks where Key=?1", {trackKey});
    // AutoCue is in milliseconds; it becomes frames at the rate the list gives positions at,
    // the rate the deck places its own auto cue at.
    if (track && track->rowCount() > 0)
        autoCueMilliseconds_ = track->valueAt(0, 0)->doubleValue();
    autoCueFrames_ = float(autoCueMilliseconds_ * (presentedRate_ / 1000.0));
    loadedRows_ = database_->memoryTableWithValues(u"select * from cues where TrackKey=?1", {trackKey});
    if (loadedRows_) {
        // Columns: Key, TrackKey, Name, Start, Length, Type.
        const int32_t count = loadedRows_->rowCount();
        for (int32_t row = 0; row < count; ++row) {
            const int32_t start = loadedRows_->valueAt(3, row)->intValue();
            const int32_t length = loadedRows_->valueAt(4, row)->intValue();
            Cue cue;
            cue.dirty = false;
            cue.type = loadedRows_->valueAt(5, row)->intValue();
            cue.name = loadedRows_->valueAt(2, row);
            cue.key = int64_t(loadedRows_->valueAt(0, row)->doubleValue());
            cue.keptStoredStart = start;
            cue.storedStart = positionAtRate(start, storedFrameRate, presentedRate_);
            // An unset cue sits at the auto-cue point; without one it is a plain cue at the
            // start of the track.
            cue.atAutoCue = start == 0;
            cue.keptLength = cue.atAutoCue && autoCueFrames_ == 0.0f ? 0 : length;
            cue.length = lengthAtRate(cue.keptLength, storedFrameRate, presentedRate_);
            if (cue.atAutoCue) {
                cue.start = autoCueStartLocked();
                cue.keptStart = positionAtRate(cue.start, presentedRate_, storedFrameRate);
            } else {
                cue.start = positionAtRate(start, storedFrameRate, presentedRate_);
                cue.keptStart = start;
            }
            cues_.push_back(std::move(cue));
        }
        storedCount_ = count;
        if (count > 0)
            selectedIndex_ = 0;
    }
    structureChanged_ = false;
    return this;
}

int32_t ZvCueLibrary::autoCueStartLocked() const { return int32_t(std::trunc(autoCueFrames_)) + autoCueOffsetFrames; }

void ZvCueLibrary::followRateLocked()
{
    const uint32_t rate = frameRate_ != 0 ? frameRate_ : defaultFrameRate();
    if (rate == presentedRate_)
        return;
    presentedRate_ = rate;
    autoCueFrames_ = float(autoCueMilliseconds_ * (rate / 1000.0));
    // From the kept positions, never from the last rate's: changes back and forth do not drift.
    for (Cue& cue : cues_) {
        if (cue.atAutoCue) {
            cue.start = autoCueStartLocked();
            cue.keptStart = positionAtRate(cue.start, rate, storedFrameRate);
        } else {
            cue.start = positionAtRate(cue.keptStart, storedFrameRate, rate);
        }
        cue.storedStart = positionAtRate(cue.keptStoredStart, storedFrameRate, rate);
        cue.length = lengthAtRate(cue.keptLength, storedFrameRate, rate);
    }
}

void ZvCueLibrary::setFrameRate(uint32_t rate)
{
    ZvLockScope hold(lock_.get());
    frameRate_ = rate;
    followRateLocked();
}

uint32_t ZvCueLibrary::frameRate()
{
    ZvLockScope hold(lock_.get());
    followRateLocked();
    return presentedRate_;
}

ZvCueLibrary::Cue* ZvCueLibrary::cueAt(int32_t index)
{
    followRateLocked();
    if (index == -1)
        index = selectedIndex_;
    if (index < 0 || index >= int32_t(cues_.size()))
        return nullptr;
    return &cues_[size_t(index)];
}

void ZvCueLibrary::setStartLocked(Cue& cue, int32_t start)
{
    cue.start = start;
    cue.storedStart = start;
    cue.keptStart = positionAtRate(start, presentedRate_, storedFrameRate);
    cue.keptStoredStart = cue.keptStart;
}

void ZvCueLibrary::setLengthLocked(Cue& cue, int32_t length)
{
    cue.length = length;
    cue.keptLength = lengthAtRate(length, presentedRate_, storedFrameRate);
}

ZvObjectPtr<ZvNumber> ZvCueLibrary::storedKeyAt(int32_t index)
{
    ZvLockScope hold(lock_.get());
    const Cue* cue = cueAt(index);
    return ZvNumber::numberWithLongLong(cue ? cue->key : 0);
}

ZvObjectPtr<ZvNumber> ZvCueLibrary::trackKey() { return ZvNumber::numberWithLongLong(trackKey_); }

ZvObjectPtr<ZvString> ZvCueLibrary::nameAt(int32_t index)
{
    ZvLockScope hold(lock_.get());
    const Cue* cue = cueAt(index);
    return cue && cue->name ? cue->name : ZvString::string();
}

ZvObjectPtr<ZvNumber> ZvCueLibrary::startAt(int32_t index)
{
    ZvLockScope hold(lock_.get());
    const Cue* cue = cueAt(index);
    return ZvNumber::numberWithInt(cue ? cue->start : 0);
}

ZvObjectPtr<ZvNumber> ZvCueLibrary::storedStartAt(int32_t index)
{
    ZvLockScope hold(lock_.get());
    const Cue* cue = cueAt(index);
    return ZvNumber::numberWithInt(cue ? cue->storedStart : 0);
}

ZvObjectPtr<ZvNumber> ZvCueLibrary::lengthAt(int32_t index)
{
    ZvLockScope hold(lock_.get());
    const Cue* cue = cueAt(index);
    return ZvNumber::numberWithInt(cue ? cue->length : 0);
}

ZvObjectPtr<ZvNumber> ZvCueLibrary::typeAt(int32_t index)
{
    ZvLockScope hold(lock_.get());
    const Cue* cue = cueAt(index);
    return ZvNumber::numberWithInt(cue ? cue->type : 0);
}

bool ZvCueLibrary::moveCue(int32_t from, int32_t to)
{
    ZvLockScope hold(lock_.get());
    const int32_t count = int32_t(cues_.size());
    if (from < 0 || from >= count || to < 0)
        return false;
    to = std::min(to, count);
    structureChanged_ = true;
    Cue moved = cues_[size_t(from)];
    cues_.insert(cues_.begin() + to, std::move(moved));
    cues_.erase(cues_.begin() + (to <= from ? from + 1 : from));
    return true;
}

void ZvCueLibrary::setName(const ZvString* name, int32_t index)
{
    ZvLockScope hold(lock_.get());
    if (Cue* cue = cueAt(index)) {
        cue->name.assign(const_cast<ZvString*>(name));
        cue->dirty = true;
    }
}

void ZvCueLibrary::setStart(const ZvNumber* value, int32_t index)
{
    ZvLockScope hold(lock_.get());
    Cue* cue = cueAt(index);
    if (cue && value) {
        setStartLocked(*cue, value->intValue());
        cue->atAutoCue = false;
        cue->dirty = true;
    }
}

void ZvCueLibrary::setLength(const ZvNumber* value, int32_t index)
{
    ZvLockScope hold(lock_.get());
    Cue* cue = cueAt(index);
    if (cue && value) {
        setLengthLocked(*cue, value->intValue());
        cue->dirty = true;
    }
}

void ZvCueLibrary::setType(const ZvNumber* value, int32_t index)
{
    ZvLockScope hold(lock_.get());
    Cue* cue = cueAt(index);
    if (cue && value) {
        cue->type = value->intValue();
        cue->dirty = true;
    }
}

void ZvCueLibrary::placeAtLoad(const ZvNumber* start, const ZvNumber* length, int32_t index)
{
    ZvLockScope hold(lock_.get());
    Cue* cue = cueAt(index);
    if (!cue || !start)
        return;
    // Neither dirty nor the stored start: a deck that only loaded the track stores nothing of it.
    cue->start = start->intValue();
    cue->keptStart = positionAtRate(cue->start, presentedRate_, storedFrameRate);
    if (length)
        setLengthLocked(*cue, length->intValue());
    cue->atAutoCue = true;
}

bool ZvCueLibrary::followsAutoCue(int32_t index)
{
    ZvLockScope hold(lock_.get());
    const Cue* cue = cueAt(index);
    return cue && cue->atAutoCue;
}

int32_t ZvCueLibrary::count()
{
    ZvLockScope hold(lock_.get());
    return int32_t(cues_.size());
}

void ZvCueLibrary::addCue(int32_t type, const ZvString* name, int32_t start, int32_t length)
{
    ZvLockScope hold(lock_.get());
    followRateLocked();
    Cue cue;
    cue.dirty = true;
    cue.type = type;
    cue.name.assign(const_cast<ZvString*>(name));
    cue.atAutoCue = start == 0;
    setStartLocked(cue, cue.atAutoCue ? autoCueStartLocked() : start);
    setLengthLocked(cue, cue.atAutoCue ? 0 : length);
    cues_.push_back(std::move(cue));
}

bool ZvCueLibrary::removeCue(int32_t index)
{
    ZvLockScope hold(lock_.get());
    if (index < 0 || index >= int32_t(cues_.size()))
        return false;
    cues_.erase(cues_.begin() + index);
    structureChanged_ = true;
    selectedIndex_ = std::min(selectedIndex_.load(), int32_t(cues_.size()) - 1);
    return true;
}

void ZvCueLibrary::select(int32_t index)
{
    ZvLockScope hold(lock_.get());
    const int32_t count = int32_t(cues_.size());
    selectedIndex_ = count == 0 ? -1 : std::clamp(index, 0, count - 1);
}

int32_t ZvCueLibrary::selectedIndex() { return selectedIndex_; }

ZvObjectPtr<ZvArray> ZvCueLibrary::names()
{
    ZvLockScope hold(lock_.get());
    if (selectedIndex_ == -1)
        return nullptr;
    auto list = ZvMutableArray::arrayWithCapacity(uint32_t(cues_.size()));
    for (const Cue& cue : cues_)
        list->addObject(cue.name ? cue.name.get() : ZvString::string().get());
    return list;
}

float ZvCueLibrary::autoCueFrames()
{
    ZvLockScope hold(lock_.get());
    followRateLocked();
    return autoCueFrames_;
}

bool ZvCueLibrary::rewriteAll()
{
    // All or nothing: a failed insert rolls the deletion back, so the stored cues survive.
    if (!database_->execute(u"SAVEPOINT cueRewrite"))
        return false;
    bool ok = database_->executeWithValues(u"delete from cues where TrackKey=?1", {trackKey_});
    std::vector<int64_t> keys;
    keys.reserve(cues_.size());
    for (size_t i = 0; ok && i < cues_.size(); ++i) {
        const Cue& cue = cues_[i];
        auto record = Database::ZvDatabaseRecord::databaseRecord();
        record->setValueForKey(cue.name ? cue.name.get() : ZvString::string().get(), u"Name");
        record->setValueForKey(ZvNumber::numberWithInt(cue.keptStoredStart).get(), u"Start");
        record->setValueForKey(ZvNumber::numberWithInt(cue.keptLength).get(), u"Length");
        record->setValueForKey(ZvNumber::numberWithInt(cue.type).get(), u"Type");
        record->setValueForKey(ZvNumber::numberWithLongLong(trackKey_).get(), u"TrackKey");
        ok = database_->insertRecord(u"cues", record.get());
        // The savepoint holds the connection for this thread, so the row id is our insert's.
        if (ok)
            keys.push_back(database_->lastInsertRowId()->longLongValue());
    }
    if (!ok) {
        database_->execute(u"ROLLBACK TO cueRewrite");
        database_->execute(u"RELEASE cueRewrite");
        return false;
    }
    if (!database_->execute(u"RELEASE cueRewrite"))
        return false;
    for (size_t i = 0; i < cues_.size(); ++i) {
        cues_[i].key = keys[i];
        cues_[i].dirty = false;
    }
    storedCount_ = int32_t(cues_.size());
    return true;
}

void ZvCueLibrary::save()
{
    if (!loadedRows_)
        return;
    // Nothing to store leaves the connection alone: a track is released on whatever thread
    // held it last, also after the library was opened again over the same connection object.
    {
        ZvLockScope hold(lock_.get());
        if (!hasUnsavedChanges())
            return;
    }
    // The savepoint holds the connection for this thread before the list's lock is taken: a
    // thread inside a BEGIN ... END block that reads the list takes them in the same order.
    const bool held = database_->execute(u"SAVEPOINT cueSave");
    {
        ZvLockScope hold(lock_.get());
        saveLocked();
    }
    if (held)
        database_->execute(u"RELEASE cueSave");
}

bool ZvCueLibrary::needsRewrite() const
{
    bool rewrite = int32_t(cues_.size()) != storedCount_ || structureChanged_;
    // A cue without a row can only be stored by a rewrite.
    for (const Cue& cue : cues_)
        rewrite = rewrite || cue.key == 0;
    return rewrite;
}

bool ZvCueLibrary::hasUnsavedChanges() const
{
    return needsRewrite() || std::any_of(cues_.begin(), cues_.end(), [](const Cue& cue) { return cue.dirty; });
}

void ZvCueLibrary::saveLocked()
{
    const bool rewrite = needsRewrite();
    if (rewrite) {
        structureChanged_ = true;
        // On failure the change stays pending, so the next save tries again.
        if (rewriteAll())
            structureChanged_ = false;
        return;
    }
    for (Cue& cue : cues_) {
        if (!cue.dirty)
            continue;
        // The stored start, as a rewrite writes it: a cue the DJ placed holds its place there, an
        // unset one stays unset (0) when only its name, length or type changed.
        if (database_->executeWithValues(u"update cues set Name=?1,Start=?2,Length=?3,Type=?4 where Key=?5",
                                         {cue.name, cue.keptStoredStart, cue.keptLength, cue.type, cue.key}))
            cue.dirty = false;
    }
    structureChanged_ = false;
}

const CLASSINFO* ZvCueLibrary::classInfo() const { return &classRecord; }

ZvCueLibrary::~ZvCueLibrary()
{
    save();
    cues_.clear();
    loadedRows_ = nullptr;
    database_ = nullptr;
}

} // namespace Zelvora::Recordcase
