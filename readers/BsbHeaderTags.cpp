// The header tags info shows: the chart's name and scale.
#include <string>

#include "readers/BsbReader.h"

namespace {

// The value of KEY= within a header line: up to the next comma or the line's end.
std::string Field(const std::string& line, const std::string& key) {
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        if (at > 0 && line[at - 1] != '/' && line[at - 1] != ',') continue;
        const size_t start = at + key.size();
        const size_t end = line.find_first_of(",\r\n", start);
        return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return "";
}

}  // namespace

void ReadChartNameAndScale(const std::string& headerText, std::string& name, std::string& scale) {
    size_t start = 0;
    std::string block;  // a tag's line with its indented continuation lines
    auto take = [&](const std::string& b) {
        if (b.rfind("BSB/", 0) == 0 && name.empty()) name = Field(b, "NA=");
        if (b.rfind("KNP/", 0) == 0 && scale.empty()) scale = Field(b, "SC=");
    };
    while (start < headerText.size()) {
        size_t end = headerText.find('\n', start);
        if (end == std::string::npos) end = headerText.size();
        std::string line = headerText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t text = line.find_first_not_of(' ');
        if (text != 0) {  // a continuation line, or a blank one
            if (text != std::string::npos) block.append(1, ',').append(line, text, std::string::npos);
        } else {
            take(block);
            block = line;
        }
        start = end + 1;
    }
    take(block);
}

