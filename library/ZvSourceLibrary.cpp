/*
 * Makes playlist models over one retained database. initWithDatabase stores it, mainPlaylist
 * builds a fresh model on it, and playlists wraps the result of one such call in an array.
 */
#include "library/ZvSourceLibrary.h"

#include "library/ZvPlaylistLibrary.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvFatal.h"
#include "library/ZvDatabase.h"
#include "library/ZvPlaylist.h"

namespace Zelvora::Recordcase {

ZvSourceLibrary* ZvSourceLibrary::alloc()
{
    return ZvNew("ZvSourceLibrary::alloc", [] { return new ZvSourceLibrary; });
}

ZvSourceLibrary* ZvSourceLibrary::initWithDatabase(Database::ZvDatabase* database)
{
    database_.assign(database);
    return this;
}

ZvObjectPtr<ZvPlaylist> ZvSourceLibrary::mainPlaylist()
{
    // adopt takes over the reference that alloc and init hand back, without adding another.
    return ZvObjectPtr<ZvPlaylist>::adopt(ZvPlaylistLibrary::alloc()->initWithDatabase(database_.get()));
}

ZvObjectPtr<ZvArray> ZvSourceLibrary::playlists()
{
    // The 5 is a capacity, not a count: at most one model is added.
    auto list = ZvMutableArray::arrayWithCapacity(5);
    auto main = mainPlaylist();
    list->addObject(main.get());
    return list;
}

ZvObjectPtr<Database::ZvDatabase> ZvSourceLibrary::database() const { return database_; }

const CLASSINFO* ZvSourceLibrary::classInfo() const { return &classRecord; }

ZvSourceLibrary::~ZvSourceLibrary() { database_.reset(); }

} // namespace Zelvora::Recordcase
