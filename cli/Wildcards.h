// Wildcards in the file arguments. cmd.exe hands them to the program as typed, so on Windows
// the program expands them itself; elsewhere the shell has done it, and a * or ? left in an
// argument is part of a name.
#pragma once

#include <string>
#include <vector>

#include "cli/Args.h"

// On Windows, each file with * or ? in any of its parts becomes the names that match it (*
// any run of characters, ? one character, letters without regard to case; "." and ".." never):
// a part before a separator matches folders, each walked in turn ("charts\*\12*.kap"), and
// each folder's names are sorted as the window's file list sorts them; what was typed without
// a pattern is kept as typed. A pattern that matches nothing stays as given and is then
// reported as a missing input. Elsewhere the files come back unchanged.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& files);

// args (as parsed into parsed) with its files replaced by files: the options as given, then
// "--" and the files, so that parsing it again gives the same options and exactly these files
// whatever their names look like. Worker processes are started with it.
std::vector<std::string> ArgumentsWithFiles(const std::vector<std::string>& args, const ParseResult& parsed,
                                            const std::vector<std::string>& files);

// args with their files replaced by input alone, written to output: what a worker is given
// when the parent has walked the folders or left out the files that were up to date.
std::vector<std::string> ArgumentsForOneJob(const std::vector<std::string>& args, const std::string& input,
                                            const std::string& output);

// Both of the above: expands parsed's files and, when that changed them, rewrites args to
// match.
void ExpandFileArguments(std::vector<std::string>& args, ParseResult& parsed);
