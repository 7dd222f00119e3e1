// A test effect for the VST host, built once per configuration by this folder's CMakeLists:
// TEST_INPUTS and TEST_OUTPUTS channels, TEST_REPLACING (processReplacing offered or only the
// accumulating process), TEST_PARAMETERS parameters, and switches for a bad magic number, the
// old "main" entry point and throwing from processing or opening. Its output names its input:
// output 0 = 2 x gain x input 0, output 1 = 3 x gain x input 1 (input 0 for a mono input), so
// every row of the host's channel handling gives its own numbers. Parameter 0 is the gain
// (1.0 at start). When $ZV_TEST_VST_LOG names a file, every request is appended to it; when
// $ZV_TEST_VST_OPEN_GATE names a FIFO, opening waits for a byte from it.
#include "audio/engine/ZvVstPlugin.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace Zelvora::AudioUnit;

#ifndef TEST_INPUTS
#define TEST_INPUTS 2
#endif
#ifndef TEST_OUTPUTS
#define TEST_OUTPUTS 2
#endif
#ifndef TEST_REPLACING
#define TEST_REPLACING 1
#endif
#ifndef TEST_PARAMETERS
#define TEST_PARAMETERS 1
#endif

namespace {

constexpr int kParameterCap = 32;

struct Plugin
{
    ZvVstEffect effect{};
    ZvVstHostCallback host = nullptr;
    std::atomic<float> parameters[kParameterCap];
};

void note(const char* format, long value)
{
    const char* path = std::getenv("ZV_TEST_VST_LOG");
    if (!path)
        return;
    if (std::FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, format, value);
        std::fputc('\n', log);
        std::fclose(log);
    }
}

Plugin* self(ZvVstEffect* effect) { return static_cast<Plugin*>(effect->pluginObject); }

intptr_t dispatch(ZvVstEffect* effect, int32_t opcode, int32_t, intptr_t value, void*, float option)
{
    switch (opcode) {
    case kZvVstOpcodeOpen:
        note("open %ld", 0);
        note("host %ld", static_cast<long>(self(effect)->host(effect, kZvVstHostOpcodeVersion, 0, 0, nullptr, 0.0f)));
#ifdef TEST_THROW_ON_OPEN
        throw std::runtime_error("cannot open");
#endif
        // Lets a test hold the host in the middle of opening: it waits for a byte on the FIFO.
        if (const char* gate = std::getenv("ZV_TEST_VST_OPEN_GATE")) {
            if (std::FILE* waiting = std::fopen(gate, "r")) {
                std::fgetc(waiting);
                std::fclose(waiting);
            }
        }
        break;
    case kZvVstOpcodeSetSampleRate:
        note("rate %ld", static_cast<long>(option));
        break;
    case kZvVstOpcodeSetBlockSize:
        note("block %ld", static_cast<long>(value));
        break;
    case kZvVstOpcodeMainsChanged:
        note("mains %ld", static_cast<long>(value));
        break;
    case kZvVstOpcodeClose:
        note("close %ld", 0);
        delete self(effect);
        break;
    default:
        break;
    }
    return 0;
}

template <bool Accumulate>
void run(ZvVstEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    const float gain = self(effect)->parameters[0].load();
    for (int32_t i = 0; i < frames; ++i) {
        // Both inputs are read before anything is written: the host may process in place.
        const float first = inputs[0][i];
        const float second = TEST_INPUTS > 1 ? inputs[1][i] : first;
        const float results[2] = {2.0f * gain * first, 3.0f * gain * second};
        for (int o = 0; o < TEST_OUTPUTS; ++o) {
            if (Accumulate)
                outputs[o][i] += results[o];
            else
                outputs[o][i] = results[o];
        }
    }
#ifdef TEST_THROW_ON_PROCESS
    // After its outputs are written, so the host must put the dry input back itself.
    throw std::runtime_error("cannot process");
#endif
}

void processAccumulating(ZvVstEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    run<true>(effect, inputs, outputs, frames);
}

void processReplacing(ZvVstEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    run<false>(effect, inputs, outputs, frames);
}

void setParameter(ZvVstEffect* effect, int32_t index, float value)
{
    if (index >= 0 && index < kParameterCap)
        self(effect)->parameters[index].store(value);
}

float getParameter(ZvVstEffect* effect, int32_t index)
{
    return index >= 0 && index < kParameterCap ? self(effect)->parameters[index].load() : 0.0f;
}

ZvVstEffect* makeEffect(ZvVstHostCallback host)
{
#ifdef TEST_BAD_MAGIC
    // No host closes a record it does not recognise, so this one is not allocated.
    static Plugin unrecognised;
    Plugin* plugin = &unrecognised;
#else
    auto* plugin = new Plugin;
#endif
    plugin->host = host;
    for (int i = 0; i < kParameterCap; ++i)
        plugin->parameters[i].store(i == 0 ? 1.0f : 0.01f * static_cast<float>(i));
    ZvVstEffect& effect = plugin->effect;
#ifdef TEST_BAD_MAGIC
    effect.magic = 0x56737451;
#else
    effect.magic = kZvVstMagic;
#endif
    effect.dispatcher = dispatch;
    effect.process = TEST_REPLACING ? nullptr : processAccumulating;
    effect.processReplacing = TEST_REPLACING ? processReplacing : nullptr;
    effect.flags = TEST_REPLACING ? kZvVstFlagCanReplace : 0;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.numParameters = TEST_PARAMETERS;
    effect.numInputs = TEST_INPUTS;
    effect.numOutputs = TEST_OUTPUTS;
    effect.pluginObject = plugin;
    return &effect;
}

} // namespace

#ifdef TEST_LEGACY_ENTRY
// Older plug-ins export their entry point as "main"; the label keeps the compiler from
// treating it as the program's main function.
extern "C" __attribute__((visibility("default"))) ZvVstEffect* legacyEntry(ZvVstHostCallback host) __asm__("main");
extern "C" ZvVstEffect* legacyEntry(ZvVstHostCallback host) { return makeEffect(host); }
#else
extern "C" __attribute__((visibility("default"))) ZvVstEffect* VSTPluginMain(ZvVstHostCallback host)
{
    return makeEffect(host);
}
#endif
