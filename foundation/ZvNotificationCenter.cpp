#include "foundation/ZvNotificationCenter.h"

#include "foundation/ZvConditionLock.h"
#include "foundation/ZvFatal.h"
#include "foundation/ZvNotification.h"
#include "foundation/ZvNotificationObserver.h"
#include "foundation/ZvString.h"
#include "platform/PlatformThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Zelvora {

namespace {

// A table in the dictionaries' order: 8 buckets (growing eightfold once an addition takes the
// load above 4 per bucket), entries ordered by (hash AND (buckets - 1)), then by hash, equal
// hashes in the order added. Keys are told apart by the caller's match, never by hash alone.
template <class Key, class Value>
class HashOrderTable
{
public:
    struct Entry
    {
        Key key;
        uint32_t hash = 0;
        Value value;
    };

    HashOrderTable() : buckets_(kInitialBuckets) {}

    bool empty() const noexcept { return count_ == 0; }
    uint32_t count() const noexcept { return count_; }

    template <class Match>
    Entry* find(uint32_t hash, Match&& match)
    {
        for (Entry& entry : bucketFor(hash))
            if (entry.hash == hash && match(entry.key))
                return &entry;
        return nullptr;
    }

    // The caller has made sure the key is not there yet.
    void add(Key key, uint32_t hash, Value value)
    {
        place(bucketFor(hash), Entry{std::move(key), hash, std::move(value)});
        if (++count_ > kLoadPerBucket * buckets_.size())
            grow();
    }

    template <class Visit>
    void forEach(Visit&& visit)
    {
        for (Bucket& bucket : buckets_)
            for (Entry& entry : bucket)
                visit(entry);
    }

    template <class Predicate>
    void removeIf(Predicate&& predicate)
    {
        for (Bucket& bucket : buckets_) {
            auto kept = std::remove_if(bucket.begin(), bucket.end(), predicate);
            count_ -= uint32_t(bucket.end() - kept);
            bucket.erase(kept, bucket.end());
        }
    }

private:
    using Bucket = std::vector<Entry>;
    static constexpr size_t kInitialBuckets = 8;
    static constexpr size_t kLoadPerBucket = 4;

    Bucket& bucketFor(uint32_t hash) { return buckets_[hash & (buckets_.size() - 1)]; }

    static void place(Bucket& bucket, Entry&& entry)
    {
        auto after = std::upper_bound(bucket.begin(), bucket.end(), entry.hash,
                                      [](uint32_t hash, const Entry& other) { return hash < other.hash; });
        bucket.insert(after, std::move(entry));
    }

    void grow()
    {
        std::vector<Bucket> old(buckets_.size() * 8);
        old.swap(buckets_);
        // Walking the old order keeps entries of equal hash in the order they were added.
        for (Bucket& bucket : old)
            for (Entry& entry : bucket)
                place(bucketFor(entry.hash), std::move(entry));
    }

    std::vector<Bucket> buckets_;
    uint32_t count_ = 0;
};

// Senders and observers are keyed by address, which is also their hash value.
uint32_t addressHash(const void* address) noexcept
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

struct NoValue
{
};

using ObserverSet = HashOrderTable<ZvNotificationObserver*, NoValue>;
using SenderTable = HashOrderTable<const ZvObject*, ObserverSet>;
using NameTable = HashOrderTable<ZvObjectPtr<ZvString>, SenderTable>;

// One observer call a post has promised: made during the lookup, then worked through with no
// lock of the centre held.
struct Delivery
{
    enum class State : uint8_t
    {
        pending,
        running,
        cancelled,
        finished,
    };

    ZvNotificationObserver* observer = nullptr;
    const ZvString* name = nullptr;     // the key looked up: the posted name or every-name key
    const ZvObject* sender = nullptr;   // the sender looked up, or the any-sender object
    uint32_t threadId = 0;
    State state = State::pending;
};

// A thread inside removeObserver, waiting (or about to wait) for the deliveries its removal
// covers. Registered before the removal changes the tables, so that anyone who can see the
// registration gone also sees the remover.
struct Waiter
{
    ZvNotificationObserver* observer = nullptr;
    const ZvString* name = nullptr;     // null: every name
    const ZvObject* sender = nullptr;   // null: every sender
    uint32_t threadId = 0;
    uint64_t arrival = 0;               // order among removers, for breaking cycles
};

// The removal rule of removeObserver, applied to a delivery.
bool covers(ZvNotificationObserver* observer, const ZvString* name, const ZvObject* sender,
            const Delivery& delivery)
{
    return delivery.observer == observer && (!sender || delivery.sender == sender) &&
           (!name || delivery.name == name || name->isEqual(delivery.name));
}

std::mutex gCenterMutex;
std::atomic<ZvNotificationCenter*> gDefaultCenter{nullptr};
ZvObject* gAnySender = nullptr;              // under gCenterMutex
ZvString* gAllNotificationsKey = nullptr;    // under gCenterMutex

} // namespace

struct ZvNotificationCenter::Registrations
{
    NameTable names;
};

// Every delivery list being worked through, and the removers waiting on them. One mutex, never
// held while an observer runs and never taken while waiting for the delivery lock.
struct ZvNotificationCenter::Deliveries
{
    struct List
    {
        Delivery* first;
        size_t count;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<List> lists;
    std::vector<const Waiter*> waiters;
    uint64_t arrivals = 0;

    // The other threads now running a delivery that the waiter's removal covers.
    void blockers(const Waiter& waiter, std::vector<uint32_t>& out) const
    {
        for (const List& list : lists)
            for (size_t i = 0; i < list.count; ++i) {
                const Delivery& delivery = list.first[i];
                if (delivery.state == Delivery::State::running && delivery.threadId != waiter.threadId &&
                    covers(waiter.observer, waiter.name, waiter.sender, delivery))
                    out.push_back(delivery.threadId);
            }
    }

    // Makes the waiter visible to other removers and gives it its place in the arrival order.
    void enter(Waiter& waiter)
    {
        std::lock_guard guard(mutex);
        waiter.arrival = ++arrivals;
        waiters.push_back(&waiter);
    }

    // Waits while another thread runs a delivery the waiter's removal covers, unless that wait
    // could never end; then withdraws the waiter.
    void waitAndLeave(const Waiter& waiter)
    {
        std::unique_lock lock(mutex);
        while (mustWait(waiter) && !wouldDeadlock(waiter))
            changed.wait(lock);
        waiters.erase(std::find(waiters.begin(), waiters.end(), &waiter));
    }

    bool mustWait(const Waiter& waiter) const
    {
        std::vector<uint32_t> threads;
        blockers(waiter, threads);
        return !threads.empty();
    }

    // True when a thread the waiter would wait for is itself waiting, directly or through
    // other waiters, for a delivery running on the waiter's thread: then nobody would move.
    // Only removers that came earlier are followed, so of a cycle exactly the one that closed
    // it, the latest, gives up its wait, and the others keep their guarantee.
    bool wouldDeadlock(const Waiter& waiter) const
    {
        std::vector<uint32_t> pending;
        blockers(waiter, pending);
        std::vector<uint32_t> seen;
        while (!pending.empty()) {
            const uint32_t thread = pending.back();
            pending.pop_back();
            if (thread == waiter.threadId)
                return true;
            if (std::find(seen.begin(), seen.end(), thread) != seen.end())
                continue;
            seen.push_back(thread);
            for (const Waiter* other : waiters)
                if (other->arrival < waiter.arrival && other->threadId == thread)
                    blockers(*other, pending);
        }
        return false;
    }
};

// ---- Process-wide centre

void ZvNotificationCenter::initialize()
{
    std::lock_guard guard(gCenterMutex);
    if (gDefaultCenter.load(std::memory_order_acquire))
        return;
    gAnySender = ZvObject::alloc();
    gAllNotificationsKey = ZvString::stringWithUTF8String("ZvAllNotificationsKey").detach();
    gDefaultCenter.store(alloc()->init(gAnySender, gAllNotificationsKey), std::memory_order_release);
}

void ZvNotificationCenter::terminate()
{
    std::lock_guard guard(gCenterMutex);
    if (ZvNotificationCenter* center = gDefaultCenter.exchange(nullptr, std::memory_order_acq_rel))
        center->release();
    if (ZvString* key = std::exchange(gAllNotificationsKey, nullptr))
        key->release();
    if (ZvObject* sender = std::exchange(gAnySender, nullptr))
        sender->release();
}

ZvNotificationCenter* ZvNotificationCenter::defaultCenter() noexcept
{
    return gDefaultCenter.load(std::memory_order_acquire);
}

// ---- Construction

ZvNotificationCenter::ZvNotificationCenter() = default;

ZvNotificationCenter* ZvNotificationCenter::alloc()
{
    return ZvNew("ZvNotificationCenter::alloc", [] { return new ZvNotificationCenter; });
}

ZvNotificationCenter* ZvNotificationCenter::init(ZvObject* anySender, ZvString* allNotificationsKey)
{
    deliveryLock_ = Threads::ZvConditionLock::conditionLockWithCondition(0);
    if (!deliveryLock_ || !anySender || !allNotificationsKey)
        return ZvFailInit(this);
    auto* registrations = new (std::nothrow) Registrations;
    auto* deliveries = new (std::nothrow) Deliveries;
    if (!registrations || !deliveries)
        ZvFatalOutOfMemory("ZvNotificationCenter::init");
    registrations_.reset(registrations);
    deliveries_.reset(deliveries);
    anySender_.assign(anySender);
    allNotificationsKey_.assign(allNotificationsKey);
    return this;
}

ZvNotificationCenter::~ZvNotificationCenter()
{
    if (deliveryLock_) {
        deliveryLock_->lockWhenCondition(0);
        deliveryLock_->unlock();
    }
}

const CLASSINFO* ZvNotificationCenter::classInfo() const { return &classRecord; }

// ---- Registrations

void ZvNotificationCenter::addObserver(ZvNotificationObserver* observer, ZvString* name, ZvObject* sender)
{
    if (!observer)
        return;
    deliveryLock_->lockWhenCondition(0);
    ZvString* key = name ? name : allNotificationsKey_.get();
    const ZvObject* senderKey = sender ? sender : anySender_.get();

    const uint32_t nameHash = key->hash();
    auto sameName = [key](const ZvObjectPtr<ZvString>& stored) { return stored.get() == key || stored->isEqual(key); };
    NameTable::Entry* nameEntry = registrations_->names.find(nameHash, sameName);
    if (!nameEntry) {
        registrations_->names.add(ZvObjectPtr<ZvString>(key), nameHash, SenderTable{});
        nameEntry = registrations_->names.find(nameHash, sameName);
    }
    SenderTable& senders = nameEntry->value;
    auto sameSender = [senderKey](const ZvObject* stored) { return stored == senderKey; };
    SenderTable::Entry* senderEntry = senders.find(addressHash(senderKey), sameSender);
    if (!senderEntry) {
        senders.add(senderKey, addressHash(senderKey), ObserverSet{});
        senderEntry = senders.find(addressHash(senderKey), sameSender);
    }
    ObserverSet& observers = senderEntry->value;
    auto sameObserver = [observer](ZvNotificationObserver* stored) { return stored == observer; };
    if (!observers.find(addressHash(observer), sameObserver))
        observers.add(observer, addressHash(observer), NoValue{});
    deliveryLock_->unlock();
}

void ZvNotificationCenter::removeObserver(ZvNotificationObserver* observer, ZvString* name, ZvObject* sender)
{
    if (!observer && !name && !sender)
        return;
    Waiter self{observer, name, sender, Platform::currentThreadId()};
    if (observer)
        deliveries_->enter(self);
    deliveryLock_->lockWhenCondition(0);
    if (observer) {
        auto fromSenders = [&](SenderTable& senders) {
            senders.forEach([&](SenderTable::Entry& senderEntry) {
                if (!sender || senderEntry.key == sender)
                    senderEntry.value.removeIf([observer](const ObserverSet::Entry& entry) { return entry.key == observer; });
            });
            senders.removeIf([](const SenderTable::Entry& entry) { return entry.value.empty(); });
        };
        if (name) {
            // Names are unique up to equality, so the equal entry, if any, is the one found.
            if (NameTable::Entry* entry = registrations_->names.find(
                    name->hash(), [name](const ZvObjectPtr<ZvString>& stored) { return stored->isEqual(name); }))
                fromSenders(entry->value);
        } else {
            registrations_->names.forEach([&](NameTable::Entry& entry) { fromSenders(entry.value); });
        }
        registrations_->names.removeIf([](const NameTable::Entry& entry) { return entry.value.empty(); });

        // Deliveries of the removed registrations that have not reached the observer yet now
        // skip it, on every thread, this one included.
        std::lock_guard guard(deliveries_->mutex);
        for (const Deliveries::List& list : deliveries_->lists)
            for (size_t i = 0; i < list.count; ++i) {
                Delivery& delivery = list.first[i];
                if (delivery.state == Delivery::State::pending && covers(observer, name, sender, delivery))
                    delivery.state = Delivery::State::cancelled;
            }
    }
    deliveryLock_->unlock();
    if (observer)
        deliveries_->waitAndLeave(self);
}

// ---- Posting

void ZvNotificationCenter::postNotification(ZvNotification* notification)
{
    if (!notification)
        return;
    ZvString* name = notification->name();
    const ZvObject* sender = notification->object();
    if (sender) {
        dispatchForKey(notification, name, sender);
        dispatchForKey(notification, allNotificationsKey_.get(), sender);
    }
    dispatchForKey(notification, name, anySender_.get());
    dispatchForKey(notification, allNotificationsKey_.get(), anySender_.get());
}

void ZvNotificationCenter::postNotificationName(ZvString* name, ZvObject* sender, ZvDictionary* userInfo)
{
    if (!name)
        return;
    if (ZvObjectPtr<ZvNotification> notification = ZvNotification::notificationWithName(name, sender, userInfo))
        postNotification(notification.get());
}

void ZvNotificationCenter::dispatchForKey(ZvNotification* notification, ZvString* name, const ZvObject* sender)
{
    Threads::ZvConditionLock& lock = *deliveryLock_;
    std::vector<Delivery> list;

    // One more lookup in progress; the lock itself is free again, so lookups run side by side
    // while table changes wait for the count to come back to 0.
    lock.lock();
    lock.unlockWithCondition(lock.condition() + 1);
    if (NameTable::Entry* nameEntry = registrations_->names.find(
            name->hash(), [name](const ZvObjectPtr<ZvString>& stored) { return stored.get() == name || stored->isEqual(name); })) {
        if (SenderTable::Entry* senderEntry = nameEntry->value.find(
                addressHash(sender), [sender](const ZvObject* stored) { return stored == sender; })) {
            const uint32_t self = Platform::currentThreadId();
            list.reserve(senderEntry->value.count());
            senderEntry->value.forEach([&](ObserverSet::Entry& entry) {
                list.push_back(Delivery{entry.key, name, sender, self, Delivery::State::pending});
            });
        }
    }
    Deliveries& deliveries = *deliveries_;
    // Published before the lookup ends, so a removal (which waits for the count to reach 0)
    // always finds the deliveries it must cancel or wait for.
    if (!list.empty()) {
        std::lock_guard guard(deliveries.mutex);
        deliveries.lists.push_back({list.data(), list.size()});
    }
    lock.lock();
    lock.unlockWithCondition(lock.condition() - 1);
    if (list.empty())
        return;

    // Withdraws the list however the loop ends, and wakes removers that wait on it.
    struct Withdraw
    {
        Deliveries& deliveries;
        const Delivery* first;
        ~Withdraw()
        {
            std::lock_guard guard(deliveries.mutex);
            auto& lists = deliveries.lists;
            lists.erase(std::find_if(lists.begin(), lists.end(),
                                     [this](const Deliveries::List& list) { return list.first == first; }));
            if (!deliveries.waiters.empty())
                deliveries.changed.notify_all();
        }
    } withdraw{deliveries, list.data()};

    for (Delivery& delivery : list) {
        {
            std::lock_guard guard(deliveries.mutex);
            if (delivery.state == Delivery::State::cancelled)
                continue;
            delivery.state = Delivery::State::running;
        }
        delivery.observer->handleNotification(notification);
        std::lock_guard guard(deliveries.mutex);
        delivery.state = Delivery::State::finished;
        if (!deliveries.waiters.empty())
            deliveries.changed.notify_all();
    }
}

} // namespace Zelvora
