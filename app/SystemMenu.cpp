// The About item of the window's system menu. Windows has one; elsewhere the window's context
// menu and F1 stand in for it.
#include "app/ConverterDlg.h"
#include "app/Strings.h"

#ifdef Q_OS_WIN
#include <QGuiApplication>

#include <windows.h>
// The API's ANSI/wide switches would rename our own members of these names.
#undef LoadString
#undef MessageBox
#endif

void CConverterDlg::AppendAboutToSystemMenu() {
#ifdef Q_OS_WIN
    // Only a real Windows window has a system menu (not the offscreen one of the tests).
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return;
    const QString item = LoadString(IDS_ABOUTBOX);
    const HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE);
    if (item.isEmpty() || !menu)
        return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, UINT_PTR(kAboutCommand), reinterpret_cast<const wchar_t*>(item.utf16()));
#endif
}

#ifdef Q_OS_WIN
bool CConverterDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    const MSG* msg = static_cast<const MSG*>(message);
    // The system keeps the low four bits of a command for itself.
    if (eventType == "windows_generic_MSG" && msg->message == WM_SYSCOMMAND &&
        (msg->wParam & 0xFFF0) == UINT_PTR(kAboutCommand)) {
        OnSysCommand(int(msg->wParam));
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}
#endif
