// UTF-8 <-> UTF-16 for the Windows calls that take wide-character names and texts.
#pragma once
#ifdef _WIN32

#include <string>

// Invalid UTF-8 becomes U+FFFD, as the system's own conversion does.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

#endif
