/*
 * Lays out the progress window and passes a press of Abort to the handler; it follows no work
 * itself. The label and both bars are written from outside, by ProgressSession and OnProgress. The
 * batch runs on the same thread, so a press is noticed only when events are pumped. Closing is
 * refused, and the window goes away when ProgressSession deletes it.
 */
#include "commands/ProgressDlg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "app/DialogUnits.h"

// The customised hints ask for a title bar without a close button, and as a tool window it stays
// above its parent.
CProgressDlg::CProgressDlg(AbortHandler* abortHandler, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_abortHandler(abortHandler) {
    setWindowTitle(QStringLiteral("Converting images"));
    setModal(false);
    setFont(DialogTemplateFont());
    const DialogUnits du(font());
    setFixedSize(du.Size(331, 90));

    du.Place(new QLabel(QStringLiteral("File"), this), 7, 17, 35, 9);
    m_fileLabel = new QLabel(this);
    m_fileLabel->setObjectName(QString::number(IdFileLabel));
    // A file name containing something like <b> is shown literally instead of being read as rich
    // text.
    m_fileLabel->setTextFormat(Qt::PlainText);
    du.Place(m_fileLabel, 52, 17, 272, 9);

    du.Place(new QLabel(QStringLiteral("Curent state"), this), 7, 34, 40, 9);
    m_stepBar = new QProgressBar(this);
    m_stepBar->setObjectName(QString::number(IdStepBar));
    m_stepBar->setRange(0, 100);
    m_stepBar->setValue(0);
    m_stepBar->setTextVisible(false);
    du.Place(m_stepBar, 52, 33, 272, 11);

    du.Place(new QLabel(QStringLiteral("Total "), this), 7, 52, 41, 9);
    m_totalBar = new QProgressBar(this);
    m_totalBar->setObjectName(QString::number(IdTotalBar));
    // Only a starting range: ProgressSession replaces it with the number of selected files, so
    // that one step of this bar is one file.
    m_totalBar->setRange(0, 100);
    m_totalBar->setValue(0);
    m_totalBar->setTextVisible(false);
    du.Place(m_totalBar, 52, 52, 272, 11);

    m_abortButton = new QPushButton(QStringLiteral("&Abort operation"), this);
    m_abortButton->setObjectName(QString::number(IdAbort));
    // Return presses Abort, which is harmless by itself because OnAbort asks for confirmation
    // first.
    m_abortButton->setDefault(true);
    du.Place(m_abortButton, 134, 69, 67, 14);
    connect(m_abortButton, &QPushButton::clicked, this, &CProgressDlg::OnAbortClicked);

    // Centred on the owner, or on the screen without one.
    const QRect area = parent ? parent->frameGeometry()
                              : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                  : QRect());
    // For a 600 x 200 window and an area centred on (500, 400), the corner goes to (200, 300).
    // With neither parent nor screen the area is invalid and the position is left to the system.
    if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

// The window stays open after a press: the handler merely sets a flag, and the loop ends at its
// next check.
void CProgressDlg::OnAbortClicked() {
    if (m_abortHandler) m_abortHandler->OnAbort();
}

// An accepted close would hide the window while the loop still writes to its bars.
void CProgressDlg::closeEvent(QCloseEvent* event) { event->ignore(); }
