#include <QApplication>

#include "app/ConverterApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName("Velbrisk");
    QApplication::setApplicationName("zmt2tool");
    CConverterApp app;
    app.InitInstance();
    return 0;
}
