// "Export images": every selected file loaded and saved again as an ordinary picture in the
// format chosen in the export dialog.
#include <new>

#include "app/ConverterDlg.h"
#include "colour/NeuQuant.h"
#include "commands/BatchCommand.h"
#include "commands/ExportDlg.h"

using batch::WithName;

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
    if (format < 0 || format >= kExportFormatCount) return;
    batch::RunInFrame(*this, focusedName, [this, format] { ExportSelectedFiles(format); });
}

void CConverterDlg::ExportSelectedFiles(int formatIndex) {
    if (formatIndex < 0 || formatIndex >= kExportFormatCount) return;
    const ExportFormat& format = kExportFormats[formatIndex];
    m_lastStep = 0;
    const int total = CountSelectedFiles(nullptr);
    StopPreviewTimer();
    batch::LoadWarningList warned;
    {
        batch::ProgressSession progress(*this, total);
        m_abortRequested = false;
        int done = 0;
        for (int i = 0; i < ItemCount(); ++i) {
            if (!IsItemSelected(i)) continue;
            const std::string name = ItemText(i);
            if (!batch::IsFileEntry(name)) continue;

            ImageLoader(name, false);
            if (m_abortRequested) break;
            if (!m_image.IsValid()) {
                MessageBox(WithName("Error loading file %1!", name), QStringLiteral("Information"), PromptIcon::Error);
                progress.SetDone(++done);
                if (m_abortRequested) break;
                continue;
            }
            warned.Add(name, m_loadWarnings);

            const std::string outputName = batch::ReplaceExtension(name, std::string(".") + format.name);
            m_loadedName = outputName;  // the progress window names the file being written
            const std::string outputPath = batch::OutputPath(*this, outputName);

            bool failed = false;
            if (format.imageType == ImageTypeGif && m_image.GetBpp() == 24) {
                OnProgress(StepIndexColors, 0);
                if (m_abortRequested) break;
                try {
                    CNeuQuant quantizer(256);
                    // Not tested: a failed reduction leaves the picture at 24 bits, saved as such.
                    quantizer.QuantizeImage(&m_image, 0, nullptr, 10, nullptr);
                } catch (const NotEnoughMemoryError&) {
                    failed = true;  // reported as a failed file; the batch goes on
                } catch (const std::bad_alloc&) {
                    failed = true;
                }
            }
            if (!failed) {
                if (format.imageType == ImageTypeJpeg && m_image.GetBpp() != 24) m_image.IncreaseBpp(24);
                OnProgress(StepSaveImage, 0);
                if (m_abortRequested) break;
                failed = !m_image.Save(outputPath, format.imageType);
            }
            if (failed)
                MessageBox(WithName("Error while creating/saving file %1!", outputPath), QStringLiteral("Information"),
                           PromptIcon::Error);
            progress.SetDone(++done);
            if (m_abortRequested) break;
        }
    }
    warned.Show(*this);
}
