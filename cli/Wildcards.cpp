#include "cli/Wildcards.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include "imagekit/WideText.h"

namespace {

// Where the name part of a path starts: after its last separator, else after a drive's colon.
size_t NameStart(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    if (separator != std::wstring::npos) return separator + 1;
    return path.size() >= 2 && path[1] == L':' ? 2 : 0;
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

// The window's list order: without regard to case, ties by the exact names.
bool SortsBefore(const std::wstring& a, const std::wstring& b) {
    int order = CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE);
    if (order == CSTR_EQUAL) order = CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), FALSE);
    return order == CSTR_LESS_THAN;
}

std::vector<std::string> Expand(const std::string& argument) {
    const std::wstring path = WideFromUtf8(argument);
    const size_t start = NameStart(path);
    const std::wstring folder = path.substr(0, start);
    std::wstring pattern = path.substr(start);
    if (pattern.find_first_of(L"*?") == std::wstring::npos) return {argument};
    if (pattern == L"*.*") pattern = L"*";  // everything, as it always meant there

    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L".." && Matches(name, pattern)) names.push_back(name);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    if (names.empty()) return {argument};
    std::sort(names.begin(), names.end(), SortsBefore);
    std::vector<std::string> expanded;
    for (const std::wstring& name : names) expanded.push_back(Utf8FromWide(folder + name));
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
