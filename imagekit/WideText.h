// UTF-8 <-> UTF-16 for the Windows calls that take wide-character names and texts.
#pragma once
#ifdef _WIN32

#include <string>

// Invalid UTF-8 becomes U+FFFD, as the system's own conversion does.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// One argument of a command line, quoted so that the C runtime's parser reads it back as it
// was: quotes around it when needed, backslashes doubled only where they come before a quote.
std::wstring QuotedArgument(const std::wstring& arg);

#endif
