// ZvId3TagReader: id3lib's tag made from the frames ZvId3TagCheck let through, each frame
// parsed by id3lib on its own, so that no frame's content decides where id3lib reads next.
// Then the values of an ID3v1 tag where the ID3v2 frames have none. Stateless; any thread
// (one tag per call).
#pragma once

#include "audio/tags/ZvId3TagCheck.h"

#include <cstddef>

class ID3_Tag;

namespace Zelvora::Tags {

struct ZvId3TagReader
{
    struct Result
    {
        // Every frame is one id3lib knows (it writes an unknown frame back under an id it
        // never set), and none holds text it writes back garbled (UTF-16BE or UTF-8): the tag
        // can be written back whole.
        bool rewritable = true;
        // The frames added from the ID3v2 tags.
        std::size_t frames = 0;
    };

    // Adds the frames of a safe check to `tag`; nothing for a check that is not safe.
    static Result read(const ZvId3TagCheck& check, ID3_Tag& tag);
};

} // namespace Zelvora::Tags
