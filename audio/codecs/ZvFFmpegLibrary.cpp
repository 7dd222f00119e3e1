#include "audio/codecs/ZvFFmpegLibrary.h"

#include "foundation/ZvConsoleLog.h"
#include "foundation/ZvString.h"

#include <array>
#include <string>

#include <dlfcn.h>

namespace Zelvora::Codecs {

namespace {

// In load order: each library needs the ones before it.
enum Library
{
    Util,
    Codec,
    Format,
    kLibraryCount
};

constexpr std::array<const char*, kLibraryCount> kLibraryNames = {
    ZvFFmpegLibrary::kUtilLibrary,
    ZvFFmpegLibrary::kCodecLibrary,
    ZvFFmpegLibrary::kFormatLibrary,
};

void logFailure(const char* reason)
{
    ZvConsoleLog(ZvString::stringWithFormat(u"Error FFmpeg: %s; compressed files will not open", reason).get());
}

// The handles of the libraries opened so far. None is ever closed, not even when a later one
// fails: what a closed library allocated at load would be left without a reference.
class Handles
{
public:
    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    bool open()
    {
        for (std::size_t i = 0; i < kLibraryCount; ++i) {
            handles_[i] = ::dlopen(kLibraryNames[i], RTLD_NOW | RTLD_LOCAL);
            if (!handles_[i]) {
                // dlerror names the library and why it failed.
                const char* error = ::dlerror();
                logFailure(error ? error : kLibraryNames[i]);
                return false;
            }
        }
        return true;
    }

    template <class Function>
    bool resolve(Library library, const char* name, Function& slot) const
    {
        slot = reinterpret_cast<Function>(::dlsym(handles_[library], name));
        if (!slot) {
            const std::string reason = std::string(kLibraryNames[library]) + " has no " + name;
            logFailure(reason.c_str());
        }
        return slot != nullptr;
    }

private:
    std::array<void*, kLibraryCount> handles_{};
};

} // namespace

const ZvFFmpegLibrary* ZvFFmpegLibrary::shared()
{
    // Initialised once; a thread arriving meanwhile waits for the first to finish loading.
    static const ZvFFmpegLibrary* const library = load();
    return library;
}

const ZvFFmpegLibrary* ZvFFmpegLibrary::load()
{
    try {
        Handles handles;
        if (!handles.open())
            return nullptr;
        ZvFFmpegLibrary functions;
        bool complete = true;
#define ZV_FFMPEG_RESOLVE(library, name) complete = handles.resolve(library, #name, functions.name) && complete;
        ZV_FFMPEG_FUNCTIONS(ZV_FFMPEG_RESOLVE)
#undef ZV_FFMPEG_RESOLVE
        if (!complete)
            return nullptr;
        functions.av_log_set_level(AV_LOG_QUIET);
        static const ZvFFmpegLibrary loaded = functions;
        return &loaded;
    } catch (...) {
        return nullptr;
    }
}

} // namespace Zelvora::Codecs
