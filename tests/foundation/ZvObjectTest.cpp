/*
 * Checks the reference counting, class records and default behaviour of the base object, and then
 * the smart pointer built on top of them. Most ownership tests follow one pattern: a Probe is
 * given the address of a local counter, references are added and dropped, and the counter shows
 * whether and when the object died. A raw object starts with one reference, which the test either
 * releases by hand or hands to a smart pointer with adopt. Reading the retain count between steps
 * shows which operations add an owner and which only move one.
 */
#include "foundation/ZvArray.h"
#include "foundation/ZvCharacterSet.h"
#include "foundation/ZvMutableString.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvObject.h"
#include "foundation/ZvObjectPtr.h"

#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Zelvora;

namespace {

// An object that counts its destructions and may own another object.
class Probe : public ZvObject
{
public:
    // The caller owns the one reference the new object starts with and must release it or pass it
    // to adopt.
    static Probe* alloc(int* destroyed) { return new Probe(destroyed); }

    // Released after the destructor body has run, so a dying probe counts itself first and then
    // lets go of the object it holds.
    ZvObjectPtr<ZvObject> inner;

    // Writes through the pointer given to alloc, so the counter must outlive the probe. The
    // increment runs on whichever thread drops the last reference.
    ~Probe() override { ++*destroyed_; }

private:
    // Private, so a probe can only come from alloc and lives on the heap, as an object that is
    // destroyed by its last release must.
    explicit Probe(int* destroyed) : destroyed_(destroyed) {}
    int* destroyed_;
};

// adopt takes over the reference from alloc without adding one, so the result has a count of 1.
ZvObjectPtr<ZvObject> plainObject() { return ZvObjectPtr<ZvObject>::adopt(ZvObject::alloc()); }

} // namespace

TEST(ZvObject, RetainAndReleaseCountOwners)
{
    int destroyed = 0;
    Probe* probe = Probe::alloc(&destroyed);
    EXPECT_EQ(probe->retainCount(), 1);
    EXPECT_EQ(probe->retain(), probe);
    EXPECT_EQ(probe->retainCount(), 2);
    probe->release();
    EXPECT_EQ(probe->retainCount(), 1);
    EXPECT_EQ(destroyed, 0);
    // Drops the last reference, so probe dangles from here on and only the counter may be read.
    probe->release();
    EXPECT_EQ(destroyed, 1);
}

// Eight threads each do 20000 balanced pairs while the test keeps its own reference, so the count
// cannot reach zero during the run. A lost update in a count that is not atomic could leave the
// total off 1 or destroy the probe early.
TEST(ZvObject, RetainAndReleaseFromManyThreads)
{
    int destroyed = 0;
    Probe* probe = Probe::alloc(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([probe] {
            for (int i = 0; i < 20000; ++i) {
                probe->retain();
                probe->release();
            }
        });
    // Joining first makes the reads below well defined: the threads are done and their effects are
    // visible here.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(probe->retainCount(), 1);
    EXPECT_EQ(destroyed, 0);
    probe->release();
    EXPECT_EQ(destroyed, 1);
}

// No thread owns the object in a special way: two references are dropped on two other threads, and
// the second drop destroys it there. Each join orders the plain int counter before it is read.
TEST(ZvObject, TheLastReleaseOnAnotherThreadDestroys)
{
    int destroyed = 0;
    Probe* probe = Probe::alloc(&destroyed);
    probe->retain();
    std::thread([probe] { probe->release(); }).join();
    EXPECT_EQ(destroyed, 0);
    std::thread([probe] { probe->release(); }).join();
    EXPECT_EQ(destroyed, 1);
}

// An object matches its own record and those above it, but not a sibling's or a subclass's. A null
// class gives false.
TEST(ZvObject, IsKindOfClassWalksTheSuperclassChain)
{
    auto text = ZvString::stringWithWideChars(u"x");
    auto string = ZvMutableString::stringWithString(text.get());
    EXPECT_TRUE(string->isKindOfClass(&ZvMutableString::classRecord));
    EXPECT_TRUE(string->isKindOfClass(&ZvString::classRecord));
    EXPECT_TRUE(string->isKindOfClass(&ZvObject::classRecord));
    EXPECT_FALSE(string->isKindOfClass(&ZvArray::classRecord));
    EXPECT_FALSE(string->isKindOfClass(nullptr));

    auto object = plainObject();
    EXPECT_TRUE(object->isKindOfClass(&ZvObject::classRecord));
    EXPECT_FALSE(object->isKindOfClass(&ZvString::classRecord));

    auto set = ZvCharacterSet::whitespaceCharacterSet();
    EXPECT_TRUE(set->isKindOfClass(&ZvCharacterSet::classRecord));
    EXPECT_FALSE(set->isKindOfClass(&ZvString::classRecord));
}

// A plug-in module's own copy of a class record (its own foundation's) names the same class: the
// copy and its superclasses carry the same names. A record whose name or chain differs does not.
TEST(ZvObject, IsKindOfClassKnowsAnotherModulesCopyOfARecord)
{
    // The chain of copies ends in a null superclass, as the real base record does, so both walks
    // finish at the same step.
    static constinit const CLASSINFO objectCopy{"ZvObject", nullptr};
    static constinit const CLASSINFO stringCopy{"ZvString", &objectCopy};
    static constinit const CLASSINFO mutableCopy{"ZvMutableString", &stringCopy};
    // Right name, but the chain stops where the real one goes on to ZvObject, so it must not
    // match.
    static constinit const CLASSINFO stringWithoutBase{"ZvString", nullptr};
    // Right name again, but the next step up is ZvArray where the string's own chain has ZvObject.
    static constinit const CLASSINFO stringOnAnotherBase{"ZvString", &ZvArray::classRecord};
    // A record without a name must match nothing, and the lookup has to cope with the null name.
    static constinit const CLASSINFO unnamed{nullptr, &objectCopy};

    auto string = ZvMutableString::stringWithString(ZvString::stringWithWideChars(u"x").get());
    auto number = ZvNumber::numberWithInt(3);
    auto object = plainObject();
    const struct
    {
        const ZvObject* object;
        const CLASSINFO* record;
        bool kind;
    } cases[] = {
        {string.get(), &objectCopy, true},
        {string.get(), &stringCopy, true},
        {string.get(), &mutableCopy, true},
        {object.get(), &objectCopy, true},
        {object.get(), &stringCopy, false},
        {number.get(), &stringCopy, false},
        {string.get(), &stringWithoutBase, false},
        {string.get(), &stringOnAnotherBase, false},
        {string.get(), &unnamed, false},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.object->isKindOfClass(entry.record), entry.kind)
            << entry.object->classInfo()->className << " / " << (entry.record->className ? entry.record->className : "-");
}

TEST(ZvObject, ClassRecordsOfTheBase)
{
    auto object = plainObject();
    EXPECT_EQ(object->classInfo(), &ZvObject::classRecord);
    EXPECT_STREQ(ZvObject::classRecord.className, "ZvObject");
    EXPECT_EQ(ZvObject::classRecord.superclass, nullptr);
    EXPECT_EQ(ZvObject::classRecord.reserved, 0u);
    EXPECT_EQ(ZvMutableString::classRecord.superclass, &ZvString::classRecord);
    EXPECT_EQ(ZvMutableArray::classRecord.superclass, &ZvArray::classRecord);
}

// The base class offers no copy, so callers of copy must expect an empty pointer. Two separate
// plain objects are never equal.
TEST(ZvObject, BaseCopyIsEmptyAndEqualityIsIdentity)
{
    auto object = plainObject();
    auto other = plainObject();
    EXPECT_FALSE(object->copy());
    EXPECT_TRUE(object->isEqual(object.get()));
    EXPECT_FALSE(object->isEqual(other.get()));
    EXPECT_FALSE(object->isEqual(nullptr));
}

// Only the low 32 bits of the address count: 0x7F0012345678 gives 0x12345678 ^ 0xDEADBEEF =
// 0xCC99E897. This agrees with equality by identity, as the same object has the same address.
TEST(ZvObject, HashIsTheAddressXorDeadBeef)
{
    auto object = plainObject();
    const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object.get()));
    EXPECT_EQ(object->hash(), address ^ 0xDEADBEEFu);
}

// The address is lowercase hex with no 0x prefix and no padding. The expected text is plain ASCII,
// so widening it character by character is exact.
TEST(ZvObject, DescriptionIsClassNameAndAddress)
{
    auto object = plainObject();
    char expected[64];
    std::snprintf(expected, sizeof expected, "ZvObject: %llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object.get())));
    auto description = object->description();
    ASSERT_TRUE(description);
    const std::string wanted(expected);
    EXPECT_EQ(units(description.get()), std::u16string(wanted.begin(), wanted.end()));
    EXPECT_EQ(description->retainCount(), 1);
}

TEST(ZvObject, SelfPointerRetainsOnce)
{
    auto object = plainObject();
    {
        auto self = object->selfPointer();
        EXPECT_EQ(self.get(), object.get());
        EXPECT_EQ(object->retainCount(), 2);
    }
    EXPECT_EQ(object->retainCount(), 1);
}

// ZvFailInit drops the reference it is given and returns null, so an initialiser can return its
// result directly. The pointer passed in must not be used afterwards.
TEST(ZvObject, FailedInitReleasesTheBareObject)
{
    int destroyed = 0;
    Probe* probe = Probe::alloc(&destroyed);
    EXPECT_EQ(ZvFailInit(probe), nullptr);
    EXPECT_EQ(destroyed, 1);
}

// Adopting leaves the count alone; building from a raw pointer, copying, or widening to the base
// type each adds one. Moving hands over a reference, so the count stays at 4 and the source is
// empty. The four owners then go out of scope and the probe dies once.
TEST(ZvObjectPtr, AdoptingTakesTheReferenceAndRawConstructionRetains)
{
    int destroyed = 0;
    {
        auto adopted = ZvObjectPtr<Probe>::adopt(Probe::alloc(&destroyed));
        EXPECT_EQ(adopted->retainCount(), 1);
        ZvObjectPtr<Probe> retained(adopted.get());
        EXPECT_EQ(adopted->retainCount(), 2);
        ZvObjectPtr<Probe> copied(retained);
        EXPECT_EQ(adopted->retainCount(), 3);
        ZvObjectPtr<ZvObject> widened(copied);
        EXPECT_EQ(adopted->retainCount(), 4);
        ZvObjectPtr<Probe> moved(std::move(copied));
        EXPECT_FALSE(copied);
        EXPECT_EQ(adopted->retainCount(), 4);
    }
    EXPECT_EQ(destroyed, 1);

    ZvObjectPtr<ZvObject> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), nullptr);
    ZvObjectPtr<ZvObject> fromNull(nullptr);
    EXPECT_TRUE(fromNull == nullptr);
}

TEST(ZvObjectPtr, AssigningWhatIsAlreadyHeldChangesNoCount)
{
    auto object = plainObject();
    // A second name for the same pointer, which makes the next assignment a self-assignment. With
    // a single owner, releasing before retaining would destroy the object in the middle of it.
    ZvObjectPtr<ZvObject>& alias = object;
    object = alias;
    EXPECT_EQ(object->retainCount(), 1);
    object.assign(object.get());
    EXPECT_EQ(object->retainCount(), 1);
    object.copyTo(object);
    EXPECT_EQ(object->retainCount(), 1);
    ZvObjectPtr<ZvObject> second(object.get());
    // Here two different pointers already hold the same object, so the count must stay at 2.
    second = object;
    EXPECT_EQ(object->retainCount(), 2);
}

TEST(ZvObjectPtr, AssignmentRetainsTheNewBeforeReleasingTheOld)
{
    int destroyed = 0;
    // The outer probe holds the only reference to the inner one.
    auto outer = ZvObjectPtr<ZvObject>::adopt(Probe::alloc(&destroyed));
    Probe* inner = Probe::alloc(&destroyed);
    static_cast<Probe*>(outer.get())->inner = ZvObjectPtr<ZvObject>::adopt(inner);

    // The new target is kept alive only by the object being replaced. Retaining first takes inner
    // from 1 to 2; releasing outer destroys it, and its member drops inner back to 1. In the
    // opposite order inner would be gone before it could be stored.
    outer.assign(inner);
    EXPECT_EQ(destroyed, 1); // the outer probe only
    ASSERT_EQ(outer.get(), inner);
    EXPECT_EQ(inner->retainCount(), 1);
    outer.reset();
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(outer);
}

TEST(ZvObjectPtr, AssignmentFormsMoveOwnership)
{
    int destroyedA = 0, destroyedB = 0;
    auto a = ZvObjectPtr<Probe>::adopt(Probe::alloc(&destroyedA));
    auto b = ZvObjectPtr<Probe>::adopt(Probe::alloc(&destroyedB));
    Probe* rawB = b.get();

    a = b; // A dies, B has two owners
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(rawB->retainCount(), 2);

    ZvObjectPtr<Probe> c;
    b.copyTo(c);
    EXPECT_EQ(rawB->retainCount(), 3);
    // c already holds B and receives a's reference to B as well, so its old one is dropped: 3
    // becomes 2.
    c = std::move(a);
    EXPECT_EQ(rawB->retainCount(), 2);
    EXPECT_FALSE(a);
    c = nullptr;
    b.reset();
    EXPECT_EQ(destroyedB, 1);
    EXPECT_FALSE(b);

    int destroyedD = 0;
    auto d = ZvObjectPtr<Probe>::adopt(Probe::alloc(&destroyedD));
    // detach empties the pointer without releasing, so the reference passes to the caller, who
    // must release it by hand.
    Probe* detached = d.detach();
    EXPECT_FALSE(d);
    EXPECT_EQ(detached->retainCount(), 1);
    detached->release();
    EXPECT_EQ(destroyedD, 1);
}

TEST(ZvObjectPtr, DynamicCastAnswersEmptyForAnotherClass)
{
    auto text = ZvString::stringWithWideChars(u"x");
    ZvObjectPtr<ZvObject> object(text);
    auto asString = ZvDynamicCast<ZvString>(object);
    EXPECT_EQ(asString.get(), text.get());
    // The owners are text, object and asString: a successful cast adds a reference of its own.
    EXPECT_EQ(text->retainCount(), 3);
    EXPECT_FALSE(ZvDynamicCast<ZvArray>(object));
    EXPECT_FALSE(ZvDynamicCast<ZvString>(ZvObjectPtr<ZvObject>()));
}
