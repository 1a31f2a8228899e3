#include "readers/BsbReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imagekit/FileBytes.h"
#include "imagekit/PixelBudget.h"
#include "readers/ReaderDiagnostics.h"

namespace {

constexpr uint8_t kHeaderEnd = 0x1A;
constexpr size_t kMaxLineLength = 1024;

// The scanf conversions the header tags are read with, over a zero-ended line.
// %d: leading white space, an optional sign, at least one digit; out-of-range values saturate.
bool ScanInt(const char*& p, int& value) {
    const char* s = p;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    int64_t v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) v = std::min<int64_t>(v * 10 + (*s - '0'), int64_t(INT_MAX) + 1);
    if (negative) v = -v;
    value = int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
    p = s;
    return true;
}

// An ordinary character of the format must match the next input character exactly.
bool ScanChar(const char*& p, char c) {
    if (*p != c) return false;
    ++p;
    return true;
}

// %lf: anything strtod accepts.
bool ScanDouble(const char* p) {
    char* end = nullptr;
    (void)std::strtod(p, &end);
    return end != p;
}

// Reads up to `count` comma-separated integers; returns how many were read.
int ScanInts(const char* p, int* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !ScanChar(p, ',')) return i;
        if (!ScanInt(p, values[i])) return i;
    }
    return count;
}

bool StartsWith(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

// The tests on one header line, in order. Returns why the line makes the header unreadable,
// or null.
const char* ParseLine(const char* line, BsbHeader& header, int& ifmDepth) {
    if (StartsWith(line, "RGB/")) {
        int v[4];
        if (ScanInts(line + 4, v, 4) == 4 && v[0] > 0 && v[0] < 256) {
            header.red[v[0] - 1] = uint8_t(v[1]);
            header.green[v[0] - 1] = uint8_t(v[2]);
            header.blue[v[0] - 1] = uint8_t(v[3]);
        }
    }
    if (const char* ra = std::strstr(line, "RA=")) {
        int v[4];
        if (ScanInts(ra + 3, v, 4) == 4) {
            header.width = v[2];
            header.height = v[3];
        } else if (ScanInts(ra + 3, v, 2) == 2) {
            header.width = v[0];
            header.height = v[1];
        } else {
            return "failed to read width,height from RA=";
        }
    }
    if (const char* dx = std::strstr(line, "DX=")) {
        if (!ScanDouble(dx + 3)) return "failed to read xresolution";
    }
    if (const char* dy = std::strstr(line, "DY=")) {
        if (!ScanDouble(dy + 3)) return "failed to read yresolution";
    }
    if (StartsWith(line, "IFM/")) {
        const char* p = line + 4;
        int depth;
        if (ScanInt(p, depth)) ifmDepth = int8_t(uint8_t(depth));
    }
    return nullptr;
}

// Header text: up to the first 0x1A (or a zero byte, which ends the text as well). Lines end
// at a line feed, carriage returns are dropped; a line longer than 1024 characters and a last
// line without a line feed end the parse.
Status ParseHeaderText(const uint8_t* text, size_t length, BsbHeader& header, int& ifmDepth) {
    char line[kMaxLineLength + 1];
    size_t used = 0;
    for (size_t i = 0; i < length && text[i] != 0; ++i) {
        const char c = char(text[i]);
        if (c == '\r') continue;
        if (c == '\n') {
            line[used] = 0;
            if (const char* why = ParseLine(line, header, ifmDepth)) return Status(Reason::NotAChart, why);
            used = 0;
            continue;
        }
        if (used == kMaxLineLength) break;
        line[used++] = c;
    }
    return Status();
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Where the row index starts; false when the trailer is missing or points outside the file.
bool RowIndexOffset(const BsbHeader& header, uint64_t& offset) {
    const size_t size = header.file.size();
    if (size < 4) return false;
    offset = BigEndian32(header.file.data() + size - 4);
    return offset < size;
}

// Whether row record `row` starts with a whole run, so that reading it decodes a pixel.
bool RowDecodesAPixel(BsbHeader& header, int32_t row) {
    if (!SeekBsbRow(header, row)) return false;
    const std::vector<uint8_t>& file = header.file;
    size_t pos = header.position;
    while (pos < file.size() && file[pos] >= 0x80) ++pos;  // the row number
    ++pos;
    if (pos >= file.size() || file[pos] == 0) return false;
    while (file[pos] >= 0x80)
        if (++pos >= file.size()) return false;
    return true;
}

}  // namespace

Status ReadBsbHeader(const std::string& fileName, BsbHeader& header) {
    header = BsbHeader{};
    if (Status read = ReadFileBytes(fileName, header.file); !read) return read;
    const std::vector<uint8_t>& file = header.file;

    const auto end = std::find(file.begin(), file.end(), kHeaderEnd);
    const size_t n = size_t(end - file.begin());
    if (n == 0) return Status(Reason::NotAChart, file.empty() ? "the file is empty" : "no header text");

    header.text.assign(file.begin(), end);
    int ifmDepth = INT_MIN;  // no "IFM/" line
    if (Status parsed = ParseHeaderText(file.data(), n, header, ifmDepth); !parsed) return parsed;

    if (header.width == -1 || header.height == -1) return Status(Reason::NotAChart, "Could not read RA=<width>,<height>");
    // The 0x1A, one more byte, then the depth the rows were coded with.
    if (file.size() < n + 3) return Status(Reason::NotAChart, "no colour depth after the text header");
    const int streamDepth = file[n + 2];
    int depth = streamDepth;
    if (ifmDepth != INT_MIN) {
        if (streamDepth != ifmDepth)
            ReaderDiagnostic("Warning: depth from IFM tag (%d) != depth from bitstream (%d)", ifmDepth,
                         streamDepth);
        depth = ifmDepth;
    }
    if (depth < 1 || depth > 7)
        return Status(Reason::NotAChart, "colour depth " + std::to_string(depth) + " is not between 1 and 7");
    header.depth = int8_t(depth);
    header.position = n + 3;
    return Status();
}

bool SeekBsbRow(BsbHeader& header, int32_t row) {
    uint64_t index;
    if (row < 0 || !RowIndexOffset(header, index)) return false;
    const uint64_t entry = index + 4 * uint64_t(row);
    if (entry + 4 > header.file.size()) return false;
    // A row offset past the end is found out by the read that follows.
    header.position = BigEndian32(header.file.data() + entry);
    return true;
}

bool ReadBsbRow(BsbHeader& header, std::span<uint8_t> buffer) {
    if (header.width <= 0 || buffer.size() < size_t(header.width) || header.depth < 1 || header.depth > 7) return false;
    const uint8_t* data = header.file.data();
    const size_t size = header.file.size();
    size_t pos = header.position;
    auto next = [&]() -> int { return pos < size ? data[pos++] : -1; };

    // The row number, only for messages.
    int r = 0;
    int b;
    do {
        b = next();
        r = (r & 0x7F) * 128 + b;
    } while (b >= 0x80);

    const int shift = 7 - header.depth;
    const unsigned mask = 0x7Fu >> header.depth;
    const uint32_t width = uint32_t(header.width);
    uint8_t* out = buffer.data();
    uint32_t written = 0;
    int lastColour = 1;
    for (;;) {
        int s = next();
        if (s == 0) break;
        if (s < 0) {
            ReaderDiagnostic("Warning: EOF reading row %d", r);
            header.position = pos;
            return false;
        }
        const int colour = (s & 0x7F) >> shift;
        uint64_t count = unsigned(s) & mask;
        while (s >= 0x80) {
            s = next();
            if (s < 0) {
                ReaderDiagnostic("Warning: EOF reading row %d", r);
                header.position = pos;
                return false;
            }
            // Only min(count + 1, rest of row) matters: keep the count bounded.
            count = std::min<uint64_t>(count * 128 + unsigned(s & 0x7F), UINT32_MAX);
        }
        lastColour = colour;
        const uint32_t run = uint32_t(std::min<uint64_t>(count + 1, width - written));
        std::memset(out + written, uint8_t(colour - 1), run);
        written += run;
    }
    header.position = pos;

    if (written < width) {
        if (width - written >= 8) {
            ReaderDiagnostic("Warning: Short row for row %d written=%d width=%d", r, int(written), int(width));
            return false;
        }
        std::memset(out + written, uint8_t(lastColour - 1), width - written);
    }
    return true;
}

Status LoadBsbChart(CxImage& target, const std::string& fileName) {
    BsbHeader header;
    if (Status read = ReadBsbHeader(fileName, header); !read) return read;
    if (header.width <= 0 || header.height <= 0) return Status(Reason::NotAChart, "RA= gives no picture size");

    // A row index that does not fit in the file means a damaged or truncated chart.
    uint64_t index;
    if (!RowIndexOffset(header, index) || index + 4 * uint64_t(header.height) > header.file.size())
        return Status(Reason::NotAChart, "row index outside the file");

    if (Status budget = CheckPixelBudget(uint32_t(header.width), uint32_t(header.height)); !budget) return budget;
    // A chart none of whose rows decodes a pixel would be a picture made of nothing.
    bool anyRow = false;
    for (int32_t i = 0; i < header.height && !anyRow; ++i) anyRow = RowDecodesAPixel(header, i);
    if (!anyRow) return Status(Reason::NotAChart, "no row of the chart decodes");

    CxImage picture;
    if (Status created = picture.Create(uint32_t(header.width), uint32_t(header.height), 8); !created) return created;
    // Every entry a colour line defined, however many lines there were: a gap in the
    // indices or 256 lines (the count wraps to 0) must not lose the chart's colours.
    for (int k = 0; k < 255; ++k)
        picture.SetPaletteColor(uint8_t(k), header.red[k], header.green[k], header.blue[k]);

    // Rows are decoded in place, not through a row buffer: a chart of one very wide row would
    // otherwise need twice the pixel bound. Each row starts as a copy of the row above, so a
    // failed row keeps what it decoded and the previous row's pixels after that; the first row
    // starts from the picture's zeros.
    const uint32_t height = uint32_t(header.height);
    const size_t width = size_t(header.width);
    for (uint32_t i = 0; i < height; ++i) {
        uint8_t* row = picture.GetBits(height - 1 - i);
        if (i > 0) std::memcpy(row, picture.GetBits(height - i), width);
        if (SeekBsbRow(header, int32_t(i))) ReadBsbRow(header, std::span<uint8_t>(row, width));
    }
    target.Transfer(picture);
    return Status();
}
