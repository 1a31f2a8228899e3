// "Export images": every selected file loaded and saved again as an ordinary picture in the
// format chosen in the export dialog.
#include "app/ConverterDlg.h"
#include "commands/BatchCommand.h"
#include "commands/ExportDlg.h"
#include "engine/ExportPicture.h"

void CConverterDlg::OnExportImages() {
    std::string focusedName;
    const int count = batch::CountSelectedOrTell(*this, &focusedName);
    if (count == 0) return;
    CExportDlg dlg(this);
    dlg.m_message =
        QString::asprintf("Would you like to convert %d file(s) into selected format?\nIt can take some time!", count);
    dlg.m_formatIndex = 0;
    if (Prompt().RunDialog(dlg) != QDialog::Accepted) return;
    const int format = dlg.m_formatIndex;
    if (!WritableFormat(format)) return;
    batch::RunInFrame(*this, focusedName, [this, format] { ExportSelectedFiles(format); });
}

void CConverterDlg::ExportSelectedFiles(int formatIndex) {
    const PictureFormat* format = WritableFormat(formatIndex);
    if (!format) return;
    m_lastStep = 0;
    const int total = CountSelectedFiles(nullptr);
    StopPreviewTimer();
    batch::ProgressSession progress(*this, total);
    m_abortRequested = false;
    int done = 0;
    for (int i = 0; i < ItemCount(); ++i) {
        if (!IsItemSelected(i)) continue;
        const std::string name = ItemText(i);
        if (!batch::IsFileEntry(name)) continue;

        const Status loaded = ImageLoader(name, false);
        if (m_abortRequested) break;
        if (!m_image.IsValid()) {
            batch::TellFailure(*this, FailureHeadline(OperationResult::Loading, name, ""), loaded);
            progress.SetDone(++done);
            if (m_abortRequested) break;
            continue;
        }
        batch::NoteLoadWarnings(*this, name);

        const std::string extension = std::string(".").append(format->name);
        m_loadedName = ReplaceExtension(name, extension);  // the progress window names the file being written
        const std::string outputPath = OutputPath(name, batch::DestinationFolder(*this), extension);
        const OperationResult saved = ExportLoadedPicture(m_image, outputPath, Operation(formatIndex), *this);
        if (saved.outcome.cancelled()) break;  // the file does not count
        if (saved.outcome.failed())
            batch::TellFailure(*this, FailureHeadline(OperationResult::Writing, name, outputPath), saved.outcome.failure());
        progress.SetDone(++done);
        if (m_abortRequested) break;
    }
}
