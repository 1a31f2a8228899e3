#include "readers/BsbRowLocator.h"

#include <algorithm>

#include "readers/BsbRowRecord.h"

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The index the trailer (the last 4 bytes) names: its entries run up to the trailer. Only the
// first `height` are read, four bytes a row.
struct IndexView {
    size_t start = 0;
    size_t entries = 0;
    std::vector<uint32_t> offsets;  // the entries read
};

IndexView FindIndex(ChartFile& file, size_t rasterStart, uint32_t height) {
    IndexView index;
    const uint64_t size = file.Size();
    if (size < rasterStart + 4) return index;
    size_t available = 0;
    const uint8_t* trailer = file.At(size - 4, 4, available);
    if (available < 4) return index;
    const uint64_t start = BigEndian32(trailer);
    if (start < rasterStart || start > size - 4) return index;
    index.start = size_t(start);
    index.entries = size_t((size - 4 - start) / 4);
    const size_t wanted = std::min<size_t>(index.entries, height);
    index.offsets.reserve(wanted);
    while (index.offsets.size() < wanted) {
        const size_t left = wanted - index.offsets.size();
        const uint8_t* p = file.At(start + 4 * index.offsets.size(), 4 * std::min<size_t>(left, 16384), available);
        if (available < 4) break;  // the read failed: the chart's load says so
        for (size_t k = 0; k + 4 <= available; k += 4) index.offsets.push_back(BigEndian32(p + k));
    }
    return index;
}

// A record starts at the raster's start or just after the 0 byte that ends a row.
bool StartsRecord(ChartFile& file, size_t rasterStart, size_t at) {
    if (at == rasterStart) return true;
    if (at < rasterStart) return false;
    size_t available = 0;
    const uint8_t* before = file.At(at - 1, 1, available);
    return available == 1 && *before == 0;
}

int NumberAt(ChartFile& file, size_t at) {
    for (size_t want = 16;; want *= 4) {
        size_t available = 0, pos = 0;
        const uint8_t* data = file.At(at, want, available);
        const int number = ReadBsbRowNumber(data, available, pos);
        if (pos < available || available < want) return number;  // ended in the window, or at the end
    }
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
    RecordReader(ChartFile& file, size_t start, size_t end) : m_file(file), m_pos(start), m_end(end) {}
    bool Next(uint32_t& offset, BsbRecordEnd& record) {
        if (m_pos >= m_end) return false;
        offset = uint32_t(m_pos);
        record = WalkBsbRecordAt(m_file, m_pos, m_end,
                                 [](const uint8_t* data, size_t size) { return BsbRecordBounds(data, size, 0); });
        // A read that failed ends the records; the chart's load says why.
        m_pos = record.end == 0 ? m_end : m_pos + record.end;
        record.end = m_pos;
        return true;
    }

private:
    ChartFile& m_file;
    size_t m_pos;
    size_t m_end;
};

// Two passes over the records, neither holding more than a few bytes a row: the first takes
// the first `height` in order and how they are numbered, the second the record of each number.
ScannedRows ScanRecords(ChartFile& file, size_t rasterStart, size_t end, uint32_t height) {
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

// Whether every row has an entry of the index, as read once, that agrees.
bool IndexAgrees(ChartFile& file, const IndexView& index, size_t rasterStart, uint32_t height) {
    if (height == 0 || index.offsets.size() < height) return false;
    int base = 0;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < height; ++i) {
        const uint32_t at = index.offsets[i];
        if (at < rasterStart || at >= index.start || (i > 0 && at <= previous) || !StartsRecord(file, rasterStart, at))
            return false;
        const int number = NumberAt(file, at);
        if (i == 0) base = number;
        if ((base != 0 && base != 1) || number != int(i) + base) return false;
        previous = at;
    }
    return true;
}

}  // namespace

BsbRowMap LocateBsbRows(ChartFile& file, size_t rasterStart, uint32_t height) {
    BsbRowMap map;
    map.offsets.assign(height, UINT32_MAX);
    const IndexView index = FindIndex(file, rasterStart, height);
    map.indexFound = index.start != 0;
    if (IndexAgrees(file, index, rasterStart, height)) {
        for (uint32_t i = 0; i < height; ++i) map.offsets[i] = index.offsets[i];
        map.fromIndex = height;
        return map;
    }
    // An index of about one entry a row ends the raster; otherwise the records may run to the
    // end of the file (no index, or a cut one).
    const bool indexFits = index.entries + 1 >= height && index.entries <= size_t(height) + 1;
    const size_t rasterEnd = indexFits && index.start > rasterStart ? index.start : size_t(file.Size());
    const ScannedRows scan = ScanRecords(file, rasterStart, rasterEnd, height);

    uint32_t lastAgreed = 0;
    for (uint32_t i = 0; i < height; ++i) {
        const uint32_t fromScan = scan.consistent ? (size_t(i) + size_t(scan.base) < scan.byNumber.size()
                                                         ? scan.byNumber[i + uint32_t(scan.base)]
                                                         : UINT32_MAX)
                                                  : (i < scan.inOrder.size() ? scan.inOrder[i] : UINT32_MAX);
        if (i < index.offsets.size()) {
            const uint32_t at = index.offsets[i];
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

bool UndoLineEndTranslation(ChartFile& file, size_t& rasterStart, uint32_t height) {
    // Every line feed of the raster must follow a carriage return.
    size_t lineFeeds = 0;
    size_t available = 0;
    uint8_t before = *file.At(rasterStart - 1, 1, available);
    for (uint64_t pos = rasterStart; pos < file.Size(); pos += available) {
        const uint8_t* p = file.At(pos, size_t(1) << 16, available);
        if (available == 0) return false;
        for (size_t k = 0; k < available; ++k) {
            if (p[k] == '\n') {
                if (before != '\r') return false;
                ++lineFeeds;
            }
            before = p[k];
        }
    }
    if (lineFeeds == 0) return false;
    // Mended as a whole: a damaged file, seldom large.
    std::vector<uint8_t> whole;
    if (!file.ReadAll(whole)) return false;
    std::vector<uint8_t> undone;
    undone.reserve(whole.size());
    size_t start = rasterStart;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] == '\r' && i + 1 < whole.size() && whole[i + 1] == '\n') {
            if (i < rasterStart) --start;
            continue;
        }
        undone.push_back(whole[i]);
    }
    std::vector<uint8_t>().swap(whole);
    ChartFile mended;
    mended.Adopt(std::move(undone));
    if (!IndexAgrees(mended, FindIndex(mended, start, height), start, height)) return false;
    file = std::move(mended);
    rasterStart = start;
    return true;
}
