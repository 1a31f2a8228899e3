// "Export images": every selected file loaded and saved again as an ordinary picture in the
// format chosen in the export dialog.
#include "app/ConverterDlg.h"
#include "commands/BatchCommand.h"
#include "commands/ExportDlg.h"
#include "engine/ExportPicture.h"

// The format chosen in the dialog travels by value into the loop, while selected is captured by
// reference and so must live until RunInFrame returns.
void CConverterDlg::OnExportImages() {
    std::string focusedName;
    const batch::BatchInputs selected = batch::SelectedInputsOrTell(*this, &focusedName);
    if (selected.inputs.empty()) return;
    CExportDlg dlg(this);
    dlg.m_message = QStringLiteral("Would you like to convert ") + batch::CountText(selected) +
                    QStringLiteral(" into selected format?\nIt can take some time!");
    dlg.m_formatIndex = 0;
    if (Prompt().RunDialog(dlg) != QDialog::Accepted) return;
    const int format = dlg.m_formatIndex;
    // Turned away before RunInFrame, so an index without a writable format neither stops the
    // preview nor refills the list. ExportFiles looks the format up again for its name.
    if (!WritableFormat(format)) return;
    batch::RunInFrame(*this, focusedName, [this, &selected, format] { ExportFiles(selected.inputs, format); });
}

void CConverterDlg::ExportFiles(const std::vector<TreeInput>& inputs, int formatIndex) {
    const PictureFormat* format = WritableFormat(formatIndex);
    if (!format) return;
    // OnProgress changes the file label only when the step differs from m_lastStep, so the step an
    // earlier batch ended on is forgotten here.
    m_lastStep = 0;
    StopPreviewTimer();
    batch::ProgressSession progress(*this, int(inputs.size()));
    // Must be cleared before the first load: a request left from an earlier batch would end this
    // one at its first file.
    m_abortRequested = false;
    int done = 0;
    const std::string extension = std::string(".").append(format->name);
    for (const TreeInput& input : inputs) {
        const std::string& name = input.path;
        if (!batch::IsFileEntry(name)) continue;
        const std::string outputPath = batch::OutputFor(*this, input, extension);
        if (batch::LeftAlone(*this, input, outputPath)) {
            progress.SetDone(++done);
            continue;
        }

        const Status loaded = ImageLoader(name, false);
        // Tested before the picture's validity, so a stop during the load ends the batch without a
        // failure message.
        if (m_abortRequested) break;
        if (!m_image.IsValid()) {
            batch::TellFailure(*this, FailureHeadline(OperationResult::Loading, name, ""), loaded);
            progress.SetDone(++done);
            if (m_abortRequested) break;
            continue;
        }
        batch::NoteLoadWarnings(*this, name);

        // Set after the load, because ImageLoader compares and overwrites m_loadedName. When the
        // extension changes, the name no longer matches the source, so ImageLoader reads that file
        // afresh instead of reusing m_image, which ExportLoadedPicture changes in place.
        m_loadedName = ReplaceExtension(name, extension);  // the progress window names the file being written
        const OperationResult saved = ExportLoadedPicture(m_image, outputPath, Operation(formatIndex), *this);
        if (saved.outcome.cancelled()) break;  // the file does not count
        if (saved.outcome.failed())
            batch::TellFailure(*this, FailureHeadline(OperationResult::Writing, name, outputPath), saved.outcome.failure());
        progress.SetDone(++done);
        // A file that was saved or failed before the stop was seen still counts; only the next one
        // is not started.
        if (m_abortRequested) break;
    }
}
