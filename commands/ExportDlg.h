// "Export images": asks whether to export the selected files and in which picture format.
#pragma once

#include <QDialog>
#include <string>

#include "imagekit/PictureFormats.h"

class QComboBox;
class QLabel;
class QPushButton;

class CExportDlg : public QDialog {
    Q_OBJECT

public:
    // Written as decimal text, these numbers are the object names of the widgets ("1035" for the
    // message).
    enum ControlId { IdMessage = 1035, IdFormatList = 1014 };

    explicit CExportDlg(QWidget* parent = nullptr);

    // Row to preselect on the way in, chosen row after accepting; -1 means none.
    int m_formatIndex = -1;
    // Has to be set before the first show; a later change does not reach the label.
    QString m_message;

    QComboBox* FormatList() const { return m_formatList; }
    QLabel* MessageLabel() const { return m_messageLabel; }
    QPushButton* YesButton() const { return m_yes; }
    QPushButton* NoButton() const { return m_no; }

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The widgets are children of the dialog, which deletes them.
    QLabel* m_messageLabel = nullptr;
    QComboBox* m_formatList = nullptr;
    QPushButton* m_yes = nullptr;
    QPushButton* m_no = nullptr;
    bool m_initialised = false;
};
