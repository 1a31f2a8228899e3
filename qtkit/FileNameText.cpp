/*
 * Converts file names between Qt text and byte strings. Both directions choose the encoding by the
 * same platform test and must change together, or names stop matching.
 */
#include "qtkit/FileNameText.h"

#include <QDir>
#include <QFile>

std::string FileNameFromText(const QString& text) {
#ifdef Q_OS_WIN
    return text.toUtf8().toStdString();
#else
    return QFile::encodeName(text).toStdString();
#endif
}

QString TextFromFileName(const std::string& name) {
#ifdef Q_OS_WIN
    return QString::fromStdString(name);
#else
    return QFile::decodeName(QByteArray::fromStdString(name));
#endif
}

std::string CurrentFolderName() { return FileNameFromText(QDir::toNativeSeparators(QDir::currentPath())); }
