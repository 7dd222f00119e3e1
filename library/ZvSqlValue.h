// ZvSqlValue: one value bound to a statement parameter (NULL, an integer, a real or a text),
// so that outside values never become part of SQL text. A list of them (ZvSqlValues) fills
// the parameters ?1, ?2, ... of one statement in order. Plain value type; any thread.
//
//     database->executeWithValues(u"update queries set Name=?1 where Key=?2", {newName, key});
//     auto rows = database->memoryTableWithValues(u"select Key from tracks where Artist=?1", {artist});
#pragma once

#include "foundation/ZvObjectPtr.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Zelvora {
class ZvString;
} // namespace Zelvora

namespace Zelvora::Database {

class ZvSqlValue
{
public:
    enum class Kind
    {
        Null,
        Integer,
        Real,
        Text,
    };

    ZvSqlValue() = default;
    ZvSqlValue(int32_t value) : kind_(Kind::Integer), integer_(value) {}
    ZvSqlValue(uint32_t value) : kind_(Kind::Integer), integer_(int64_t(value)) {}
    ZvSqlValue(int64_t value) : kind_(Kind::Integer), integer_(value) {}
    ZvSqlValue(double value) : kind_(Kind::Real), real_(value) {}
    // A null string binds the empty text, the default of every text column.
    ZvSqlValue(const ZvString* value);
    template <typename T, typename = std::enable_if_t<std::is_base_of_v<ZvString, T>>>
    ZvSqlValue(const ZvObjectPtr<T>& value) : ZvSqlValue(static_cast<const ZvString*>(value.get()))
    {
    }
    ZvSqlValue(const char16_t* value);

    Kind kind() const noexcept { return kind_; }
    int64_t integer() const noexcept { return integer_; }
    double real() const noexcept { return real_; }
    // The text in UTF-8 (an unpaired surrogate becomes a replacement character).
    const std::string& text() const noexcept { return text_; }

private:
    Kind kind_ = Kind::Null;
    int64_t integer_ = 0;
    double real_ = 0.0;
    std::string text_;
};

using ZvSqlValues = std::vector<ZvSqlValue>;

} // namespace Zelvora::Database
