// While a batch command runs on the one thread, the progress window's pump must not act on
// the main window's input: this filter drops it until the command returns.
#pragma once

#include <QObject>

class QWidget;

class InputBlocker : public QObject {
public:
    explicit InputBlocker(QWidget* window);
    ~InputBlocker() override;
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
};
