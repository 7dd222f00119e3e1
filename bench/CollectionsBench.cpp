// Costs of the foundation's collections: building and reading dictionaries with string keys,
// and appending to arrays.
#include "foundation/ZvArray.h"
#include "foundation/ZvDictionary.h"
#include "foundation/ZvString.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Zelvora;

namespace {

// Measures string-keyed dictionary insertion and lookup and array appending, at sizes from 16 up
// to 100000. The key strings are built before the timed loops, so the figures cover the
// collections and not the making of strings. The insert and append cases start from a new
// collection in every pass, while lookup reads one dictionary filled beforehand.
std::vector<ZvObjectPtr<ZvString>> makeKeys(int64_t n)
{
    std::vector<ZvObjectPtr<ZvString>> keys;
    for (int64_t i = 0; i < n; ++i) {
        std::u16string name = u"key";
        // The decimal digits are plain ASCII, so widening each char gives the right UTF-16 unit:
        // 12 becomes "key12".
        for (char c : std::to_string(i))
            name.push_back(char16_t(c));
        keys.push_back(ZvString::stringWithWideChars(name.c_str()));
    }
    return keys;
}

} // namespace

static void BM_DictionaryInsert(benchmark::State& state)
{
    const auto keys = makeKeys(state.range(0));
    for (auto _ : state) {
        // Creating the dictionary, growing it from capacity 0 and destroying it all count towards
        // the time.
        auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
        for (const auto& key : keys)
            dictionary->setObjectForKey(key.get(), key.get());
        benchmark::DoNotOptimize(dictionary->count());
    }
    // Counts single insertions, so the rate compares across sizes: one pass with Arg(1000) adds
    // 1000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DictionaryInsert)->Arg(16)->Arg(1000)->Arg(100000);

static void BM_DictionaryLookup(benchmark::State& state)
{
    const auto keys = makeKeys(state.range(0));
    auto dictionary = ZvMutableDictionary::dictionaryWithCapacity(0);
    for (const auto& key : keys)
        dictionary->setObjectForKey(key.get(), key.get());
    // Equal but different key objects, as callers usually have.
    const auto probes = makeKeys(state.range(0));
    for (auto _ : state)
        for (const auto& probe : probes)
            benchmark::DoNotOptimize(dictionary->objectForKey(probe.get()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DictionaryLookup)->Arg(16)->Arg(1000)->Arg(100000);

static void BM_ArrayAddObject(benchmark::State& state)
{
    // One shared element is appended throughout, which keeps string creation out of the figure.
    auto element = ZvString::stringWithWideChars(u"element");
    for (auto _ : state) {
        auto array = ZvMutableArray::array();
        for (int64_t i = 0; i < state.range(0); ++i)
            array->addObject(element.get());
        benchmark::DoNotOptimize(array->count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArrayAddObject)->Arg(16)->Arg(10000);
