/*
 * Answers questions about picture formats by walking the constant tables of the header, so no
 * format is spelt out here. Most look-ups scan the rows in table order and hand out pointers to
 * the rows themselves, which stay valid for the whole run. A tile format code is not stored
 * anywhere: it is a row's position among the writable rows, so moving a writable row or inserting
 * one before others changes the codes.
 */
#include "imagekit/PictureFormats.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Lowers only a, so b must be lower case already, as the table's names, aliases and extensions
// are. Only A to Z are folded, whatever the locale.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

bool Signature::Matches(const uint8_t* bytes, size_t length) const {
    constexpr size_t kTagOffset = 6;
    // An empty lead never matches: rows with fewer than two signatures leave the rest empty, and
    // those would otherwise match any file.
    if (lead.empty() || length < lead.size() || std::memcmp(bytes, lead.data(), lead.size()) != 0) return false;
    if (tag.empty()) return true;
    return length >= kTagOffset + tag.size() && std::memcmp(bytes + kTagOffset, tag.data(), tag.size()) == 0;
}

const PictureFormat* PictureFormatOfType(int type) {
    for (const PictureFormat& format : kPictureFormats)
        if (format.type == type) return &format;
    return nullptr;
}

const PictureFormat* PictureFormatNamed(std::string_view name) {
    for (const PictureFormat& format : kPictureFormats)
        if (SameIgnoringCase(name, format.name) || (!format.alias.empty() && SameIgnoringCase(name, format.alias)))
            return &format;
    return nullptr;
}

std::span<const PictureFormat* const> PictureFormatsByType() {
    // Sorted during compilation, so the span returned needs no set-up at run time and refers to
    // static storage.
    static constexpr auto rows = [] {
        std::array<const PictureFormat*, std::size(kPictureFormats)> sorted{};
        for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = &kPictureFormats[i];
        std::sort(sorted.begin(), sorted.end(), [](const PictureFormat* a, const PictureFormat* b) { return a->type < b->type; });
        return sorted;
    }();
    return rows;
}

const PictureFormat* WritableFormat(int code) {
    int position = 0;
    for (const PictureFormat& format : kPictureFormats) {
        if (!format.writable) continue;
        if (position++ == code) return &format;
    }
    return nullptr;
}

// The inverse of WritableFormat, so both must count the same way: "tif" finds the tiff row and
// gives 4. "ico" gives -1 although it has a row, because rows that cannot be written are skipped
// before the comparison.
int WritableFormatCode(std::string_view name) {
    const PictureFormat* named = PictureFormatNamed(name);
    int position = 0;
    for (const PictureFormat& format : kPictureFormats) {
        if (!format.writable) continue;
        if (&format == named) return position;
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
    for (const PictureFormat& format : kPictureFormats)
        for (std::string_view known : format.extensions)
            if (!known.empty() && SameIgnoringCase(extension, known)) return &format;
    return nullptr;
}

std::span<const std::string_view> InputExtensions() {
    // Built on the first call and never changed afterwards, which keeps the returned span valid.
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

std::string UpperName(const PictureFormat& format) {
    std::string name(format.name);
    for (char& c : name) c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    return name;
}

bool HasInputExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    // "chart.KAP" gives "KAP", which matches "kap"; a name ending in a dot gives an empty
    // extension, which matches nothing because empty ones are left out of the list.
    const std::string_view extension = name.substr(dot + 1);
    for (std::string_view listed : InputExtensions())
        if (SameIgnoringCase(extension, listed)) return true;
    return false;
}
