#include <QApplication>

#include "app/ConverterApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName("Velbrisk");
    QApplication::setApplicationName("zmt2tool");
    CConverterApp app;
    // Files dropped on the program, or opened with it, come as its arguments.
    app.InitInstance(QApplication::arguments().mid(1));
    return 0;
}
