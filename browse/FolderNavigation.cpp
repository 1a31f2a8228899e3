// The left half of the main window: the current folder, its list, and moving between folders.
// The process's current folder is the source folder; every list name is relative to it.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QTreeWidget>

#include "app/ConverterDlg.h"
#include "browse/FileListOrder.h"
#include "browse/FileListText.h"
#include "browse/FolderDlg.h"
#include "imagekit/NativeFile.h"
#include "qtkit/FileNameText.h"
#include "settings/SettingsStore.h"

namespace {

QString FromLocal(const std::string& text) { return TextFromFileName(text); }

// Attribute test as the file system answers it; a name that does not exist counts as a folder.
bool IsFileName(const std::string& name) {
    // The error is not looked at: when the status cannot be read, exists() is false and the name
    // does not count as a file.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(name), error);
    return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool IsExistingFolder(const QString& text) { return !text.isEmpty() && QFileInfo(text).isDir(); }

}  // namespace

int CConverterDlg::ItemCount() const { return m_fileList->topLevelItemCount(); }

std::string CConverterDlg::ItemText(int index) const {
    // Qt returns null for an index outside the list, which becomes an empty name here and "not
    // selected" in IsItemSelected.
    const QTreeWidgetItem* item = m_fileList->topLevelItem(index);
    return item ? FileNameFromText(item->text(0)) : std::string();
}

bool CConverterDlg::IsItemSelected(int index) const {
    const QTreeWidgetItem* item = m_fileList->topLevelItem(index);
    return item && item->isSelected();
}

// Without the test for a negative index, -1 would match the -1 that FocusedItem returns when no
// item is current.
bool CConverterDlg::ItemHasFocus(int index) const { return index >= 0 && FocusedItem() == index; }

int CConverterDlg::FocusedItem() const {
    const QModelIndex current = m_fileList->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Makes path the process's current folder, saves it in the settings, and rebuilds the list before
// selecting in it. Path may be relative, such as a name from the list or "..".
void CConverterDlg::ChangeFolder(const std::string& path) {
    std::string nameToSelect;
    if (path == "..") {
        // Has to be read before the folder changes. Going up from /charts/harbour selects
        // "harbour" in the new list, so the user sees where they came from.
        const std::string current = CurrentFolderName();
        const size_t separator = current.rfind(QDir::separator().toLatin1());
        if (separator != std::string::npos)
            nameToSelect = current.substr(separator + 1);
    }
    QDir::setCurrent(FromLocal(path));  // a failure keeps the current folder
    // Asked from the process and not taken from path: this resolves relative names, and after a
    // failed change it stores the folder that is still current.
    m_settings.SrcFolder = CurrentFolderName();
    SaveToRegistry(m_settings);
    FillFileList();
    RestoreSelection(nameToSelect);
}

void CConverterDlg::FillFileList() {
    // Stays true while the items are replaced, as clearing and adding rows can emit signals of the
    // list.
    m_fillingList = true;
    m_fileList->setUpdatesEnabled(false);
    m_fileList->clear();

    const QFileIconProvider icons;
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System;
    // A root folder shows no way up, as on systems whose enumeration gives no ".." there.
    const bool atRoot = QDir::current().isRoot();
    auto append = [this, &icons](const QFileInfo& info, const QString& name, const QString& column1) {
        auto* item = new QTreeWidgetItem(m_fileList, {name, column1});
        item->setIcon(0, icons.icon(info));
    };

    // Folders first, then the files, each group in the order Windows enumerates a folder.
    std::vector<QFileInfo> folders, files;
    // These filters also deliver "." and "..", so both are dealt with by hand below: "." is
    // dropped, and ".." stays as the row that leads up, except in a root folder.
    for (QDirIterator it(".", everything); it.hasNext();) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = it.fileName();
        if (info.isDir()) {
            if (name != "." && !(atRoot && name == ".."))
                folders.push_back(info);
        } else if (HasListedExtension(FileNameFromText(name))) {
            files.push_back(info);
        }
    }
    // The directory iterator promises no order, so both groups are sorted here.
    const auto byName = [](const QFileInfo& a, const QFileInfo& b) { return EnumeratesBefore(a.fileName(), b.fileName()); };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    for (const QFileInfo& info : folders)
        append(info, info.fileName(), "<DIR>");
    for (const QFileInfo& info : files)
        append(info, info.fileName(), QString::fromStdString(FormatSizeText(uint64_t(info.size()))));

    m_fileList->setUpdatesEnabled(true);
    m_fillingList = false;
    // The picture loaded so far belonged to an item of the old list.
    ResetLoadedPicture();
}

void CConverterDlg::ResetLoadedPicture() {
    m_image.Destroy();
    m_loadedName.clear();
    m_preview.Destroy();
    RedrawPreviewPane();
    StopPreviewTimer();
}

// Returns the number of selected files; folders and names that no longer exist are left out.
// focusedName, which may be null, gets the focused file even if it is not selected, and stays
// empty when the focus is on a folder. Each row costs a query to the file system.
int CConverterDlg::CountSelectedFiles(std::string* focusedName) {
    if (focusedName)
        focusedName->clear();
    int count = 0;
    for (int i = 0; i < ItemCount(); ++i) {
        const std::string name = ItemText(i);
        if (!IsFileName(name))
            continue;
        if (focusedName && ItemHasFocus(i))
            *focusedName = name;
        if (IsItemSelected(i))
            ++count;
    }
    return count;
}

void CConverterDlg::RestoreSelection(const std::string& name) {
    int found = -1;
    if (!name.empty()) {
        // Stops at the first match. An empty or unknown name falls back to the first row, and an
        // empty list is left as it is.
        for (int i = 0; i < ItemCount() && found < 0; ++i)
            if (ItemText(i) == name)
                found = i;
    }
    if (found < 0 && ItemCount() > 0)
        found = 0;
    if (found < 0)
        return;
    const QModelIndex index = m_fileList->model()->index(found, 0);
    // Makes the row current and selects it in one call. Select adds to what is selected already,
    // which is nothing just after the list has been filled.
    m_fileList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// A focused folder is opened whatever else is selected; otherwise the conversion starts if at
// least one item is selected. The focused name is kept as a copy, because ChangeFolder clears the
// list it came from.
void CConverterDlg::OpenFocusedItem() {
    int selected = 0;
    std::string focused;
    for (int i = 0; i < ItemCount(); ++i) {
        if (IsItemSelected(i))
            ++selected;
        if (ItemHasFocus(i))
            focused = ItemText(i);
    }
    if (!focused.empty() && IsExistingFolder(FromLocal(focused))) {
        ChangeFolder(focused);
        // The text now equals SrcFolder, so OnFolderEditChanged finds no difference and does not
        // change the folder a second time.
        m_folderEdit->setText(FromLocal(m_settings.SrcFolder));
    } else if (selected != 0) {
        OnCreateFiles();
    }
}

void CConverterDlg::OnBrowseFolder() {
    CFolderDlg dialog(this);
    if (m_prompt->RunDialog(dialog) != QDialog::Accepted)
        return;
    // An empty SelectedPath leaves the current folder as it was; the list is still read again.
    ChangeFolder(dialog.SelectedPath);
    m_folderEdit->setText(FromLocal(m_settings.SrcFolder));
}

// Follows the text as soon as it names an existing folder: on the way to /charts/harbour the list
// already shows /charts. Unfinished names are passed over silently, and the text is not rewritten,
// which would disturb the typing.
void CConverterDlg::OnFolderEditChanged() {
    const QString text = m_folderEdit->text();
    if (IsExistingFolder(text) && FileNameFromText(text) != m_settings.SrcFolder)
        ChangeFolder(FileNameFromText(text));
}

void CConverterDlg::OnFolderEditKillFocus() {
    const QString text = m_folderEdit->text();
    // Unchanged: the folder shown. Nothing to check.
    if (text == FromLocal(m_settings.SrcFolder))
        return;
    // Only on leaving the field is a wrong name reported, and the text then goes back to the
    // folder in use.
    if (!IsExistingFolder(text)) {
        MessageBox("Invalid folder name", "Error", PromptIcon::Error);
        m_folderEdit->setText(FromLocal(m_settings.SrcFolder));
    } else if (FileNameFromText(text) != m_settings.SrcFolder) {
        ChangeFolder(FileNameFromText(text));
    }
}
