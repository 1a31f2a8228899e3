// The application object: runs the main window as a modal dialog and ends with it, or shows
// a map alone in its viewer.
#pragma once

#include <QStringList>

// Whether the program's arguments are one ZMT2 file alone, which opens in the map viewer
// instead of the main window ("Open with", a map dropped on the program).
bool IsLoneMap(const QStringList& paths);

class CConverterApp {
public:
    // Creates the main window, started on paths (the program's arguments: their folder
    // opens and the files are selected), runs it until it closes, destroys it. A lone map
    // opens in the viewer instead, until that closes. Returns false: the program ends when
    // the window does.
    bool InitInstance(const QStringList& paths = {});
};
