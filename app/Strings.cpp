/*
 * Looks up window texts by identifier; "&" marks the shortcut letter.
 */
#include "app/Strings.h"

QString LoadString(int id) {
    switch (id) {
    case IDS_ABOUTBOX: return QStringLiteral("&About zmt2tool...");
    default: return {};
    }
}
