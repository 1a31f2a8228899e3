/*
 * Sorts file names by comparing them as UTF-16 code units, each raised to upper case. UTF-8 names
 * are first decoded into UTF-16, then go through the same comparison, so both entry points give
 * one order. Nothing is shared between calls except, outside Windows, a locale that is created on
 * first use and kept.
 */
#include "engine/NameOrder.h"

#include <algorithm>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#include <cwctype>
#include <locale.h>
#endif

char16_t UpperCodeUnit(char16_t c) {
    // ASCII is answered here, without the system or a locale, so plain names sort alike
    // everywhere. Raising matters between the cases too: "a" counts as 0x41 and comes before "_"
    // (0x5F), though its own code, 0x61, is higher.
    if (c < 0x80) return c >= 'a' && c <= 'z' ? char16_t(c - 'a' + 'A') : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;  // halves of a pair stay as they are
#ifdef _WIN32
    wchar_t w = wchar_t(c);
    CharUpperBuffW(&w, 1);
    return char16_t(w);
#else
    // The program runs in the "C" locale; Unicode's letters need one that knows them.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    // Without that locale, letters beyond ASCII compare by their own codes, so their case then
    // counts.
    if (unicode == locale_t(0)) return c;
    const wint_t upper = towupper_l(wint_t(c), unicode);
    return upper <= 0xFFFF ? char16_t(upper) : c;
#endif
}

bool NameSortsBefore(std::u16string_view a, std::u16string_view b) {
    const bool aUp = a == u"..", bUp = b == u"..";
    // Two ".." names give false both ways, as std::sort requires of equal elements.
    if (aUp || bUp) return aUp && !bUp;
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const char16_t x = UpperCodeUnit(a[i]), y = UpperCodeUnit(b[i]);
        if (x != y) return x < y;
    }
    // One name is the start of the other here: "map" comes before "map1".
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

namespace {

std::u16string Utf16FromUtf8(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t k) { return uint8_t(text[k]); };
        const uint8_t lead = byte(i);
        // The lead byte's top bits give the sequence's length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        // Smallest code each length may carry, which refuses overlong forms: C0 80 decodes to 0,
        // below 0x80.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            // Only one byte is skipped, so a valid character after a broken sequence survives: E2
            // 82 41 gives U+FFFD twice, then "A".
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            // A code above 0xFFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
            // D83D and DE00.
            out.push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(code));
        }
        i += length;
    }
    return out;
}

}  // namespace

bool Utf8NameSortsBefore(const std::string& a, const std::string& b) {
    return NameSortsBefore(Utf16FromUtf8(a), Utf16FromUtf8(b));
}
