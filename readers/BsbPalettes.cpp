/*
 * Maps between a colour table's header tag, its user-facing name and its position, and reports
 * which tables a chart has. The position in kPalettes is the shared key: the lookups return it,
 * and it also indexes a chart's BsbPalettes array. Reordering the list therefore changes the
 * default table as well as the order of the listed names.
 */
#include "readers/BsbPalettes.h"

#include <cctype>
#include <cstring>

namespace {

struct PaletteName {
    const char* tag;
    const char* name;
};

// In the order a chart without RGB/ falls back through them.
constexpr PaletteName kPalettes[kBsbPaletteCount] = {
    {"RGB", "rgb"},  {"DAY", "day"},  {"DSK", "dusk"},  {"NGT", "night"},
    {"NGR", "red"},  {"GRY", "grey"}, {"PRC", "print"}, {"PRG", "print-grey"},
};

std::string Lower(const std::string& text) {
    std::string lower;
    for (char c : text) lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

int BsbPaletteForTag(const char* line) {
    // The slash is looked at only after three characters matched, so a line shorter than that is
    // not read past its terminating zero.
    for (int i = 0; i < kBsbPaletteCount; ++i)
        if (std::strncmp(line, kPalettes[i].tag, 3) == 0 && line[3] == '/') return i;
    return -1;
}

const char* BsbPaletteTag(int palette) { return palette >= 0 && palette < kBsbPaletteCount ? kPalettes[palette].tag : ""; }

const char* BsbPaletteName(int palette) {
    return palette >= 0 && palette < kBsbPaletteCount ? kPalettes[palette].name : "";
}

int BsbPaletteByName(const std::string& name) {
    std::string lower = Lower(name);
    // One trailing slash is dropped, so "DAY/" becomes "day" and matches the lowered tag.
    if (!lower.empty() && lower.back() == '/') lower.pop_back();
    if (lower == "gray") lower = "grey";
    for (int i = 0; i < kBsbPaletteCount; ++i)
        if (lower == kPalettes[i].name || lower == Lower(kPalettes[i].tag)) return i;
    return -1;
}

std::string BsbPaletteNames() {
    std::string names;
    // The first name gets no separator and the last, at index 7, gets " or " in place of a comma.
    for (int i = 0; i < kBsbPaletteCount; ++i)
        names += std::string(i == 0 ? "" : i + 1 == kBsbPaletteCount ? " or " : ", ") + kPalettes[i].name;
    return names;
}

int DefaultBsbPalette(const BsbPalettes& palettes) {
    for (int i = 0; i < kBsbPaletteCount; ++i)
        if (palettes[size_t(i)].present) return i;
    return -1;
}

std::string PresentBsbPalettes(const BsbPalettes& palettes) {
    std::string list;
    for (int i = 0; i < kBsbPaletteCount; ++i)
        if (palettes[size_t(i)].present)
            list += std::string(list.empty() ? "" : ", ") + kPalettes[i].tag + "/ (" + kPalettes[i].name + ")";
    return list.empty() ? "none" : list;
}
