/*
 * Filters the events of the whole application and swallows user input meant for one window. The
 * filter is installed on construction and removed on destruction, so the object's lifetime is
 * exactly the time the window is held off. Painting, timers and the input of other windows pass
 * through.
 */
#include "commands/InputBlocker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace {

// A type missing from this list is delivered as usual, even to the blocked window.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:  // a drop would change the folder under the command
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:  // the window must not go away under the command
        return true;
    default:
        return false;
    }
}

}  // namespace

InputBlocker::InputBlocker(QWidget* window) : m_window(window) { QCoreApplication::instance()->installEventFilter(this); }

InputBlocker::~InputBlocker() { QCoreApplication::instance()->removeEventFilter(this); }

// Returning true ends the delivery of the event. Child widgets are covered because window() gives
// their top-level window, while a dialog owned by the blocked window is a window of its own and
// keeps its input.
bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
    if (!IsUserInput(event->type())) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget != nullptr && widget->window() == m_window;
}
