#include "app/DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>

QFont DialogTemplateFont() {
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // Average width of the 52 letters, rounded, as the system computes a dialog's base unit.
    const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = std::max(1, (letters / 26 + 1) / 2);
    // The line height with its leading: a font with leading keeps every line of a text inside
    // the box laid out for it (the system's own dialog fonts have none).
    m_baseY = std::max(1, metrics.lineSpacing());
}

// Rounded like MulDiv.
int DialogUnits::X(int units) const { return (units * m_baseX * 2 + 4) / 8; }
int DialogUnits::Y(int units) const { return (units * m_baseY * 2 + 8) / 16; }

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}

void DialogUnits::Place(QWidget* control, int x, int y, int width, int height) const {
    control->setGeometry(Rect(x, y, width, height));
}
