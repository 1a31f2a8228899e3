// The main window: the folder and file list on the left, the preview pane on the right,
// the batch command buttons below. It owns all lasting state of the user interface.
#pragma once

#include <string>
#include <vector>

#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "app/UserPrompt.h"
#include "browse/FileListView.h"
#include "commands/ProgressDlg.h"
#include "engine/InputTree.h"
#include "engine/Operation.h"
#include "imagekit/CxImage.h"
#include "readers/ReaderOptions.h"
#include "settings/EncoderSettings.h"

class QCheckBox;
class QLineEdit;
class QPainter;
class QPushButton;
class QTreeWidget;

class CConverterDlg;
class CProgressDlg;

// Control identifiers of the main window.
enum ConverterDlgControl : int {
    IDC_FILE_LIST = 1000,
    IDC_BROWSE_FOLDER = 1001,
    IDC_ENABLE_PREVIEW = 1002,
    IDC_CREATE_FILES = 1003,
    IDC_SETTINGS = 1004,
    IDC_EXPORT_IMAGES = 1006,
    IDC_PREVIEW_PANE = 1007,
    IDC_FOLDER_EDIT = 1016,
    IDC_FOLDER_FRAME = 1019,
    IDC_PREVIEW_FRAME = 1024,
    IDC_SELECT_FOLDER_LABEL = 1026,
};

inline constexpr int kAboutCommand = 16;         // the About item's command
inline constexpr int kPreviewDelayMs = 500;

// Control 1007: every repaint is handed to CConverterDlg::DrawPreviewPane.
class CPreviewPane : public QWidget {
    Q_OBJECT
public:
    CPreviewPane(CConverterDlg* owner, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CConverterDlg* m_owner;
};

class CConverterDlg : public QDialog, public OperationHost, public AbortHandler {
    Q_OBJECT
public:
    explicit CConverterDlg(QWidget* parent = nullptr);
    ~CConverterDlg() override;

    // Start-up: settings, folder, list, check box. Called once before the window is shown
    // (the constructor only builds the controls).
    bool OnInitDialog();

    // Control by dialog identifier, or null.
    QWidget* GetDlgItem(int id) const;

    // Message boxes and modal dialogs go through m_prompt (the real one by default).
    void SetUserPrompt(UserPrompt* prompt) { m_prompt = prompt ? prompt : &m_defaultPrompt; }
    UserPrompt& Prompt() { return *m_prompt; }
    PromptAnswer MessageBox(const QString& text, const QString& caption, PromptIcon icon,
                            PromptButtons buttons = PromptButtons::Ok);

    // System command routing: the About box for command 16.
    void OnSysCommand(int command);
    void ShowAboutBox();

    // --- folder navigation and file list ---
    void ChangeFolder(const std::string& path);
    void FillFileList();
    void ResetLoadedPicture();
    // Selected items that are files; focusedName (when given) receives the focused file's
    // name, or is left empty.
    int CountSelectedFiles(std::string* focusedName);
    void RestoreSelection(const std::string& name);
    void OpenFocusedItem();
    void OnBrowseFolder();                 // button 1001
    void OnFolderEditChanged();            // text of 1016 changed
    void OnFolderEditKillFocus();          // 1016 lost the focus
    // Dropped on the window or given at start: a folder opens; files open the first one's
    // folder and are selected there, the first of them focused.
    void OpenPaths(const QStringList& paths);
    // Paths to open once the window has started (its arguments); relative ones are taken from
    // the current folder now, before the remembered folder is opened.
    void SetStartPaths(const QStringList& paths);

    // List helpers.
    int ItemCount() const;
    std::string ItemText(int index) const;
    bool IsItemSelected(int index) const;
    bool ItemHasFocus(int index) const;
    int FocusedItem() const;  // -1 when none

    // --- preview pane ---
    void OnListItemChanged(int item);
    void OnPreviewTimer();
    void BuildPreview();
    // Owner-draw of control 1007: paints the whole pane into painter.
    void DrawPreviewPane(int controlId, QPainter& painter, const QRect& rect);
    void OnEnablePreview();
    void StartPreviewTimer();
    void StopPreviewTimer();
    bool IsPreviewTimerActive() const { return m_previewTimer.isActive(); }
    // Repaints the pane at once.
    void RedrawPreviewPane();

    // Loads a list file into m_image unless m_image already holds it (m_loadedName); the
    // reason when nothing could be loaded.
    Status ImageLoader(const std::string& fileName, bool previewOnly);

    // --- map viewer ---
    // Opens a viewer window of a list file when it is a ZMT2 file; a file that cannot be
    // shown is reported. The focused item's, for F3.
    void ViewMap(const std::string& fileName);
    void ViewFocusedMap();
    // The file list's context menu, for the item at pos (list viewport coordinates).
    void ShowListMenu(const QPoint& pos);

    // --- settings dialog (button 1004) ---
    void OnSettings();

    // --- batch commands ---
    // virtual: OpenFocusedItem routes here, tests observe it.
    // The selected files, and every map beneath the selected folders (batch::SelectedInputs).
    virtual void OnCreateFiles();
    void ConvertFiles(const std::vector<TreeInput>& inputs);
    void OnExportImages();
    void ExportFiles(const std::vector<TreeInput>& inputs, int formatIndex);

    // OperationHost / AbortHandler: the operation at work stops at its next check once
    // m_abortRequested is raised.
    void OnProgress(int step, int percent) override;
    bool StopRequested() override { return m_abortRequested; }
    void OnAbort() override;
    // The options a conversion or an export of the window works with.
    OperationOptions Operation(int exportFormat = 0) const;

    // Members, in the order of the window's data.
    QLineEdit* m_folderEdit = nullptr;
    CPreviewPane* m_previewCtrl = nullptr;
    CFileListView* m_fileList = nullptr;
    int m_enablePreview = 0;
    QIcon m_hIcon;
    CxImage m_image;
    CxImage m_preview;
    std::string m_loadedName;
    ReaderWarnings m_loadWarnings;  // what the reader of m_image mended or chose
    std::vector<std::string> m_batchWarnings;  // a batch's files read with warnings, a line each
    CProgressDlg* m_progressDlg = nullptr;
    int m_previewItem = -1;
    EncoderSettings m_settings;
    int m_lastStep = 0;
    bool m_abortRequested = false;

    // Other controls.
    QCheckBox* m_enablePreviewCheck = nullptr;  // 1002
    QPushButton* m_createButton = nullptr;      // 1003
    QPushButton* m_settingsButton = nullptr;    // 1004
    QPushButton* m_exportButton = nullptr;      // 1006
    QPushButton* m_browseButton = nullptr;      // 1001

    QTimer m_previewTimer;  // timer 4660

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;  // runs OnInitDialog once
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void done(int result) override;              // the window closes: the edit's check is off
#ifdef Q_OS_WIN
    // The system menu's About command arrives as a native message.
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void CreateControls();
    // A separator and "&About zmt2tool..." at the end of the system menu (Windows only).
    void AppendAboutToSystemMenu();
    // Key filter of the window; true when the key is consumed.
    bool FilterKey(QObject* watched, int key);

    MessageBoxPrompt m_defaultPrompt;
    UserPrompt* m_prompt = &m_defaultPrompt;
    bool m_fillingList = false;  // no item-changed notifications while the list is rebuilt
    bool m_initialised = false;
    bool m_closing = false;
    QStringList m_startPaths;
};
