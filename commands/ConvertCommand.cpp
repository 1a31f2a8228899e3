// "Create ZMT2 files": every selected file loaded and written as a ZMT2 file, with the
// progress window; and the window's progress sink and abort handler that all work reports to.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include "app/ConverterDlg.h"
#include "commands/BatchCommand.h"
#include "commands/ProgressDlg.h"
#include "engine/ConvertToZmt2.h"
#include "imagekit/StepText.h"

void CConverterDlg::OnCreateFiles() {
    std::string focusedName;
    const batch::BatchInputs selected = batch::SelectedInputsOrTell(*this, &focusedName);
    if (selected.inputs.empty()) return;
    const QString question = QStringLiteral("Would you like to convert ") + batch::CountText(selected) +
                             QStringLiteral(" into zmt2 format?\nIt can take some time!");
    if (MessageBox(question, QStringLiteral("Start to create maps"), PromptIcon::Question, PromptButtons::YesNo) !=
        PromptAnswer::Yes)
        return;
    batch::RunInFrame(*this, focusedName, [this, &selected] { ConvertFiles(selected.inputs); });
}

void CConverterDlg::ConvertFiles(const std::vector<TreeInput>& inputs) {
    StopPreviewTimer();
    batch::ProgressSession progress(*this, int(inputs.size()));
    m_lastStep = 0;
    m_abortRequested = false;
    int done = 0;
    for (const TreeInput& input : inputs) {
        const std::string& name = input.path;
        if (!batch::IsFileEntry(name)) continue;
        const std::string outputPath = batch::OutputFor(*this, input, ".zmt2");
        if (batch::LeftAlone(*this, input, outputPath)) {
            progress.SetDone(++done);
            continue;
        }

        const Status loaded = ImageLoader(name, false);
        if (m_abortRequested) break;  // this file does not count
        if (!m_image.IsValid()) {
            batch::TellFailure(*this, FailureHeadline(OperationResult::Loading, name, ""), loaded);
            progress.SetDone(++done);
            continue;
        }
        batch::NoteLoadWarnings(*this, name);

        const OperationResult written = ConvertPictureToZmt2(m_image, outputPath, Operation(), *this);
        if (written.outcome.failed())
            batch::TellFailure(*this, FailureHeadline(OperationResult::Writing, name, outputPath), written.outcome.failure());
        progress.SetDone(++done);
        if (m_abortRequested) break;
    }
}

void CConverterDlg::OnProgress(int step, int percent) {
    // Outside a command nothing is shown and nothing is pumped.
    if (m_progressDlg == nullptr) return;
    QProgressBar* stepBar = m_progressDlg->m_stepBar;
    const int position = qBound(0, percent, 100);
    if (stepBar->value() != position) {
        stepBar->setValue(position);
        stepBar->repaint();
    }
    if (step != m_lastStep) {
        m_lastStep = step;
        m_progressDlg->m_fileLabel->setText(QString::fromStdString(m_loadedName + ": " + StepText(step)));
    }
    // The one place the user interface lives during a command: the progress window gets its
    // input (Abort) and every window repaints; the main window's input is held off.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CConverterDlg::OnAbort() {
    if (MessageBox(QStringLiteral("Would you like to abort current operation?"), QStringLiteral("User abort"),
                   PromptIcon::Question, PromptButtons::YesNo) != PromptAnswer::Yes)
        return;
    m_abortRequested = true;  // the operation at work sees it at its next check
}

OperationOptions CConverterDlg::Operation(int exportFormat) const {
    OperationOptions options;
    options.encoding = m_settings;
    options.exportFormat = exportFormat;
    return options;
}
