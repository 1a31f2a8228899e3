/*
 * Turns the selection in the dialog's file list into conversion inputs, decides where each output
 * goes and whether to skip it, and wraps the conversion loop in the dialog's upkeep.
 * SelectedInputs stores with each file the folder its result is mirrored into, empty for files
 * picked directly, and OutputFor and LeftAlone both depend on that distinction. RunInFrame
 * brackets the loop: NoteLoadWarnings collects lines in the dialog meanwhile, and they are shown
 * once afterwards. ProgressSession keeps the progress window alive for its own lifetime.
 */
#include "commands/BatchCommand.h"

#include <QProgressBar>
#include <filesystem>
#include <system_error>

#include "app/ConverterDlg.h"
#include "commands/InputBlocker.h"
#include "commands/ProgressDlg.h"
#include "imagekit/NativeFile.h"

namespace batch {

BatchInputs SelectedInputs(CConverterDlg& dlg) {
    BatchInputs batch;
    // Folders are expanded after the whole list is walked, so directly selected files come first
    // in the batch.
    std::vector<std::string> folders;
    for (int i = 0; i < dlg.ItemCount(); ++i) {
        if (!dlg.IsItemSelected(i)) continue;
        const std::string name = dlg.ItemText(i);
        std::error_code ec;
        // The parent entry is left out, or selecting it would pull in the whole tree above. The
        // error code keeps an unreadable entry from throwing; it is just passed over.
        if (IsFileEntry(name)) batch.inputs.push_back(TreeInput{name, ""});
        else if (name != ".." && std::filesystem::is_directory(PathFromUtf8(name), ec)) folders.push_back(name);
    }
    for (const std::string& folder : folders) {
        TreeInputs found;
        std::string error;
        if (!ListInputs(folder, found, error)) continue;  // gone or unreadable: nothing in it to convert
        for (TreeInput& input : found.inputs)
            batch.inputs.push_back(TreeInput{std::move(input.path), MirroredFolder(folder, input.folder)});
        batch.folders += found.folders;
    }
    return batch;
}

// An empty batch is still returned after the message, so callers have to check inputs before going
// on.
BatchInputs SelectedInputsOrTell(CConverterDlg& dlg, std::string* focusedName) {
    dlg.CountSelectedFiles(focusedName);
    BatchInputs batch = SelectedInputs(dlg);
    if (batch.inputs.empty())
        dlg.MessageBox(QStringLiteral("No files selected.\nPlease select at least one file!"), QStringLiteral("Information"),
                       PromptIcon::Information);
    return batch;
}

QString CountText(const BatchInputs& batch) {
    const QString files = QString::asprintf("%zu file(s)", batch.inputs.size());
    return batch.folders == 0 ? files : files + QString::asprintf(" in %zu folder(s)", batch.folders);
}

std::string OutputFor(const CConverterDlg& dlg, const TreeInput& input, const std::string& extension) {
    const std::string destination = DestinationFolder(dlg);
    const std::string output = OutputPath(input.path, MirroredFolder(destination, input.folder), extension);
    // Only files found through a folder need subfolders under the destination. Note that asking
    // for the name already creates them on disk.
    if (!destination.empty() && !input.folder.empty()) {
        std::error_code ec;  // a folder that cannot be made fails the file when it is written
        std::filesystem::create_directories(PathFromUtf8(output).parent_path(), ec);
    }
    return output;
}

bool LeftAlone(const CConverterDlg& dlg, const TreeInput& input, const std::string& output) {
    // A file met while expanding a folder is skipped if it would overwrite itself; one picked
    // directly is not skipped for that reason.
    if (!input.folder.empty() && IsItsOwnOutput(input.path, output)) return true;
    return dlg.m_settings.UpdateOnly != 0 && IsUpToDate(input.path, output);
}

void NoteLoadWarnings(CConverterDlg& dlg, const std::string& name) {
    if (dlg.m_loadWarnings.empty()) return;
    std::string line = name + ": ";
    // Joins one file's warnings into a single line, such as "name: first; second".
    for (size_t i = 0; i < dlg.m_loadWarnings.size(); ++i) line.append(i ? "; " : "").append(dlg.m_loadWarnings[i]);
    dlg.m_batchWarnings.push_back(line);
}

namespace {

void ShowBatchWarnings(CConverterDlg& dlg) {
    if (dlg.m_batchWarnings.empty()) return;
    QString text = QStringLiteral("Some files were read with warnings:");
    for (const std::string& line : dlg.m_batchWarnings) text += QStringLiteral("\n") + QString::fromStdString(line);
    // Cleared once the text is built, so the same warnings are not shown again.
    dlg.m_batchWarnings.clear();
    dlg.MessageBox(text, QStringLiteral("Information"), PromptIcon::Warning);
}

}  // namespace

void RunInFrame(CConverterDlg& dlg, const std::string& focusedName, const std::function<void()>& loop) {
    CxImage savedPreview;
    // FillFileList below empties the preview, so a copy is kept across the loop. Without a valid
    // preview the copy stays empty, and that is what is given back.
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
    // The dialog holds a plain pointer to the window, but this session deletes it, so the pointer
    // is valid only while the session lives.
    m_dlg.m_progressDlg = progress;
    progress->show();
    progress->m_totalBar->setRange(0, total);
    progress->m_totalBar->setValue(0);
    progress->m_stepBar->setRange(0, 100);
    progress->repaint();
}

ProgressSession::~ProgressSession() {
    delete m_dlg.m_progressDlg;
    // Cleared right after the delete so the dialog keeps no dangling pointer, and before the
    // blocker is released.
    m_dlg.m_progressDlg = nullptr;
    m_blocker.reset();
}

void ProgressSession::SetDone(int done) { m_dlg.m_progressDlg->m_totalBar->setValue(done); }

// Links are followed, so a link to a folder counts as a folder. A missing entry or a failed query
// gives false.
bool IsFileEntry(const std::string& name) {
    std::error_code ec;
    const auto status = std::filesystem::status(PathFromUtf8(name), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

void TellFailure(CConverterDlg& dlg, const std::string& headline, const Status& why) {
    std::string text = headline;
    // The reason is added on a second line only if the status holds an error.
    if (!why.ok()) text.append("\n").append(why.Message());
    dlg.MessageBox(QString::fromStdString(text), QStringLiteral("Information"), PromptIcon::Error);
}

// Empty means no separate destination is set; OutputFor then creates no folders.
std::string DestinationFolder(const CConverterDlg& dlg) {
    return dlg.m_settings.DstFolderAsSame == 0 ? dlg.m_settings.DstFolder : std::string();
}

}  // namespace batch
