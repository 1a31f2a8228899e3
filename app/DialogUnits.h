// Dialog templates are laid out in dialog units; this maps them to pixels the way the
// Windows dialog manager does: x * average character width / 4, y * font height / 8.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

// The templates' font: 8 point "MS Sans Serif" (or the nearest sans serif the system has).
QFont DialogTemplateFont();

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }
    // Places a control at a template rectangle.
    void Place(QWidget* control, int x, int y, int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};
