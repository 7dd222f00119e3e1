// A test effect for the VST editor window, built once per configuration by tests/app's
// CMakeLists: TEST_PARAMETERS parameters named "Param<i>" with the unit "dB" and the value shown
// with three decimals; TEST_EDITOR offers an editor of its own, 60 x 40 pixels; TEST_FULL_TEXTS
// fills every text buffer to its last byte with no terminator. Processing passes the input
// through. When $ZV_TEST_VST_LOG names a file, every editor request is appended to it.
#include "audio/engine/ZvVstPlugin.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Zelvora::AudioUnit;

#ifndef TEST_PARAMETERS
#define TEST_PARAMETERS 3
#endif

namespace {

struct Plugin
{
    ZvVstEffect effect{};
    std::atomic<float> parameters[TEST_PARAMETERS];
    ZvVstEditorRect rect{10, 20, 50, 80}; // 60 wide, 40 high
};

Plugin* self(ZvVstEffect* effect) { return static_cast<Plugin*>(effect->pluginObject); }

void note(const char* text, unsigned long long value)
{
    const char* path = std::getenv("ZV_TEST_VST_LOG");
    if (!path)
        return;
    if (std::FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%s %llu\n", text, value);
        std::fclose(log);
    }
}

void writeText(void* buffer, const char* text)
{
#ifdef TEST_FULL_TEXTS
    (void)text;
    std::memset(buffer, 'x', kZvVstTextBufferSize);
#else
    std::snprintf(static_cast<char*>(buffer), 64, "%s", text);
#endif
}

intptr_t dispatch(ZvVstEffect* effect, int32_t opcode, int32_t index, intptr_t, void* pointer, float)
{
    char text[64];
    switch (opcode) {
    case kZvVstOpcodeClose:
        delete self(effect);
        break;
    case kZvVstOpcodeParameterName:
        std::snprintf(text, sizeof text, "Param%d", index);
        writeText(pointer, text);
        break;
    case kZvVstOpcodeParameterLabel:
        writeText(pointer, "dB");
        break;
    case kZvVstOpcodeParameterDisplay:
        std::snprintf(text, sizeof text, "%.3f", double(self(effect)->parameters[index].load()));
        writeText(pointer, text);
        break;
    case kZvVstOpcodeEditorRect:
#ifdef TEST_EDITOR
        *static_cast<ZvVstEditorRect**>(pointer) = &self(effect)->rect;
        return 1;
#else
        return 0;
#endif
    case kZvVstOpcodeEditorOpen:
        note("open", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
        return 1;
    case kZvVstOpcodeEditorClose:
        note("close", 0);
        break;
    default:
        break;
    }
    return 0;
}

void process(ZvVstEffect*, float** inputs, float** outputs, int32_t frames)
{
    for (int c = 0; c < 2; ++c)
        std::memmove(outputs[c], inputs[c], sizeof(float) * size_t(frames));
}

void setParameter(ZvVstEffect* effect, int32_t index, float value)
{
    if (index >= 0 && index < TEST_PARAMETERS)
        self(effect)->parameters[index].store(value);
}

float getParameter(ZvVstEffect* effect, int32_t index)
{
    return index >= 0 && index < TEST_PARAMETERS ? self(effect)->parameters[index].load() : 0.0f;
}

} // namespace

extern "C" __attribute__((visibility("default"))) ZvVstEffect* VSTPluginMain(ZvVstHostCallback)
{
    auto* plugin = new Plugin;
    for (int i = 0; i < TEST_PARAMETERS; ++i)
        plugin->parameters[i].store(0.25f);
    ZvVstEffect& effect = plugin->effect;
    effect.magic = kZvVstMagic;
    effect.dispatcher = dispatch;
    effect.processReplacing = process;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.numParameters = TEST_PARAMETERS;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = kZvVstFlagCanReplace;
#ifdef TEST_EDITOR
    effect.flags |= kZvVstFlagHasEditor;
#endif
    effect.pluginObject = plugin;
    return &effect;
}
