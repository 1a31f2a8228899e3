// The application object: runs the main window as a modal dialog and ends with it.
#pragma once

class CConverterApp {
public:
    // Creates the main window, runs it until it closes, destroys it. Returns false: the
    // program ends when the window does.
    bool InitInstance();
};
