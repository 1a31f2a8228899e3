#include "readers/BsbReader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "imagekit/Parallel.h"
#include "imagekit/PixelBudget.h"
#include "readers/BsbHeaderText.h"
#include "readers/BsbRowLocator.h"
#include "readers/BsbRowRecord.h"

namespace {

constexpr size_t kMaxLineLength = 1024;
constexpr uint32_t kDepthSampleRows = 64;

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
const char* ParseLine(const char* line, BsbHeader& header) {
    if (const int table = BsbPaletteForTag(line); table >= 0) {
        int v[4];
        if (ScanInts(line + 4, v, 4) == 4 && v[0] > 0 && v[0] < 256) {
            BsbPalette& palette = header.palettes[size_t(table)];
            palette.present = true;
            palette.red[v[0] - 1] = uint8_t(v[1]);
            palette.green[v[0] - 1] = uint8_t(v[2]);
            palette.blue[v[0] - 1] = uint8_t(v[3]);
            ++palette.count;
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
        if (ScanInt(p, depth)) header.ifmDepth = int8_t(uint8_t(depth));
    }
    return nullptr;
}

// Lines end at a line feed; a line longer than 1024 characters and a last line without a
// line feed end the parse.
Status ParseHeaderText(const std::string& text, BsbHeader& header) {
    char line[kMaxLineLength + 1];
    size_t used = 0;
    for (const char c : text) {
        if (c == '\n') {
            line[used] = 0;
            if (const char* why = ParseLine(line, header)) return Status(Reason::NotAChart, why);
            used = 0;
            continue;
        }
        if (used == kMaxLineLength) break;
        line[used++] = c;
    }
    return Status();
}

void UsePalette(BsbHeader& header, int table) {
    header.palette = table;
    if (table < 0) return;
    const BsbPalette& palette = header.palettes[size_t(table)];
    std::copy(std::begin(palette.red), std::end(palette.red), header.red);
    std::copy(std::begin(palette.green), std::end(palette.green), header.green);
    std::copy(std::begin(palette.blue), std::end(palette.blue), header.blue);
    header.colourCount = palette.count;
}

// How many of up to kDepthSampleRows rows, spread over the chart, add up to its width (or up
// to 7 pixels less, which the reader completes) at depth.
uint32_t RowsFittingAtDepth(BsbHeader& header, int depth) {
    const uint32_t height = uint32_t(header.rowOffsets.size());
    const uint32_t step = std::max<uint32_t>(1, height / kDepthSampleRows);
    const uint64_t width = uint64_t(header.width);
    uint32_t fitting = 0;
    for (uint32_t i = 0; i < height; i += step) {
        if (header.rowOffsets[i] == kBsbNoRow) continue;
        uint64_t pixels = 0;
        WalkBsbRecordAt(header.bytes, header.rowOffsets[i], header.bytes.Size(), [&](const uint8_t* data, size_t size) {
            BsbRecordEnd bounds;
            pixels = BsbRecordPixels(data, size, 0, depth, &bounds);
            return bounds;
        });
        fitting += pixels <= width && pixels + 7 >= width;
    }
    return fitting;
}

bool ValidDepth(int depth) { return depth >= 1 && depth <= 7; }

// The header's "IFM/" and the depth byte; where they disagree, the one under which more rows
// decode to the chart's width (the "IFM/" one when neither does better).
Status ChooseDepth(BsbHeader& header) {
    const int ifm = header.ifmDepth, stream = header.streamDepth;
    int depth = ifm != INT_MIN ? ifm : stream;
    if (ifm != INT_MIN && ifm != stream) {
        if (ValidDepth(ifm) && ValidDepth(stream))
            depth = RowsFittingAtDepth(header, stream) > RowsFittingAtDepth(header, ifm) ? stream : ifm;
        else if (ValidDepth(stream))
            depth = stream;
        if (ValidDepth(depth))
            header.warnings.push_back("the colour depth of IFM/ (" + std::to_string(ifm) + ") and of the byte after the header (" +
                                      std::to_string(stream) + ") disagree; the rows are read at depth " +
                                      std::to_string(depth));
    }
    if (!ValidDepth(depth))
        return Status(Reason::NotAChart, "colour depth " + std::to_string(depth) + " is not between 1 and 7");
    header.depth = int8_t(depth);
    return Status();
}

// The rows, once the size is known to be within the budget and what picture memory allows.
Status LocateRows(BsbHeader& header) {
    const uint32_t height = uint32_t(header.height);
    // Finding the rows costs 13 bytes a row on the heap, whatever the picture's own storage:
    // a chart of very many rows is refused before that memory is taken.
    constexpr uint32_t kMaxChartRows = uint32_t(1) << 27;  // about 1.7 GB of row records
    if (height > kMaxChartRows)
        return Status(Reason::TooLargeForMemory,
                      std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels");
    // A read that failed leaves the rows unknown: the file's fault, said at once.
    BsbRowMap map = LocateBsbRows(header.bytes, header.rasterStart, height);
    if (!header.bytes.Failure().ok()) return header.bytes.Failure();
    if (map.fromIndex < height && UndoLineEndTranslation(header.bytes, header.rasterStart, height)) {
        header.warnings.push_back("the file has been through a text-mode transfer (a carriage return before every "
                                  "line feed); taken out again");
        map = LocateBsbRows(header.bytes, header.rasterStart, height);
    }
    if (!header.bytes.Failure().ok()) return header.bytes.Failure();
    header.rowOffsets = std::move(map.offsets);
    header.rowsFromIndex = map.fromIndex;
    header.rowsRecovered = map.recovered;
    header.rowsMissing = map.missing;
    if (map.recovered > 0)
        header.warnings.push_back(std::string(map.indexFound ? "the row index does not agree with the rows: "
                                                             : "the chart has no row index: ") +
                                  std::to_string(map.recovered) + " of " + std::to_string(height) +
                                  " rows found by reading the rows in order");
    if (map.missing > 0)
        header.warnings.push_back(std::to_string(map.missing) + " of " + std::to_string(height) +
                                  " rows are missing and left white");
    return Status();
}

// Whether row record `row` starts with a whole run, so that reading it decodes a pixel.
bool RowDecodesAPixel(BsbHeader& header, int32_t row) {
    if (!SeekBsbRow(header, row)) return false;
    for (size_t want = 64;; want *= 4) {
        size_t available = 0;
        const uint8_t* p = header.bytes.At(header.position, want, available);
        size_t pos = 0;
        ReadBsbRowNumber(p, available, pos);
        if (pos < available) {
            if (p[pos] == 0) return false;
            while (p[pos] >= 0x80)
                if (++pos >= available) break;
            if (pos < available) return true;
        }
        if (available < want) return false;  // the file ends in the run
    }
}

// The palette entry missing pixels take: a white one the chart's colours already have, else
// one that no colour index of the depth reaches, black (no colour line gave it a colour) where
// there is such, made white.
uint8_t WhiteEntry(CxImage& picture, int depth) {
    for (int k = 0; k < 256; ++k) {
        const CxPaletteEntry e = picture.GetPaletteColor(uint8_t(k));
        if (e.red == 255 && e.green == 255 && e.blue == 255) return uint8_t(k);
    }
    int entry = 254;
    for (int k = 254; k >= (1 << depth) - 1; --k) {
        const CxPaletteEntry e = picture.GetPaletteColor(uint8_t(k));
        if ((e.red | e.green | e.blue) == 0) {
            entry = k;
            break;
        }
    }
    picture.SetPaletteColor(uint8_t(entry), 255, 255, 255);
    return uint8_t(entry);
}

// A row the reading of the rows left unfinished, to be mended once all are read.
struct DamagedRow {
    enum Kind : uint8_t { Missing, Short, Cut };
    uint32_t row;
    uint32_t written;  // pixels decoded
    Kind kind;
};

// Rows a thread takes at a time: about a megabyte of pixels.
constexpr size_t kBandBytes = size_t(1) << 20;

std::string RowCount(uint32_t rows) { return std::to_string(rows) + (rows == 1 ? " row" : " rows"); }

// Decodes the row record at position into row (one palette index a pixel) and moves position
// past it; what ReadBsbRow does, for any reader of the file.
// acrossZeros: the chart has no row index that places its rows.
bool DecodeBsbRow(ChartFile& bytes, size_t& position, int depth, std::span<uint8_t> row, BsbRowResult& r,
                  bool acrossZeros) {
    const uint32_t width = uint32_t(row.size());
    uint8_t* out = row.data();
    uint32_t written = 0;
    int lastColour = 1;
    const BsbRecordEnd walked =
        WalkBsbRecordAt(bytes, position, bytes.Size(), [&](const uint8_t* data, size_t size) {
            written = 0;  // a walk in a wider window starts the row again
            lastColour = 1;
            return WalkBsbRecord(data, size, 0, depth, [&](int colour, uint32_t count) {
                lastColour = colour;
                const uint32_t run = uint32_t(std::min<uint64_t>(uint64_t(count) + 1, width - written));
                std::memset(out + written, uint8_t(colour - 1), run);
                written += run;
            });
        });
    position += walked.end;
    r.number = walked.number;
    r.endOfFile = !walked.complete;
    // A 0 byte between two runs, seen in real charts, ends a record early. Without a row
    // index, the numbers tell: where the record after it is not the next row's but the one
    // after the runs that follow is, those runs are the rest of this row.
    auto numberAt = [&](size_t at) {
        return WalkBsbRecordAt(bytes, at, bytes.Size(), [](const uint8_t* data, size_t size) {
                   return BsbRecordBounds(data, size, 0);
               }).number;
    };
    while (acrossZeros && walked.complete && written < width && numberAt(position) != r.number + 1) {
        uint32_t more = written;
        int colour = lastColour;
        const BsbRecordEnd rest = WalkBsbRecordAt(bytes, position, bytes.Size(), [&](const uint8_t* data, size_t size) {
            more = written;
            colour = lastColour;
            return WalkBsbRuns(data, size, 0, depth, [&](int c, uint32_t count) {
                colour = c;
                const uint32_t run = uint32_t(std::min<uint64_t>(uint64_t(count) + 1, width - more));
                std::memset(out + more, uint8_t(c - 1), run);
                more += run;
            });
        });
        const size_t after = position + rest.end;
        // The last row is followed by the 4 bytes that end the file.
        if (!rest.complete || (after + 4 < bytes.Size() && numberAt(after) != r.number + 1)) break;
        written = more;
        lastColour = colour;
        position = after;
    }
    if (!walked.complete) {
        r.written = written;
        return false;
    }
    if (written < width) {
        if (width - written >= 8) {
            r.written = written;
            return false;
        }
        std::memset(out + written, uint8_t(lastColour - 1), width - written);
        written = width;
    }
    r.written = written;
    return true;
}


}  // namespace

Status ReadBsbHeader(const std::string& fileName, BsbHeader& header) {
    header = BsbHeader{};
    if (Status opened = header.bytes.Open(fileName); !opened) return opened;

    // The text, read in growing pieces until its end is sure.
    size_t available = 0, n = 0;
    const uint8_t* file = nullptr;
    for (size_t want = size_t(64) << 10;; want *= 4) {
        file = header.bytes.At(0, want, available);
        if (!header.bytes.Failure().ok()) return header.bytes.Failure();
        n = BsbHeaderEndWithin(file, available);
        if (n != SIZE_MAX) break;
        if (available < want) {  // the whole file
            n = BsbHeaderEnd(file, available);
            break;
        }
        if (want >= kMaxBsbHeaderBytes)
            return Status(Reason::NotAChart, "no end of the header text in its first " +
                                                 std::to_string(kMaxBsbHeaderBytes >> 20) + " MiB");
    }
    if (n == 0) return Status(Reason::NotAChart, available == 0 ? "the file is empty" : "no header text");
    header.text = BsbHeaderText(file, n);
    if (Status parsed = ParseHeaderText(header.text, header); !parsed) return parsed;

    if (header.width == -1 || header.height == -1) return Status(Reason::NotAChart, "Could not read RA=<width>,<height>");
    // The 0x1A, one more byte, then the depth the rows were coded with.
    if (header.bytes.Size() < n + 3) return Status(Reason::NotAChart, "no colour depth after the text header");
    const uint8_t* depthByte = header.bytes.At(n + 2, 1, available);
    if (available < 1) return header.bytes.Failure();
    header.streamDepth = *depthByte;
    header.rasterStart = n + 3;
    header.position = header.rasterStart;
    UsePalette(header, DefaultBsbPalette(header.palettes));

    // A picture over the budget, or of a file far too small for it, is refused by the load; its
    // rows are not looked for.
    if (header.width > 0 && header.height > 0 && CheckPixelBudget(uint32_t(header.width), uint32_t(header.height)) &&
        CheckRunLengthBytes(header.bytes.Size(), uint32_t(header.width), uint32_t(header.height)))
        if (Status located = LocateRows(header); !located) return located;
    if (Status chosen = ChooseDepth(header); !chosen) return chosen;
    // A read that failed on the way is the file's fault, not the chart's.
    return header.bytes.Failure();
}

Status SelectBsbPalette(BsbHeader& header, const std::string& name) {
    const int table = BsbPaletteByName(name);
    if (table < 0)
        return Status(Reason::NoSuchColourTable,
                      "no colour table is called " + name + " (expected " + BsbPaletteNames() + ")");
    if (!header.palettes[size_t(table)].present)
        return Status(Reason::NoSuchColourTable, std::string("the chart has no ") + BsbPaletteTag(table) +
                                                     "/ colour table (" + BsbPaletteName(table) + "); it has " +
                                                     PresentBsbPalettes(header.palettes));
    UsePalette(header, table);
    return Status();
}

bool SeekBsbRow(BsbHeader& header, int32_t row) {
    if (row < 0 || size_t(row) >= header.rowOffsets.size() || header.rowOffsets[size_t(row)] == kBsbNoRow) return false;
    header.position = header.rowOffsets[size_t(row)];
    return true;
}

bool ReadBsbRow(BsbHeader& header, std::span<uint8_t> buffer, BsbRowResult* result) {
    if (header.width <= 0 || buffer.size() < size_t(header.width) || header.depth < 1 || header.depth > 7) return false;
    BsbRowResult local;
    return DecodeBsbRow(header.bytes, header.position, header.depth, buffer.first(size_t(header.width)),
                        result ? *result : local, header.rowsFromIndex == 0);
}

Status LoadBsbChart(CxImage& target, const std::string& fileName, const ReaderOptions& options,
                    ReaderWarnings* warnings, BsbChartInfo* chart) {
    BsbHeader header;
    if (Status read = ReadBsbHeader(fileName, header); !read) return read;
    if (header.width <= 0 || header.height <= 0) return Status(Reason::NotAChart, "RA= gives no picture size");
    if (Status budget = CheckPixelBudget(uint32_t(header.width), uint32_t(header.height)); !budget) return budget;
    if (Status enough = CheckRunLengthBytes(header.bytes.Size(), uint32_t(header.width), uint32_t(header.height)); !enough)
        return enough;
    if (!options.chartPalette.empty()) {
        if (Status chosen = SelectBsbPalette(header, options.chartPalette); !chosen) return chosen;
    } else if (header.palette > 0) {
        header.warnings.push_back(std::string("the chart has no RGB/ colour table; its ") + BsbPaletteTag(header.palette) +
                                  "/ table (" + BsbPaletteName(header.palette) + ") is used");
    } else if (header.palette < 0) {
        header.warnings.push_back("the chart has no colour table; every colour is black");
    }

    // A chart none of whose rows decodes a pixel would be a picture made of nothing.
    bool anyRow = false;
    for (int32_t i = 0; i < header.height && !anyRow; ++i) anyRow = RowDecodesAPixel(header, i);
    if (!header.bytes.Failure().ok()) return header.bytes.Failure();
    if (!anyRow) return Status(Reason::NotAChart, "no row of the chart decodes");
    // A chart nearly none of whose rows are anywhere would be a picture made up, not read.
    if (const uint32_t found = header.rowsFromIndex + header.rowsRecovered; uint64_t(found) * 100 < uint64_t(header.height))
        return Status(Reason::NotAChart, "only " + std::to_string(found) + " of its " + std::to_string(header.height) +
                                             " rows are found, fewer than 1 %");

    CxImage picture;
    if (Status created = picture.Create(uint32_t(header.width), uint32_t(header.height), 8); !created) return created;
    // Every entry a colour line defined, not only the first colourCount: a gap in the
    // indices or 256 lines (the count wraps to 0) must not lose the chart's colours.
    for (int k = 0; k < 255; ++k)
        picture.SetPaletteColor(uint8_t(k), header.red[k], header.green[k], header.blue[k]);

    // Rows are decoded in place, not through a row buffer: a chart of one very wide row would
    // otherwise need twice the pixel bound. Bands of rows go to the threads, each reading the
    // file through a window of its own. A damaged row keeps what it decoded and the row
    // above's pixels after that (white for the top row); a row that is nowhere is white: both
    // are mended afterwards, from the top down, as reading row after row would have.
    const uint32_t height = uint32_t(header.height);
    const size_t width = size_t(header.width);
    std::vector<DamagedRow> damaged;
    Status unread;
    try {
        std::mutex merging;
        ChunkCounter bands(height, std::max<size_t>(1, kBandBytes / width));
        RunOnThreads(bands.Threads(), [&]() {
            ChartFile reader = header.bytes.Reader();
            std::vector<DamagedRow> found;
            uint64_t begin = 0, end = 0;
            while (bands.Next(begin, end)) {
                for (uint32_t i = uint32_t(begin); i < uint32_t(end); ++i) {
                    if (header.rowOffsets[i] == kBsbNoRow) {
                        found.push_back({i, 0, DamagedRow::Missing});
                        continue;
                    }
                    size_t position = header.rowOffsets[i];
                    BsbRowResult result;
                    if (!DecodeBsbRow(reader, position, header.depth, {picture.GetBits(height - 1 - i), width}, result,
                                      header.rowsFromIndex == 0))
                        found.push_back({i, result.written, result.endOfFile ? DamagedRow::Cut : DamagedRow::Short});
                }
            }
            std::lock_guard<std::mutex> lock(merging);
            damaged.insert(damaged.end(), found.begin(), found.end());
            if (unread.ok()) unread = reader.Failure();
        });
    } catch (const std::bad_alloc&) {
        return Status(Reason::NoMemory);
    }
    // A file that could not be read on is no chart cut short: nothing is loaded.
    if (!unread.ok()) return unread;
    std::sort(damaged.begin(), damaged.end(), [](const DamagedRow& a, const DamagedRow& b) { return a.row < b.row; });

    int white = -1;
    auto whiteFrom = [&](uint8_t* row, size_t from) {
        if (white < 0) white = WhiteEntry(picture, header.depth);
        std::memset(row + from, white, width - from);
    };
    uint32_t shortRows = 0, cutRows = 0;
    int firstShort = -1;
    for (const DamagedRow& d : damaged) {
        uint8_t* row = picture.GetBits(height - 1 - d.row);
        if (d.kind == DamagedRow::Missing) {
            whiteFrom(row, 0);
            continue;
        }
        if (d.row == 0) whiteFrom(row, d.written);
        else std::memcpy(row + d.written, picture.GetBits(height - d.row) + d.written, width - d.written);
        ++(d.kind == DamagedRow::Cut ? cutRows : shortRows);
        if (d.kind == DamagedRow::Short && firstShort < 0) firstShort = int(d.row);
    }
    const char* rest = "; the rest of such a row repeats the row above, white at the top";
    if (shortRows > 0)
        header.warnings.push_back(RowCount(shortRows) + (shortRows == 1 ? " is" : " are") +
                                  " 8 or more pixels short (the first: row " + std::to_string(firstShort) +
                                  " from the top)" + rest);
    if (cutRows > 0)
        header.warnings.push_back(RowCount(cutRows) + (cutRows == 1 ? " runs" : " run") + " into the end of the file" +
                                  rest);
    if (warnings) warnings->insert(warnings->end(), header.warnings.begin(), header.warnings.end());
    if (chart) *chart = ParseBsbChartInfo(header.text);
    target.Transfer(picture);
    return Status();
}
