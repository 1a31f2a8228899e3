/*
 * Orders two list names by passing their UTF-16 code units, without copying, to the engine's name
 * comparison.
 */
#include "browse/FileListOrder.h"

#include "engine/NameOrder.h"

namespace {

std::u16string_view CodeUnits(const QString& name) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(name.constData()), size_t(name.size()));
}

}  // namespace

bool EnumeratesBefore(const QString& a, const QString& b) { return NameSortsBefore(CodeUnits(a), CodeUnits(b)); }
