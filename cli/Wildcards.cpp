#include "cli/Wildcards.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include "engine/NameOrder.h"
#include "imagekit/WideText.h"

namespace {

// Where the names of a path start: after a drive's colon, a UNC share (\\server\share\) or a
// leading separator. The part before is taken as typed.
size_t RootLength(const std::wstring& path) {
    const auto separator = [&](size_t i) { return i < path.size() && (path[i] == L'\\' || path[i] == L'/'); };
    if (separator(0) && separator(1)) {
        size_t at = path.find_first_of(L"\\/", 2);                             // end of the server
        at = at == std::wstring::npos ? path.size() : path.find_first_of(L"\\/", at + 1);  // of the share
        return at == std::wstring::npos ? path.size() : at + 1;
    }
    size_t length = path.size() >= 2 && path[1] == L':' ? 2 : 0;
    return separator(length) ? length + 1 : length;
}

// One code unit against another as the file system's table of upper-case letters maps them.
bool SameLetter(wchar_t a, wchar_t b) { return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; }

// Every name against the pattern itself: the system's own matching also tries the short 8.3
// names, by which "*.kap" would take "chart.kapx" too.
bool Matches(const std::wstring& name, const std::wstring& pattern) {
    size_t n = 0, p = 0;
    size_t starP = std::wstring::npos, starN = 0;  // the last * seen, and where its run ends now
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == L'?' || SameLetter(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::wstring::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool SortsBefore(const std::wstring& a, const std::wstring& b) {
    return NameSortsBefore(std::u16string_view(reinterpret_cast<const char16_t*>(a.data()), a.size()),
                           std::u16string_view(reinterpret_cast<const char16_t*>(b.data()), b.size()));
}

// The names in folder (as typed, with its separator, or empty for the current one) that
// match pattern, sorted as the file list sorts them; folders only when foldersOnly.
std::vector<std::wstring> MatchingNames(const std::wstring& folder, std::wstring pattern, bool foldersOnly) {
    if (pattern == L"*.*") pattern = L"*";  // everything, as it always meant there
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                           nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            const bool isFolder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            if (name != L"." && name != L".." && (isFolder || !foldersOnly) && Matches(name, pattern))
                names.push_back(name);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    std::sort(names.begin(), names.end(), SortsBefore);
    return names;
}

// Each part of the path that holds * or ? is matched in every folder the parts before it
// have led to: "charts\\*\\12*.kap" takes the 12*.kap files of each folder in charts.
std::vector<std::string> Expand(const std::string& argument) {
    const std::wstring path = WideFromUtf8(argument);
    if (path.find_first_of(L"*?") == std::wstring::npos) return {argument};
    const size_t root = RootLength(path);
    struct Part {
        std::wstring name, separator;  // the separator as typed after it; empty for the last part
    };
    std::vector<Part> parts;
    for (size_t at = root; at < path.size();) {
        const size_t end = std::min(path.find_first_of(L"\\/", at), path.size());
        parts.push_back(Part{path.substr(at, end - at), end < path.size() ? path.substr(end, 1) : L""});
        at = end + 1;
    }
    std::vector<std::wstring> found = {path.substr(0, root)};
    for (size_t i = 0; i < parts.size() && !found.empty(); ++i) {
        const Part& part = parts[i];
        const bool last = i + 1 == parts.size();
        std::vector<std::wstring> next;
        for (const std::wstring& folder : found) {
            if (part.name.find_first_of(L"*?") == std::wstring::npos) {
                next.push_back(folder + part.name + part.separator);
                continue;
            }
            // A part before a separator names folders, as the system would walk into them.
            for (const std::wstring& name : MatchingNames(folder, part.name, !last || !part.separator.empty()))
                next.push_back(folder + name + part.separator);
        }
        found = std::move(next);
    }
    // Names taken as typed after a pattern must exist: "*\\x.kap" is the folders that hold x.kap.
    std::vector<std::string> expanded;
    for (const std::wstring& name : found)
        if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) expanded.push_back(Utf8FromWide(name));
    if (expanded.empty()) return {argument};
    return expanded;
}

}  // namespace

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& files) {
    std::vector<std::string> expanded;
    for (const std::string& file : files) {
        std::vector<std::string> names = Expand(file);
        expanded.insert(expanded.end(), names.begin(), names.end());
    }
    return expanded;
}
#else
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& files) { return files; }
#endif

std::vector<std::string> ArgumentsWithFiles(const std::vector<std::string>& args, const ParseResult& parsed,
                                            const std::vector<std::string>& files) {
    std::vector<std::string> rewritten;
    for (size_t i = 0; i < args.size(); ++i)
        if (std::find(parsed.operandArgs.begin(), parsed.operandArgs.end(), i) == parsed.operandArgs.end())
            rewritten.push_back(args[i]);
    rewritten.push_back("--");
    rewritten.insert(rewritten.end(), files.begin(), files.end());
    return rewritten;
}

std::vector<std::string> ArgumentsForOneJob(const std::vector<std::string>& args, const std::string& input,
                                            const std::string& output) {
    // The last -o counts, and a file given alone with an extension is the output's name.
    std::vector<std::string> rewritten = ArgumentsWithFiles(args, ParseArguments(args), {input});
    rewritten.insert(rewritten.end() - 2, {"--output", output});
    return rewritten;
}

void ExpandFileArguments(std::vector<std::string>& args, ParseResult& parsed) {
    std::vector<std::string> files = ExpandWildcards(parsed.options.files);
    if (files == parsed.options.files) return;
    args = ArgumentsWithFiles(args, parsed, files);
    parsed.options.files = std::move(files);
}
