#include "readers/BsbRowLocator.h"

#include <algorithm>

#include "readers/BsbRowRecord.h"

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The index the trailer (the last 4 bytes) names: its entries run up to the trailer.
struct IndexView {
    size_t start = 0;
    size_t entries = 0;
};

IndexView FindIndex(const std::vector<uint8_t>& file, size_t rasterStart) {
    IndexView index;
    if (file.size() < rasterStart + 4) return index;
    const uint64_t start = BigEndian32(file.data() + file.size() - 4);
    if (start < rasterStart || start > file.size() - 4) return index;
    index.start = size_t(start);
    index.entries = (file.size() - 4 - index.start) / 4;
    return index;
}

uint32_t Entry(const std::vector<uint8_t>& file, const IndexView& index, size_t row) {
    return BigEndian32(file.data() + index.start + 4 * row);
}

// A record starts at the raster's start or just after the 0 byte that ends a row.
bool StartsRecord(const std::vector<uint8_t>& file, size_t rasterStart, size_t at) {
    return at == rasterStart || (at > rasterStart && file[at - 1] == 0);
}

int NumberAt(const std::vector<uint8_t>& file, size_t at) {
    return ReadBsbRowNumber(file.data(), file.size(), at);
}

// The records read in order from the start of the raster: the first `height` of them in
// order, and for every row number up to height the record it most likely is.
struct ScannedRows {
    std::vector<uint32_t> inOrder;
    std::vector<uint32_t> byNumber;  // index: the row number
    bool consistent = false;         // most records follow the one before by number + 1
    int base = 1;                    // the number of the top row
};

// The records from start to end, one after the other.
class RecordReader {
public:
    RecordReader(const std::vector<uint8_t>& file, size_t start, size_t end) : m_file(file), m_pos(start), m_end(end) {}
    bool Next(uint32_t& offset, BsbRecordEnd& record) {
        if (m_pos >= m_end) return false;
        offset = uint32_t(m_pos);
        record = BsbRecordBounds(m_file.data(), m_end, m_pos);
        m_pos = record.end;
        return true;
    }

private:
    const std::vector<uint8_t>& m_file;
    size_t m_pos;
    size_t m_end;
};

// Two passes over the records, neither holding more than a few bytes a row: the first takes
// the first `height` in order and how they are numbered, the second the record of each number.
ScannedRows ScanRecords(const std::vector<uint8_t>& file, size_t rasterStart, size_t end, uint32_t height) {
    ScannedRows scan;
    size_t steps = 0, zeros = 0, lasts = 0;
    int previous = -1;
    RecordReader first(file, rasterStart, end);
    uint32_t offset;
    BsbRecordEnd record;
    while (scan.inOrder.size() < height && first.Next(offset, record)) {
        steps += !scan.inOrder.empty() && record.number == previous + 1;
        zeros += record.number == 0;
        lasts += record.number == int(height);
        scan.inOrder.push_back(offset);
        previous = record.number;
    }
    const size_t ordered = scan.inOrder.size();
    scan.consistent = ordered <= 1 ? ordered == 1 : 2 * steps >= ordered - 1;
    scan.base = zeros > 0 && lasts == 0 ? 0 : 1;

    // Where a number occurs twice (a stray byte read as a record), the record that follows
    // its neighbours in number and is complete is taken, else the first.
    scan.byNumber.assign(size_t(height) + 1, UINT32_MAX);
    std::vector<int8_t> rank(size_t(height) + 1, -1);
    RecordReader second(file, rasterStart, end);
    uint32_t at, nextAt;
    BsbRecordEnd current, next;
    bool haveCurrent = second.Next(at, current);
    previous = -1;
    while (haveCurrent) {
        const bool haveNext = second.Next(nextAt, next);
        const int n = current.number;
        if (n >= 0 && n <= int(height)) {
            const bool inSequence = previous == n - 1 || (haveNext && next.number == n + 1);
            const int8_t r = int8_t(2 * int(current.complete) + int(inSequence));
            if (r > rank[size_t(n)]) {
                rank[size_t(n)] = r;
                scan.byNumber[size_t(n)] = at;
            }
        }
        previous = n;
        at = nextAt;
        current = next;
        haveCurrent = haveNext;
    }
    return scan;
}

}  // namespace

bool BsbIndexAgrees(const std::vector<uint8_t>& file, size_t rasterStart, uint32_t height) {
    const IndexView index = FindIndex(file, rasterStart);
    if (height == 0 || index.entries < height) return false;
    int base = 0;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < height; ++i) {
        const uint32_t at = Entry(file, index, i);
        if (at < rasterStart || at >= index.start || (i > 0 && at <= previous) || !StartsRecord(file, rasterStart, at))
            return false;
        const int number = NumberAt(file, at);
        if (i == 0) base = number;
        if ((base != 0 && base != 1) || number != int(i) + base) return false;
        previous = at;
    }
    return true;
}

BsbRowMap LocateBsbRows(const std::vector<uint8_t>& file, size_t rasterStart, uint32_t height) {
    BsbRowMap map;
    map.offsets.assign(height, UINT32_MAX);
    const IndexView index = FindIndex(file, rasterStart);
    if (BsbIndexAgrees(file, rasterStart, height)) {
        for (uint32_t i = 0; i < height; ++i) map.offsets[i] = Entry(file, index, i);
        map.fromIndex = height;
        return map;
    }
    // An index of about one entry a row ends the raster; otherwise the records may run to the
    // end of the file (no index, or a cut one).
    const bool indexFits = index.entries + 1 >= height && index.entries <= size_t(height) + 1;
    const size_t rasterEnd = indexFits && index.start > rasterStart ? index.start : file.size();
    const ScannedRows scan = ScanRecords(file, rasterStart, rasterEnd, height);

    uint32_t lastAgreed = 0;
    for (uint32_t i = 0; i < height; ++i) {
        const uint32_t fromScan = scan.consistent ? (size_t(i) + size_t(scan.base) < scan.byNumber.size()
                                                         ? scan.byNumber[i + uint32_t(scan.base)]
                                                         : UINT32_MAX)
                                                  : (i < scan.inOrder.size() ? scan.inOrder[i] : UINT32_MAX);
        if (i < index.entries) {
            const uint32_t at = Entry(file, index, i);
            const bool agrees = at >= rasterStart && at < rasterEnd && (lastAgreed == 0 || at > lastAgreed) &&
                                StartsRecord(file, rasterStart, at) &&
                                (scan.consistent ? NumberAt(file, at) == int(i) + scan.base : at == fromScan);
            if (agrees) {
                map.offsets[i] = at;
                lastAgreed = at;
                ++map.fromIndex;
                continue;
            }
        }
        map.offsets[i] = fromScan;
        ++(fromScan == UINT32_MAX ? map.missing : map.recovered);
    }
    return map;
}

bool UndoLineEndTranslation(std::vector<uint8_t>& file, size_t& rasterStart, uint32_t height) {
    size_t lineFeeds = 0;
    for (size_t i = rasterStart; i < file.size(); ++i) {
        if (file[i] != '\n') continue;
        if (file[i - 1] != '\r') return false;
        ++lineFeeds;
    }
    if (lineFeeds == 0) return false;
    std::vector<uint8_t> undone;
    undone.reserve(file.size());
    size_t start = rasterStart;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') {
            if (i < rasterStart) --start;
            continue;
        }
        undone.push_back(file[i]);
    }
    if (!BsbIndexAgrees(undone, start, height)) return false;
    file.swap(undone);
    rasterStart = start;
    return true;
}
