/*
 * Takes an intact chart apart into header, row records and index, and puts it together again
 * damaged or altered, each result paired with what a reader must make of it. CraftCharts drives
 * this: it splits the chart once, then its blocks edit either a copy of the joined bytes, so that
 * index and rows can disagree, or a copy of the parts, which JoinChart gives a fitting index. The
 * helpers ahead of it edit header text, walk the runs of a record or work out which rows a damage
 * touches. SmallChart builds a chart to start from, and ChartTable reads a colour table out of a
 * chart's header.
 */
#include "support/CraftedCharts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support/ChartBytes.h"

namespace crafted {

namespace {

using chartbytes::ChartParts;

// The head ends in 0x1A, 0 and the depth byte; dropping these three leaves the header text, so the
// head must hold at least three bytes.
std::string Text(const ChartParts& parts) { return std::string(parts.head.begin(), parts.head.end() - 3); }
int DepthByte(const ChartParts& parts) { return parts.head.back(); }

// The chart again with another header text (and depth byte), its index made to fit.
std::vector<uint8_t> WithText(const ChartParts& parts, const std::string& text, int depthByte = -1) {
    ChartParts changed = parts;
    changed.head.assign(text.begin(), text.end());
    changed.head.insert(changed.head.end(), {0x1A, 0, uint8_t(depthByte < 0 ? DepthByte(parts) : depthByte)});
    return chartbytes::JoinChart(changed);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the replacement. CraftCharts turns CR LF into CR CR LF, which
    // holds CR LF itself, so searching again from the same place would never end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The text without its lines that start with one of the tags.
std::string WithoutLines(const std::string& text, const std::vector<std::string>& tags) {
    std::string kept;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // A line keeps its line end, so the kept ones join up unchanged; a last line without one
        // runs to the end of the text. Continuation lines begin with spaces and stay even when the
        // line they continue goes.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        const bool drop = std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return line.rfind(t, 0) == 0; });
        if (!drop) kept += line;
        start = end;
    }
    return kept;
}

// The search takes in the line end before the tag, so a tag on the very first line is not found.
// Gives -1 without such a line and 0 when no number follows the slash.
int IfmDepth(const std::string& text) {
    const size_t at = text.find("\nIFM/");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5);
}

// A row number runs through the bytes with the top bit set up to the first one without it: a
// record starting 0x81 0x16 gives 2. Without such a closing byte the result would pass the
// record's end.
size_t NumberLength(const std::vector<uint8_t>& record) {
    size_t n = 0;
    while (n < record.size() && record[n] >= 0x80) ++n;
    return n + 1;
}

// The new number may take fewer or more bytes than the old one, so the record's length can change
// and the index has to be made again.
std::vector<uint8_t> Renumbered(const std::vector<uint8_t>& record, uint32_t number) {
    std::vector<uint8_t> out = chartbytes::RowNumber(number);
    out.insert(out.end(), record.begin() + long(NumberLength(record)), record.end());
    return out;
}

// Rows whose record holds the bytes a line-end translation changes.
std::vector<uint32_t> RowsHolding(const ChartParts& parts, const std::function<bool(uint8_t before, uint8_t at)>& hit) {
    std::vector<uint32_t> rows;
    // The previous byte is carried from the head into the first record and from each record into
    // the next, so a CR LF pair split between two rows counts for the row holding the LF.
    uint8_t before = parts.head.back();
    for (size_t i = 0; i < parts.records.size(); ++i) {
        bool found = false;
        for (uint8_t b : parts.records[i]) {
            found = found || hit(before, b);
            before = b;
        }
        if (found) rows.push_back(uint32_t(i));
    }
    return rows;
}

// For the bytes 0D 0A 0A: crlfToLf gives 0A 0A, dropping a CR only right before an LF; otherwise
// every LF gains a CR, giving 0D 0D 0A 0D 0A, or with onlyBare just the second one, giving 0D 0A
// 0D 0A. onlyBare has no effect together with crlfToLf.
std::vector<uint8_t> Translated(const std::vector<uint8_t>& file, bool crlfToLf, bool onlyBare) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < file.size(); ++i) {
        if (crlfToLf) {
            if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
        } else if (file[i] == '\n' && !(onlyBare && i > 0 && file[i - 1] == '\r')) {
            out.push_back('\r');
        }
        out.push_back(file[i]);
    }
    return out;
}

// Where the run nearest the middle of a record starts.
size_t MiddleRunStart(const std::vector<uint8_t>& record) {
    // Steps from run to run behind the row number and keeps the last start at or before half the
    // record's length. With a one-byte number and one-byte runs in a 10-byte record that is 5. The
    // closing byte is left out, and it must be below 0x80, as the inner loop has no bound of its
    // own.
    size_t best = NumberLength(record);
    for (size_t at = best; at + 1 < record.size();) {
        if (at <= record.size() / 2) best = at;
        while (record[at] >= 0x80) ++at;
        ++at;
    }
    return best;
}

}  // namespace

// Colours without a line stay 0,0,0, as does the whole table when the chart cannot be split. When
// a colour number comes twice, the later line wins.
std::vector<std::array<uint8_t, 3>> ChartTable(const std::vector<uint8_t>& chart, const std::string& tag) {
    std::vector<std::array<uint8_t, 3>> table(255, {0, 0, 0});
    ChartParts parts;
    if (!chartbytes::SplitChart(chart, parts)) return table;
    const std::string text = Text(parts);
    const std::string lead = "\n" + tag + "/";
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
        int k, r, g, b;
        if (std::sscanf(text.c_str() + at + lead.size(), "%d,%d,%d,%d", &k, &r, &g, &b) == 4 && k > 0 && k < 256)
            table[size_t(k - 1)] = {uint8_t(r), uint8_t(g), uint8_t(b)};
    }
    return table;
}

// Gives no cases when the chart cannot be split. The chart must have at least two rows, since one
// case cuts inside the second.
std::vector<CraftedChart> CraftCharts(const std::vector<uint8_t>& intact) {
    std::vector<CraftedChart> cases;
    ChartParts parts;
    if (!chartbytes::SplitChart(intact, parts)) return cases;
    const std::string text = Text(parts);
    const int depth = DepthByte(parts);
    const uint32_t height = uint32_t(parts.records.size());
    const std::vector<uint8_t> file = chartbytes::JoinChart(parts);
    const size_t rasterStart = parts.head.size();
    // The file ends in one 4-byte entry a row and the 4-byte trailer, so with 150 rows the index
    // starts 604 bytes before the end.
    const size_t index = file.size() - 4 - 4 * size_t(height);
    // Writes a row's index entry, highest byte first. The position is that of the unedited file,
    // so f must not have grown or shrunk ahead of the index.
    auto entry = [&](std::vector<uint8_t>& f, size_t row, uint32_t value) {
        for (int i = 0; i < 4; ++i) f[index + 4 * row + size_t(i)] = uint8_t(value >> (24 - 8 * i));
    };
    // The pointer returned goes stale with the next add, which may move the vector's elements; set
    // further expectations through it before that. Without a warning text the case expects no
    // warning at all.
    auto add = [&](std::string name, std::vector<uint8_t> bytes, std::string warning = "") {
        CraftedChart c;
        c.name = std::move(name);
        c.bytes = std::move(bytes);
        c.warning = std::move(warning);
        cases.push_back(std::move(c));
        return &cases.back();
    };
    const std::string recovered = "row index does not agree";

    add("intact", file);

    // The row index, damaged in the ways real files are.
    {
        std::vector<uint8_t> f = file;
        for (uint32_t i = 0; i < height; ++i) entry(f, i, 0);
        add("index-zeroed", f, recovered);
    }
    {
        std::vector<uint8_t> f = file;
        const size_t lineEnd = std::find(f.begin(), f.end(), uint8_t('\n')) - f.begin() + 1;
        const std::string line = "CED/SE=20200101,RE=1,ED=01/01/2020\r\n";
        // The rows move down by the 36 bytes of the new line, while the index entries and the
        // trailer keep their old values.
        f.insert(f.begin() + long(lineEnd), line.begin(), line.end());
        add("index-stale-by-an-added-header-line", f, recovered);
    }
    {
        std::vector<uint8_t> f = file;
        for (uint32_t i = 0; i < height; ++i) entry(f, i, chartbytes::BigEndian(f, index + 4 * i) + 7);
        add("index-stale-by-a-constant", f, recovered);
    }
    const std::string noIndex = "the chart has no row index";
    // Cutting at the index takes the trailer away too; the file ends with its last row record.
    add("index-missing", std::vector<uint8_t>(file.begin(), file.begin() + long(index)), noIndex);
    // As charts made without an index end: four spaces where the index's start would be.
    std::vector<uint8_t> unindexed(file.begin(), file.begin() + long(index));
    unindexed.insert(unindexed.end(), 4, ' ');
    add("no-index-four-spaces", unindexed, noIndex);
    add("index-cut-in-half", std::vector<uint8_t>(file.begin(), file.begin() + long(index + 2 * height)), recovered);
    {
        std::vector<uint8_t> f = file;
        // Makes the trailer 0xFFFFFFF0. The index itself is intact, but nothing points to it any
        // more, hence the same warning as for a chart without one.
        for (int i = 0; i < 4; ++i) f[f.size() - 4 + size_t(i)] = i == 3 ? 0xF0 : 0xFF;
        add("trailer-past-the-end", f, noIndex);
    }
    {
        std::vector<uint8_t> f = file;
        // Takes out the last row's entry, the four bytes before the trailer. The trailer still
        // gives the right start, as nothing ahead of the index moved.
        f.erase(f.end() - 8, f.end() - 4);
        add("index-one-short", f, recovered);
    }
    {
        std::vector<uint8_t> f = file;
        entry(f, height / 2, 0x7FFFFFF0u);
        add("index-entry-past-the-end", f, recovered);
    }
    if (height > 3) {
        std::vector<uint8_t> f = file;
        // The first entry is read before it is overwritten. With 150 rows, rows 50 and 51 trade
        // places.
        const uint32_t a = chartbytes::BigEndian(f, index + 4 * (height / 3));
        entry(f, height / 3, chartbytes::BigEndian(f, index + 4 * (height / 3 + 1)));
        entry(f, height / 3 + 1, a);
        add("index-entries-swapped", f, recovered);
    }

    // Cut files: every whole row is kept, what is gone is white.
    for (const double fraction : {0.6, -1.0}) {
        size_t cut = 0;
        uint32_t row = 0;
        if (fraction < 0) {
            row = 1;
            cut = rasterStart + parts.records[0].size() + parts.records[1].size() / 2;
        } else {
            // Cuts at 60 percent of the row bytes, then steps over the records that end at or
            // before the cut, so row is the one the cut falls in. With 10-byte records and a cut
            // 65 bytes in, six rows are whole, row is 6 and white starts at 7. The bound on row
            // keeps it a valid index.
            cut = rasterStart + size_t(double(index - rasterStart) * fraction);
            size_t start = rasterStart;
            while (row + 1 < height && start + parts.records[row].size() <= cut) start += parts.records[row++].size();
        }
        CraftedChart* c = add(fraction < 0 ? "cut-inside-the-second-row" : "cut-at-60-percent",
                              std::vector<uint8_t>(file.begin(), file.begin() + long(cut)), "missing");
        // The row under the cut may have lost some of its runs, so it need not match. The cut in
        // the second row finds two rows, which makes the case refused only for charts of more than
        // 200 rows.
        c->damagedRows = {row};
        c->whiteFrom = row + 1;
        // The rows up to the cut one are found: fewer than 1 % of them is no chart any more.
        c->refused = uint64_t(row + 1) * 100 < height;
    }

    // Line ends translated over the whole file by a transfer in text mode.
    add("text-mode-transfer-every-LF-to-CRLF", Translated(file, false, false), "text-mode transfer");
    // Only rows holding a bare LF gain bytes and may differ; the others merely move, which leaves
    // their index entries wrong.
    add("text-mode-transfer-bare-LF-to-CRLF", Translated(file, false, true), recovered)->damagedRows =
        RowsHolding(parts, [](uint8_t before, uint8_t at) { return at == '\n' && before != '\r'; });
    add("text-mode-transfer-CRLF-to-LF", Translated(file, true, false), recovered)->damagedRows =
        RowsHolding(parts, [](uint8_t before, uint8_t at) { return at == '\n' && before == '\r'; });

    // The colour depth.
    if (const int ifm = IfmDepth(text); ifm > 0) {
        // Picks a depth that differs from the header's, 7 or, if that is taken, 1. The depth byte
        // stays, so a chart of depth 5 gives the case IFM-7-rows-at-5.
        const std::string wrong = ifm == 7 ? "IFM/1" : "IFM/7";
        add("IFM-" + wrong.substr(4) + "-rows-at-" + std::to_string(depth),
            WithText(parts, ReplaceFirst(text, "\nIFM/" + std::to_string(ifm), "\n" + wrong)), "colour depth");
        // The other way round: the header line still fits the rows and the depth byte is off by
        // one, 4 for a chart of depth 5.
        add("depth-byte-wrong", WithText(parts, text, depth == 1 ? 2 : depth - 1), "colour depth");
        // With the line gone, the depth byte alone gives the depth, and no warning is expected.
        add("no-IFM-line", WithText(parts, WithoutLines(text, {"IFM/"})));
    }

    // Header variants real files carry, with an index that fits them.
    add("header-ends-1A-0D-0A-1A-00", [&] {
        std::vector<uint8_t> f = WithText(parts, text);
        ChartParts p;
        chartbytes::SplitChart(f, p);
        // Goes in ahead of the closing 0x1A, 0 and depth byte, so the first 0x1A a reader meets is
        // not the header's end.
        p.head.insert(p.head.end() - 3, {0x1A, '\r', '\n'});
        return chartbytes::JoinChart(p);
    }());
    for (const char stray : {'\x1A', '\0'}) {
        std::string t = text;
        const size_t name = t.find("NA=");
        // Lands two characters into the name, as NA= takes three: Small Test becomes Sm, the stray
        // byte, then all Test.
        if (name != std::string::npos) t.insert(name + 5, 1, stray);
        add(stray ? "stray-1A-inside-a-header-line" : "stray-NUL-inside-a-header-line", WithText(parts, t));
    }
    add("extra-carriage-returns", WithText(parts, ReplaceAll(text, "\r\n", "\r\r\n")));
    add("LF-CR-line-ends", WithText(parts, ReplaceAll(text, "\r\n", "\n\r")));
    add("continuation-lines-with-one-space", WithText(parts, ReplaceAll(text, "\n    ", "\n ")));
    add("RA-on-a-continuation-line", WithText(parts, ReplaceFirst(text, ",RA=", "\r\n    RA=")));
    {
        std::string t = WithoutLines(ReplaceFirst(text, "\nBSB/", "\nNOS/"), {"IFM/"});
        const size_t ra = t.find("RA=");
        // RA now names a corner before the size: 200,150 becomes 0,0,200,150.
        if (ra != std::string::npos) t.insert(ra + 3, "0,0,");
        add("NOS-header", WithText(parts, t))->extension = ".nos";
    }
    {
        std::vector<uint8_t> f = file;
        // The sum wraps, 0xFF becoming 0x08, so taking 9 off each byte modulo 256 gives the chart
        // back.
        for (uint8_t& b : f) b = uint8_t(b + 9);
        add("every-byte-plus-9", f)->extension = ".no1";
    }

    // Colour tables: without RGB/, the first of DAY/, then the others.
    if (text.find("\nDAY/") != std::string::npos)
        add("DAY-table-only", WithText(parts, WithoutLines(text, {"RGB/"})), "no RGB/ colour table")->paletteTag = "DAY";
    // DAY/ and DSK/ go as well, since a DAY/ table left in would be taken before NGT/.
    if (text.find("\nNGT/") != std::string::npos)
        add("NGT-table-only", WithText(parts, WithoutLines(text, {"RGB/", "DAY/", "DSK/"})), "no RGB/ colour table")
            ->paletteTag = "NGT";

    // Rows numbered otherwise.
    for (const bool zeroed : {false, true}) {
        for (const bool numbered : {true, false}) {
            ChartParts p = parts;
            for (uint32_t i = 0; i < height; ++i) p.records[i] = Renumbered(p.records[i], numbered ? i : 0);
            // Joined again because other numbers can change record lengths. The zeroing below
            // therefore counts from the end of f; the index position worked out above belongs to
            // the unedited file.
            std::vector<uint8_t> f = chartbytes::JoinChart(p);
            if (zeroed)
                for (uint32_t i = 0; i < height; ++i)
                    for (int b = 0; b < 4; ++b) f[f.size() - 4 - 4 * size_t(height) + 4 * i + size_t(b)] = 0;
            add(std::string(numbered ? "rows-numbered-from-0" : "rows-all-numbered-0") + (zeroed ? "-index-zeroed" : ""),
                f, zeroed ? recovered : "");
        }
    }

    // Damaged rows.
    {
        ChartParts p = parts;
        std::vector<uint8_t>& record = p.records[height / 2];
        // A 0 where a run should start ends the row there. The byte is overwritten, not inserted,
        // so the record keeps its length and the index still fits.
        record[MiddleRunStart(record)] = 0;
        add("a-row-ends-early", chartbytes::JoinChart(p), "short")->damagedRows = {height / 2};
    }
    {
        // A 0 byte between two runs of every seventh row, in a chart without an index: the
        // numbers of the records around it show it lies inside a row.
        ChartParts p = parts;
        // No damaged rows are named for this case: the rows with the extra byte must match the
        // intact picture too.
        for (uint32_t i = 0; i < height; i += 7) {
            std::vector<uint8_t>& record = p.records[i];
            record.insert(record.begin() + long(MiddleRunStart(record)), 0);
        }
        std::vector<uint8_t> f = chartbytes::JoinChart(p);
        // The inserted bytes moved the index, so it and the trailer are cut off by counting back
        // from the new end.
        f.resize(f.size() - 4 - 4 * size_t(height));
        f.insert(f.end(), 4, ' ');
        add("a-0-between-runs-without-index", f, noIndex);
    }
    {
        ChartParts p = parts;
        // The 0 replaces the first byte behind each row number, so no run comes before the row's
        // end.
        for (auto& record : p.records) record[NumberLength(record)] = 0;
        add("no-row-decodes", chartbytes::JoinChart(p))->refused = true;
    }
    return cases;
}

std::vector<uint8_t> SmallChart() {
    // The header text and the corner points below repeat these numbers as RA=200,150, IFM/5, 199
    // and 149; change them together.
    constexpr int kWidth = 200, kHeight = 150, kDepth = 5;
    // Mercator on WGS 84: 20 m a pixel from 172.7 E, 41 S at the top-left corner.
    constexpr double a = 6378137.0, f = 1 / 298.257223563, pi = 3.14159265358979323846;
    // The ellipsoid's eccentricity from its flattening, about 0.0818.
    const double e = std::sqrt(f * (2 - f));
    const auto northing = [&](double lat) {
        const double p = lat * pi / 180, s = e * std::sin(p);
        return a * std::log(std::tan(pi / 4 + p / 2) * std::pow((1 - s) / (1 + s), e / 2));
    };
    const auto latitude = [&](double n) {
        double p = 0;
        // The latitude has no closed form here, as it stands on both sides. Each round shrinks the
        // error more than a hundredfold, the factor being at most about e squared, so 20 rounds
        // reach the limit of a double.
        for (int i = 0; i < 20; ++i) {
            const double s = e * std::sin(p);
            p = 2 * std::atan(std::exp(n / a) * std::pow((1 + s) / (1 - s), e / 2)) - pi / 2;
        }
        return p * 180 / pi;
    };
    const double top = northing(-41.0);
    const auto point = [&](double x, double y) {
        char text[96];
        // y grows downwards, so the northing falls by 20 projected metres a pixel and the latitude
        // has to be solved for each point. The longitude is linear in x: x = 199 gives about
        // 172.735753.
        std::snprintf(text, sizeof text, "%.0f,%.0f,%.12f,%.12f", x, y, latitude(top - 20 * y), 172.7 + 20 * x / a * 180 / pi);
        return std::string(text);
    };

    std::string header =
        "! A chart made by the tests\r\nVER/3.0\r\nBSB/NA=Small Test,NU=T1,RA=200,150,DU=254\r\n"
        "KNP/SC=50000,GD=WGS84,PR=MERCATOR,PP=-41.0,PI=0.0,SK=0.0\r\n    TA=90.0,UN=METRES,SD=LAT\r\n"
        "    DX=20.0,DY=20.0\r\nOST/1\r\nIFM/5\r\n";
    // The factor t below shifts each table's colours, so a picture shows which one was used:
    // colour 1 is 37,71,113 in RGB/ and 48,161,158 in DAY/.
    const char* tags[] = {"RGB", "DAY", "NGT"};
    for (int t = 0; t < 3; ++t)
        for (int k = 1; k <= 12; ++k)
            header += std::string(tags[t]) + "/" + std::to_string(k) + "," + std::to_string((k * 37 + t * 11) % 256) + "," +
                      std::to_string((k * 71 + t * 90) % 256) + "," +
                      std::to_string((k * 113 + t * 45) % 256) + "\r\n";
    int ref = 0;
    for (double y : {0.0, 75.0, 149.0})
        for (double x : {0.0, 100.0, 199.0}) header += "REF/" + std::to_string(++ref) + "," + point(x, y) + "\r\n";
    const double corners[][2] = {{0, 0}, {199, 0}, {199, 149}, {0, 149}, {0, 0}};
    for (int i = 0; i < 5; ++i) {
        const std::string p = point(corners[i][0], corners[i][1]);
        // Keeps the point's text from its second comma on, which drops the pixel position and
        // leaves latitude and longitude. The fifth corner repeats the first to close the outline.
        header += "PLY/" + std::to_string(i + 1) + p.substr(p.find(',', p.find(',') + 1)) + "\r\n";
    }
    header += "DTM/0.0,0.0\r\n";

    std::vector<std::vector<uint8_t>> rows;
    for (int i = 0; i < kHeight; ++i) {
        std::vector<chartbytes::RunSpec> runs;
        uint32_t left = kWidth;
        // Cuts a run to the pixels left and skips empty ones, so a row adds up to exactly 200. The
        // loop that fills the rest asks for at least 13 pixels each time and so comes to an end.
        auto run = [&](int colour, uint32_t pixels) {
            pixels = std::min(pixels, left);
            if (pixels) runs.push_back({colour, pixels});
            left -= pixels;
        };
        if (i % 9 == 4) {
            // The count is stored less one: 141 is 1 * 128 + 13, so the run ends in 0x0D. Colour 2
            // with 3 pixels is 2 * 4 + 2 = 0x0A, and the row holds a CR LF pair.
            run(5, 142);  // a count whose last byte is 0x0D, then a run whose start byte is 0x0A
            run(2, 3);
        }
        run(i % 12 + 1, uint32_t(5 + i % 17));
        // 138 is 1 * 128 + 10, which leaves a bare LF in the row. Where the 142-pixel run came
        // first, as in row 40, too few pixels are left and this run is cut to 44.
        run((i + 3) % 12 + 1, i % 5 == 0 ? 139 : 20);  // 139: a count whose last byte is 0x0A
        while (left) run(int((i + runs.size()) % 12) + 1, uint32_t(13 + runs.size() * 7 % 23));
        rows.push_back(chartbytes::Row(i + 1, runs, kDepth));
    }
    return chartbytes::BuildChart(header, kDepth, rows);
}

}  // namespace crafted
