// ZvPropertyListSerialization: the program's one structured text format. Writes a tree of
// dictionaries, arrays, strings, numbers and data as XML property-list bytes and reads such
// bytes back into a tree; preferences store structured values this way, theme files are
// property lists and a dictionary describes itself with one. No state is shared between
// calls, so any thread may read or write property lists at any time.
#pragma once

#include "foundation/ZvObject.h"

#include <cstdint>

namespace Zelvora {

class ZvData;
class ZvMutableData;

class ZvPropertyListSerialization
{
public:
    ZvPropertyListSerialization() = delete;

    // The document for the tree: the XML header, the root object indented by one tab, the
    // closing line. Null when the object is null or any part of the tree has no written form
    // (an object of another class, a key that is not a string, a string holding a character
    // XML cannot carry); never a partial document.
    static ZvObjectPtr<ZvData> dataFromPropertyList(const ZvObject* object);

    // The root object of a document: dictionaries as ZvDictionary, arrays as ZvArray, strings
    // (trimmed of white space and line ends) as ZvString, integers, reals and booleans as
    // ZvNumber, <data> as ZvData. Null when the bytes are not a well-formed document with
    // exactly one root object, or hold an element that has no object form (such as <date>).
    static ZvObjectPtr<ZvObject> propertyListFromData(const ZvData* data);

    // Appends the object's form at `depth` tabs, without a line break after it. False when
    // some part of it has no written form; the data then holds a partial form to be dropped.
    static bool writePropertyListObject(ZvMutableData* data, const ZvObject* object, uint32_t depth);
};

} // namespace Zelvora
