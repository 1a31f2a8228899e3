/*
 * Parses a chart header's text into a BsbChartInfo. ParseBsbChartInfo joins a tag line and its
 * indented continuation lines into one comma-separated block, and passes it to TakeBlock once the
 * next tag line or the end shows that it is complete. TakeBlock goes by the three-letter tag and
 * gets the values with Field and Numbers. Points pile up in header order, while name and scale
 * details are kept from the first block that supplies them.
 */
#include "readers/BsbChartInfo.h"

#include <cstdlib>

#include "readers/BsbPalettes.h"

namespace {

std::string Trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

// The value of KEY= within a tag's text: up to the next comma or the end.
std::string Field(const std::string& block, const std::string& key) {
    for (size_t at = block.find(key); at != std::string::npos; at = block.find(key, at + 1)) {
        // The key must open the text or follow a separator, so NA= inside XNA= is passed over. In
        // "BSB/NA=Bay,NU=12" it is found at 4, and the value runs from 7 to the comma at 10.
        if (at > 0 && block[at - 1] != '/' && block[at - 1] != ',' && block[at - 1] != ' ') continue;
        const size_t start = at + key.size();
        const size_t end = block.find(',', start);
        return Trim(block.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return "";
}

// The comma-separated numbers after a tag ("REF/1,351,6638,-41.2,172.7"); false unless there
// are at least count of them.
bool Numbers(const std::string& block, size_t count, std::vector<double>& values) {
    values.clear();
    // Skips the tag and its slash; the block must have at least 4 characters, which TakeBlock
    // checks.
    const char* p = block.c_str() + 4;
    while (values.size() < count) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // Nothing readable as a number, as in an empty field, rejects the whole block.
        if (end == p) return false;
        values.push_back(v);
        p = end;
        while (*p == ' ') ++p;
        if (*p != ',') break;
        ++p;
    }
    return values.size() == count;
}

void TakeBlock(const std::string& block, BsbChartInfo& info) {
    // Also drops the empty block that ParseBsbChartInfo passes before the first tag.
    if (block.size() < 4 || block[3] != '/') return;
    const std::string tag = block.substr(0, 3);
    std::vector<double> v;
    if ((tag == "BSB" || tag == "NOS") && info.name.empty()) {
        info.name = Field(block, "NA=");
        info.number = Field(block, "NU=");
    } else if (tag == "KNP" && info.scale.empty() && info.projection.empty()) {
        info.scale = Field(block, "SC=");
        info.projection = Field(block, "PR=");
        info.projectionParameter = Field(block, "PP=");
        info.datum = Field(block, "GD=");
        info.units = Field(block, "UN=");
    } else if (tag == "REF" && Numbers(block, 5, v)) {
        // v[0] is the point's running number and is not kept.
        info.references.push_back({v[1], v[2], v[3], v[4]});
    } else if (tag == "PLY" && Numbers(block, 3, v)) {
        info.border.push_back({v[1], v[2]});
    } else if (const int table = BsbPaletteForTag(block.c_str()); table >= 0) {
        for (BsbTableLines& t : info.palettes)
            if (t.table == table) {
                ++t.lines;
                return;
            }
        // Inserts before the first higher table to keep the list sorted: 1 goes between 0 and 3.
        size_t at = 0;
        while (at < info.palettes.size() && info.palettes[at].table < table) ++at;
        info.palettes.insert(info.palettes.begin() + long(at), BsbTableLines{table, 1});
    }
}

}  // namespace

BsbChartInfo ParseBsbChartInfo(const std::string& headerText) {
    BsbChartInfo info;
    std::string block;  // a tag's line with its continuation lines
    size_t start = 0;
    while (start < headerText.size()) {
        size_t end = headerText.find('\n', start);
        if (end == std::string::npos) end = headerText.size();
        const std::string line = headerText.substr(start, end - start);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            const std::string more = Trim(line);
            // The comma lets Field find keys on continuation lines: "KNP/SC=50000" and " GD=WGS84"
            // become "KNP/SC=50000,GD=WGS84".
            if (!more.empty()) block += "," + more;
        } else {
            TakeBlock(block, info);
            block = line;
        }
        start = end + 1;
    }
    // No tag line follows the last block, so it is handed over here.
    TakeBlock(block, info);
    return info;
}
