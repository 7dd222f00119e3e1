// ZvFFmpegLibrary: FFmpeg's libraries, loaded when a process first opens a compressed file
// instead of at start-up: libavformat alone brings in over a hundred other libraries, about
// half of a process's start-up time, and most processes never decode compressed audio. Holds
// typed pointers to the functions the codecs call, named as FFmpeg names them. Loaded once and
// never unloaded; read-only once loaded, so any thread may call through it. Only this layer's
// sources include it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

// The functions the codecs call, each with the library that exports it.
#define ZV_FFMPEG_FUNCTIONS(X)               \
    X(Util, av_frame_alloc)                  \
    X(Util, av_frame_free)                   \
    X(Util, av_frame_unref)                  \
    X(Util, av_get_packed_sample_fmt)        \
    X(Util, av_sample_fmt_is_planar)         \
    X(Util, av_log_set_level)                \
    X(Codec, av_packet_alloc)                \
    X(Codec, av_packet_free)                 \
    X(Codec, av_packet_unref)                \
    X(Codec, av_packet_copy_props)           \
    X(Codec, avcodec_alloc_context3)         \
    X(Codec, avcodec_free_context)           \
    X(Codec, avcodec_parameters_to_context)  \
    X(Codec, avcodec_open2)                  \
    X(Codec, avcodec_send_packet)            \
    X(Codec, avcodec_receive_frame)          \
    X(Codec, avcodec_flush_buffers)          \
    X(Format, avformat_open_input)           \
    X(Format, avformat_close_input)          \
    X(Format, avformat_find_stream_info)     \
    X(Format, av_find_best_stream)           \
    X(Format, av_read_frame)                 \
    X(Format, av_seek_frame)                 \
    X(Format, avformat_alloc_context)        \
    X(Format, avformat_free_context)

namespace Zelvora::Codecs {

class ZvFFmpegLibrary final
{
public:
    // The libraries' file names for the major versions of the headers we were built with.
    static constexpr char kUtilLibrary[] = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
    static constexpr char kCodecLibrary[] = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
    static constexpr char kFormatLibrary[] = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

    // The loaded libraries, with FFmpeg's own console messages off (a broken file reaches the
    // caller as a null decoder or a short read instead). Loads them on the first call; later
    // calls answer at once. Null when a library or one of the functions is missing: the
    // console log says which, once, and compressed files do not open. Any thread.
    static const ZvFFmpegLibrary* shared();

#define ZV_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    ZV_FFMPEG_FUNCTIONS(ZV_FFMPEG_POINTER)
#undef ZV_FFMPEG_POINTER

private:
    ZvFFmpegLibrary() = default;
    static const ZvFFmpegLibrary* load();
};

} // namespace Zelvora::Codecs
