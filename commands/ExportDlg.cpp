/*
 * Builds a fixed-size form in code and carries a message and a format choice through it. The
 * caller sets both values before running the dialog, the first show copies them into the widgets,
 * and accepting copies them back; rejecting leaves them as they were set. The list rows are added
 * in the order of the format codes, so a row number serves as a code without any lookup.
 */
#include "commands/ExportDlg.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "app/DialogUnits.h"

CExportDlg::CExportDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Export images"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(DialogTemplateFont());
    // The font has to be set before this line, since the units that size and place the controls
    // are built from it.
    const DialogUnits du(font());
    setFixedSize(du.Size(205, 97));

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QString::number(IdMessage));
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    du.Place(m_messageLabel, 7, 10, 191, 19);

    auto* group = new QGroupBox(QStringLiteral("Export options"), this);
    du.Place(group, 7, 33, 191, 35);
    // The list and its caption are siblings of this box, not children, and lie inside its area
    // (the list spans 47 to 60 vertically, the box 33 to 68). The box therefore lets the mouse
    // through and goes to the bottom of the stacking order.
    group->setAttribute(Qt::WA_TransparentForMouseEvents);
    group->lower();

    du.Place(new QLabel(QStringLiteral("Select images format"), this), 14, 48, 106, 11);

    m_formatList = new QComboBox(this);
    m_formatList->setObjectName(QString::number(IdFormatList));
    // The writable formats in their order: the row is the format's code.
    for (int code = 0; code < kWritableFormatCount; ++code)
        m_formatList->addItem(QString::fromLatin1(WritableFormat(code)->name.data(), qsizetype(WritableFormat(code)->name.size())));
    du.Place(m_formatList, 129, 47, 61, 13);

    m_yes = new QPushButton(QStringLiteral("&Yes"), this);
    m_yes->setObjectName(QStringLiteral("1"));
    m_yes->setDefault(true);
    du.Place(m_yes, 48, 76, 50, 14);
    connect(m_yes, &QPushButton::clicked, this, &CExportDlg::accept);

    m_no = new QPushButton(QStringLiteral("&No"), this);
    m_no->setObjectName(QStringLiteral("2"));
    // Without this, moving the focus to No would make it the default button; as it is, Return
    // still means Yes.
    m_no->setAutoDefault(false);
    du.Place(m_no, 109, 76, 50, 14);
    connect(m_no, &QPushButton::clicked, this, &CExportDlg::reject);
}

void CExportDlg::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, for example on restoring a minimised window.
    // Together with the flag, this test keeps a later show from overwriting what the user has
    // picked.
    if (!m_initialised && !event->spontaneous()) {
        m_initialised = true;
        m_messageLabel->setText(m_message);
        // An index beyond the last row selects nothing, and so does the initial -1, which passes
        // the comparison.
        m_formatList->setCurrentIndex(m_formatIndex < m_formatList->count() ? m_formatIndex : -1);
    }
    QDialog::showEvent(event);
}

// The values are read back before the base class ends the dialog, so they are ready when the
// caller sees Accepted.
void CExportDlg::accept() {
    m_message = m_messageLabel->text();
    m_formatIndex = m_formatList->currentIndex();
    QDialog::accept();
}
