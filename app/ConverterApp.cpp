#include "app/ConverterApp.h"

#include <memory>

#include "app/ConverterDlg.h"

bool CConverterApp::InitInstance() {
    auto window = std::make_unique<CConverterDlg>();
    window->exec();
    return false;
}
