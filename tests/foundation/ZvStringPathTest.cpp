/*
 * Checks how ZvString takes paths apart and puts them together, with tables of inputs and expected
 * texts that each test walks in a loop. Inputs become string objects through str(), and results
 * come back through units() for comparison. Taking off a last component or an extension treats
 * both "/" and "\" as separators, while pathComponents splits on "/" alone and joining always
 * inserts "/". Some tests also compare object addresses, to tell a returned receiver from a new
 * string.
 */
#include "foundation/ZvArray.h"
#include "foundation/ZvNumber.h"
#include "foundation/ZvString.h"

#include "tests/support/TestStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// Used only for failure messages. Each unit is cut down to one char, which suits the ASCII paths
// in these tables but would garble other text.
std::string narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// The cast is unchecked, so the array may hold nothing but ZvString objects.
std::vector<std::u16string> pieces(const ZvArray* array)
{
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < array->count(); ++i)
        out.push_back(units(static_cast<const ZvString*>(array->objectAtIndex(i))));
    return out;
}

ZvObjectPtr<ZvArray> arrayOf(const std::vector<std::u16string_view>& texts)
{
    // Owns the strings while the vector below holds bare pointers to them. Both must live until
    // the array has been built; afterwards the array alone keeps the strings alive.
    std::vector<ZvObjectPtr<ZvString>> strings;
    std::vector<ZvObject*> objects;
    for (auto text : texts) {
        strings.push_back(str(text));
        objects.push_back(strings.back().get());
    }
    return ZvArray::arrayWithObjects(objects.data(), uint32_t(objects.size()));
}

struct Case
{
    std::u16string_view path;
    std::u16string expected;
};

} // namespace

// Trailing separators are dropped before the search, so "D:\music\a.flac\" still gives "flac". A
// dot counts only after the last separator, which leaves "dir.d/file" without an extension, while
// the leading dot of ".hidden" does count.
TEST(ZvStringPath, PathExtension)
{
    const Case cases[] = {
        {u"song.mp3", u"mp3"},
        {u"archive.tar.gz", u"gz"},
        {u"dir.d\\file", u""},
        {u"dir.d/file", u""},
        {u"file.", u""},
        {u"D:\\music\\a.flac\\", u"flac"},
        {u"/home/dj/a.wav//", u"wav"},
        {u"noextension", u""},
        {u"", u""},
        {u"/", u""},
        {u".hidden", u"hidden"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(units(str(c.path)->pathExtension().get()), c.expected) << narrow(c.path);
}

// The title loses only its last extension: "/home/a.b.wav" gives "a.b". In "D:\dir\sub/x.mp3" the
// cut after the last "\" leaves "sub/x.mp3", and the "/" still in it makes the result empty.
TEST(ZvStringPath, LastPathComponentIsTheTitle)
{
    const Case cases[] = {
        {u"D:\\music\\song.mp3", u"song"},
        {u"D:\\my.music\\song", u"song"},
        {u"/home/a.b.wav", u"a.b"},
        {u"song.mp3", u"song"},
        {u"song", u"song"},
        // A "\" splits first; a "/" left in the title makes it empty.
        {u"D:\\dir\\sub/x.mp3", u""},
        {u"/home/dj\\x.mp3", u"x"},
        {u"D:\\music\\song.mp3\\\\", u"song"}, // trailing separators ignored
        {u"/music/set.1/", u"set"},
        {u"", u""},
        {u"\\", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(units(str(c.path)->lastPathComponent().get()), c.expected) << narrow(c.path);
}

TEST(ZvStringPath, LastPathComponentBySet)
{
    struct SetCase
    {
        std::u16string_view path;
        std::u16string expected;
        // True where nothing had to be cut and the call returns the receiver itself instead of a
        // new string.
        bool isReceiver;
    };
    const SetCase cases[] = {
        {u"D:\\music\\song.mp3", u"song.mp3", false},
        {u"/home/dj/song.mp3", u"song.mp3", false},
        {u"a/b\\c", u"c", false},
        {u"a/b//", u"b", false},
        {u"//", u"/", false},
        {u"\\/", u"\\", false},
        {u"/", u"/", true},
        {u"song.mp3", u"song.mp3", true},
        {u"song/", u"song", false},
        {u"", u"", true},
    };
    for (const auto& c : cases) {
        auto path = str(c.path);
        auto last = path->lastPathComponentBySet();
        EXPECT_EQ(units(last.get()), c.expected) << narrow(c.path);
        // Comparing addresses is meaningful because path still holds the original, so a new string
        // cannot have taken its place in memory.
        EXPECT_EQ(last.get() == path.get(), c.isReceiver) << narrow(c.path);
    }
}

// A trailing separator does not count as a component: "D:\a\b\" loses "b" and becomes "D:\a". The
// root comes back as "/" even if the path began with "\", and a lone name leaves an empty string.
TEST(ZvStringPath, StringByDeletingLastPathComponent)
{
    const Case cases[] = {
        {u"D:\\a\\b\\", u"D:\\a"},
        {u"\\a", u"/"},
        {u"/a", u"/"},
        {u"a", u""},
        {u"", u""},
        {u"/home/dj/song.mp3", u"/home/dj"},
        {u"/home/dj\\song.mp3", u"/home/dj"},
        {u"/", u"/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(units(str(c.path)->stringByDeletingLastPathComponent().get()), c.expected) << narrow(c.path);
}

// The separator at the end of the path is replaced by "/", so "D:\" and "x" give "D:/x". An empty
// component adds no separator but still trims the end. In "a\/b" the run shrinks to its first
// unit, "\", before "/c" is added.
TEST(ZvStringPath, AppendingJoinsWithSlashAndCollapsesSeparators)
{
    struct JoinCase
    {
        std::u16string_view path, component, expected;
    };
    const JoinCase cases[] = {
        {u"D:\\", u"x", u"D:/x"},
        {u"/", u"x", u"/x"},
        {u"dir", u"a//b/", u"dir/a/b"},
        {u"D:\\dir\\", u"", u"D:\\dir"},
        {u"/home/dj", u"Music", u"/home/dj/Music"},
        {u"/home/dj/", u"/Music", u"/home/dj/Music"},
        {u"", u"x", u"x"},
        {u"", u"", u""},
        {u"//", u"", u"/"},
        {u"\\\\server\\share", u"a", u"\\server\\share/a"}, // a leading double separator too
        {u"a\\/b", u"c", u"a\\b/c"},                        // a run keeps its first unit
    };
    for (const auto& c : cases) {
        auto joined = str(c.path)->stringByAppendingPathComponent(str(c.component).get());
        EXPECT_EQ(units(joined.get()), std::u16string(c.expected)) << narrow(c.path) << " + " << narrow(c.component);
    }
    // A null component gives an empty string, unlike an empty component, which keeps the path.
    auto fromNull = str(u"/home")->stringByAppendingPathComponent(nullptr);
    ASSERT_TRUE(fromNull);
    EXPECT_EQ(fromNull->length(), 0u);
}

// A slash at either end becomes a "/" component of its own, while a run between names yields
// nothing: "/a//b/" gives "/", "a", "b", "/". A path that is just "/" gives one component, not
// two.
TEST(ZvStringPath, PathComponentsSplitOnSlashOnly)
{
    struct SplitCase
    {
        std::u16string_view path;
        std::vector<std::u16string> expected;
    };
    const SplitCase cases[] = {
        {u"/a//b/", {u"/", u"a", u"b", u"/"}},
        {u"/", {u"/"}},
        {u"a\\b", {u"a\\b"}},
        {u"", {}},
        {u"a/b", {u"a", u"b"}},
        {u"a/", {u"a", u"/"}},
        {u"//", {u"/", u"/"}},
    };
    for (const auto& c : cases) {
        auto components = str(c.path)->pathComponents();
        ASSERT_TRUE(components);
        EXPECT_EQ(pieces(components.get()), c.expected) << narrow(c.path);
    }
}

// An empty first component stands for the root, so "", "a", "b" give "/a/b" and a lone "" gives
// "/". An empty one further on adds nothing.
TEST(ZvStringPath, PathWithComponents)
{
    struct JoinCase
    {
        std::vector<std::u16string_view> components;
        std::u16string expected;
    };
    const JoinCase cases[] = {
        {{u"", u"a", u"b"}, u"/a/b"},
        {{u"/", u"home", u"dj"}, u"/home/dj"},
        {{u"D:\\", u"music", u"a.mp3"}, u"D:/music/a.mp3"},
        {{u"a"}, u"a"},
        {{u""}, u"/"},
        {{u"a", u"", u"b/"}, u"a/b"},
    };
    for (const auto& c : cases) {
        auto path = ZvString::pathWithComponents(arrayOf(c.components).get());
        ASSERT_TRUE(path);
        EXPECT_EQ(units(path.get()), c.expected);
    }
    // No components at all, from a null or an empty array, give an empty string rather than the
    // root.
    EXPECT_EQ(ZvString::pathWithComponents(nullptr)->length(), 0u);
    EXPECT_EQ(ZvString::pathWithComponents(ZvArray::array().get())->length(), 0u);

    // Splitting and joining again gives the path back for a normal absolute path.
    auto original = str(u"/home/dj/Music/set.m3u");
    // The leading "/" component restores the root without doubling the slash before "home".
    EXPECT_TRUE(ZvString::pathWithComponents(original->pathComponents().get())->isEqual(original.get()));

    // A single component comes back as a new string.
    auto single = arrayOf({u"x"});
    EXPECT_NE(ZvString::pathWithComponents(single.get()).get(), single->objectAtIndex(0));
}

TEST(ZvStringPath, PathWithComponentsTreatsNonStringsAsEmpty)
{
    auto number = ZvNumber::numberWithInt(7);
    auto a = str(u"a");
    // The number in the middle must be skipped like an empty string, neither cast to a string nor
    // printed as "7". The holders above keep the objects alive while the array is built.
    ZvObject* objects[] = {a.get(), number.get(), a.get()};
    auto path = ZvString::pathWithComponents(ZvArray::arrayWithObjects(objects, 3).get());
    EXPECT_EQ(units(path.get()), u"a/a");
}

TEST(ZvStringPath, OperationsLeaveTheReceiverUnchanged)
{
    // Has an extension and a trailing separator, so an operation that trimmed its receiver in
    // place would change the text compared at the end.
    auto path = str(u"D:\\music\\a.flac\\");
    path->pathExtension();
    path->lastPathComponent();
    path->lastPathComponentBySet();
    path->stringByDeletingLastPathComponent();
    path->stringByAppendingPathComponent(str(u"x").get());
    path->pathComponents();
    EXPECT_EQ(units(path.get()), u"D:\\music\\a.flac\\");
}
