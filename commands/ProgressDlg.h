// "Converting images": the modeless progress window of the batch commands, with the
// current step's percentage, the count of files done and the Abort button.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// Who decides what Abort does (asks the user, then stops the operation at work).
class AbortHandler {
public:
    virtual ~AbortHandler() = default;
    virtual void OnAbort() = 0;
};

class CProgressDlg : public QDialog {
    Q_OBJECT

public:
    enum ControlId { IdTotalBar = 1011, IdStepBar = 1012, IdFileLabel = 1013, IdAbort = 1040 };

    // The handler (not owned, may be null) is asked when Abort is pressed.
    explicit CProgressDlg(AbortHandler* abortHandler, QWidget* parent = nullptr);

    QLabel* m_fileLabel = nullptr;
    QProgressBar* m_stepBar = nullptr;
    QProgressBar* m_totalBar = nullptr;
    AbortHandler* m_abortHandler = nullptr;

    QPushButton* AbortButton() const { return m_abortButton; }
    void OnAbortClicked();

    // Escape and the window manager's close do not end the window: only the command does.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* m_abortButton = nullptr;
};
