#pragma once

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"

// The storage library's logs, one per module, each under its module's target
// so that a filter such as `kalvera_storage::writer=debug` selects it.
namespace kalvera_storage {

// Opening, closing and archiving the database.
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera_storage"};
// The language of what the storage logs, error texts included.
inline constexpr auto kLogLanguage = kalvera_i18n::UiLanguage::German;

namespace db {
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera_storage::db"};
}  // namespace db

namespace writer {
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera_storage::writer"};
}  // namespace writer

namespace repo {
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera_storage::repo"};
}  // namespace repo

namespace retention {
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera_storage::retention"};
}  // namespace retention

namespace rollup {
// Its one record, a failed rollup, belongs to the writer's maintenance run.
inline constexpr kalvera_platform::logging::Logger kLog{"kalvera_storage::writer"};
}  // namespace rollup

}  // namespace kalvera_storage
