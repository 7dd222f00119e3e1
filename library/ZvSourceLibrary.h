// ZvSourceLibrary: the one playlist source, backed by the library database. Made by the
// recordcase's sources; owned by the library controller; main thread.
#pragma once

#include "library/ZvSource.h"

namespace Zelvora::Database {
class ZvDatabase;
} // namespace Zelvora::Database

namespace Zelvora::Recordcase {

class ZvSourceLibrary : public ZvSource
{
public:
    static constinit inline const CLASSINFO classRecord{"ZvSourceLibrary", &ZvSource::classRecord};

    static ZvSourceLibrary* alloc();
    // Keeps the database (retained, replacing an earlier one); answers the source.
    ZvSourceLibrary* initWithDatabase(Database::ZvDatabase* database);

    // A new playlist model over the source's database; null when it cannot be opened.
    ZvObjectPtr<ZvPlaylist> mainPlaylist() override;
    // An array holding the result of one mainPlaylist call (empty when that is null).
    ZvObjectPtr<ZvArray> playlists() override;

    ZvObjectPtr<Database::ZvDatabase> database() const;

    const CLASSINFO* classInfo() const override;

protected:
    ZvSourceLibrary() = default;
    ~ZvSourceLibrary() override;

private:
    ZvObjectPtr<Database::ZvDatabase> database_;
};

} // namespace Zelvora::Recordcase
