#include "audio/tags/ZvId3FileReader.h"

namespace Zelvora::Tags {

namespace {

// What a failed stream answers for its position.
constexpr ID3_Reader::pos_type kFailedPosition = ID3_Reader::pos_type(-1);

} // namespace

bool ZvId3FileReader::usable() noexcept
{
    if (metEnd_ || failed_) {
        failed_ = true;
        return false;
    }
    return true;
}

ID3_Reader::pos_type ZvId3FileReader::getCur()
{
    return usable() ? pos_type(position_) : kFailedPosition;
}

ID3_Reader::pos_type ZvId3FileReader::setCur(pos_type pos)
{
    // A seek forgets having met the end, but not a failure; a seek past the end is allowed.
    metEnd_ = false;
    if (usable())
        position_ = pos;
    return pos;
}

ID3_Reader::pos_type ZvId3FileReader::getEnd()
{
    // Measured the way id3lib's stream reader measures: remember, seek to the end, ask, return.
    const pos_type cur = getCur();
    metEnd_ = false;
    if (usable())
        position_ = file_.length();
    const pos_type end = getCur();
    setCur(cur);
    return end;
}

ID3_Reader::int_type ZvId3FileReader::peekChar()
{
    if (!usable())
        return END_OF_READER;
    const int byte = file_.byteAt(position_);
    if (byte < 0) {
        metEnd_ = true;
        return END_OF_READER;
    }
    return int_type(byte);
}

ID3_Reader::size_type ZvId3FileReader::readChars(char_type buf[], size_type len)
{
    if (!usable())
        return 0;
    const std::size_t got = file_.read(position_, buf, len);
    position_ += got;
    if (got != len)
        metEnd_ = failed_ = true;
    return size_type(got);
}

} // namespace Zelvora::Tags
