#include "commands/BatchCommand.h"

#include <QProgressBar>
#include <filesystem>
#include <system_error>

#include "app/ConverterDlg.h"
#include "commands/InputBlocker.h"
#include "commands/ProgressDlg.h"
#include "imagekit/NativeFile.h"

namespace batch {

int CountSelectedOrTell(CConverterDlg& dlg, std::string* focusedName) {
    const int count = dlg.CountSelectedFiles(focusedName);
    if (count == 0)
        dlg.MessageBox(QStringLiteral("No files selected.\nPlease select at least one file!"), QStringLiteral("Information"),
                       PromptIcon::Information);
    return count;
}

void NoteLoadWarnings(CConverterDlg& dlg, const std::string& name) {
    if (dlg.m_loadWarnings.empty()) return;
    std::string line = name + ": ";
    for (size_t i = 0; i < dlg.m_loadWarnings.size(); ++i) line.append(i ? "; " : "").append(dlg.m_loadWarnings[i]);
    dlg.m_batchWarnings.push_back(line);
}

namespace {

void ShowBatchWarnings(CConverterDlg& dlg) {
    if (dlg.m_batchWarnings.empty()) return;
    QString text = QStringLiteral("Some files were read with warnings:");
    for (const std::string& line : dlg.m_batchWarnings) text += QStringLiteral("\n") + QString::fromStdString(line);
    dlg.m_batchWarnings.clear();
    dlg.MessageBox(text, QStringLiteral("Information"), PromptIcon::Warning);
}

}  // namespace

void RunInFrame(CConverterDlg& dlg, const std::string& focusedName, const std::function<void()>& loop) {
    CxImage savedPreview;
    if (dlg.m_enablePreview && dlg.m_preview.IsValid()) savedPreview.Copy(dlg.m_preview);
    dlg.StopPreviewTimer();
    dlg.m_batchWarnings.clear();
    loop();
    ShowBatchWarnings(dlg);
    dlg.FillFileList();  // shows the new files; empties the loaded and preview pictures
    dlg.RestoreSelection(focusedName);
    dlg.StopPreviewTimer();  // the re-selection started it; the preview is given back instead
    if (dlg.m_enablePreview) dlg.m_preview.Transfer(savedPreview);
    // Marked dirty first, so the pane is painted even where the window system defers the
    // immediate repaint (e.g. while the progress window is still being taken down).
    dlg.update();
    dlg.m_previewCtrl->update();
    dlg.repaint();
}

ProgressSession::ProgressSession(CConverterDlg& dlg, int total) : m_dlg(dlg) {
    m_blocker = std::make_unique<InputBlocker>(&dlg);
    auto* progress = new CProgressDlg(&dlg, &dlg);
    m_dlg.m_progressDlg = progress;
    progress->show();
    progress->m_totalBar->setRange(0, total);
    progress->m_totalBar->setValue(0);
    progress->m_stepBar->setRange(0, 100);
    progress->repaint();
}

ProgressSession::~ProgressSession() {
    delete m_dlg.m_progressDlg;
    m_dlg.m_progressDlg = nullptr;
    m_blocker.reset();
}

void ProgressSession::SetDone(int done) { m_dlg.m_progressDlg->m_totalBar->setValue(done); }

bool IsFileEntry(const std::string& name) {
    std::error_code ec;
    const auto status = std::filesystem::status(PathFromUtf8(name), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

void TellFailure(CConverterDlg& dlg, const std::string& headline, const Status& why) {
    std::string text = headline;
    if (!why.ok()) text.append("\n").append(why.Message());
    dlg.MessageBox(QString::fromStdString(text), QStringLiteral("Information"), PromptIcon::Error);
}

std::string DestinationFolder(const CConverterDlg& dlg) {
    return dlg.m_settings.DstFolderAsSame == 0 ? dlg.m_settings.DstFolder : std::string();
}

}  // namespace batch
