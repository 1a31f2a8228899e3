/*
 * Answers its lookups by walking the format tables from the top, so their order settles the codes,
 * the order of names and which row wins. A code counts writable rows only, the same way in both
 * directions.
 */
#include "imagekit/PictureFormats.h"

#include <vector>

namespace {

// Only a is lowered, and only in ASCII letters, so b must already be in lower case, as the table's
// names are.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

const PictureFormat* WritableFormat(int code) {
    int position = 0;
    for (const PictureFormat& format : kPictureFormats) {
        if (!format.writable) continue;
        if (position++ == code) return &format;
    }
    return nullptr;
}

int WritableFormatCode(std::string_view name) {
    int position = 0;
    for (const PictureFormat& format : kPictureFormats) {
        if (!format.writable) continue;
        // Without the test for an empty alias, an empty name would match gif and give code 0.
        if (SameIgnoringCase(name, format.name) || (!format.alias.empty() && SameIgnoringCase(name, format.alias)))
            return position;
        ++position;
    }
    return -1;
}

std::string WritableFormatNames(std::string_view separator) {
    std::string names;
    for (const PictureFormat& format : kPictureFormats) {
        if (!format.writable) continue;
        if (!names.empty()) names += separator;
        names += format.name;
    }
    return names;
}

const PictureFormat* PictureFormatForExtension(std::string_view extension) {
    // Unused extension places are empty and skipped, so a file without an extension matches
    // nothing.
    for (const PictureFormat& format : kPictureFormats)
        for (std::string_view known : format.extensions)
            if (!known.empty() && SameIgnoringCase(extension, known)) return &format;
    return nullptr;
}

std::span<const std::string_view> InputExtensions() {
    // Built on the first call and unchanged after that, so the returned span stays valid.
    static const std::vector<std::string_view> extensions = [] {
        std::vector<std::string_view> all;
        for (const PictureFormat& format : kPictureFormats)
            for (std::string_view known : format.extensions)
                if (!known.empty()) all.push_back(known);
        for (const MapFormat& format : kMapFormats) all.push_back(format.extension);
        return all;
    }();
    return extensions;
}
