/*
 * Builds the main window, starts it up and routes its events. The constructor lays out and
 * connects the controls, and the first show runs OnInitDialog, which loads the settings and fills
 * the list before it opens the start paths. Button and list signals then lead to the handlers,
 * while key presses and the folder edit's loss of focus arrive through an event filter on the
 * whole application. The flags m_fillingList, m_initialised and m_closing hold back handlers
 * during a refill, a second show and the close.
 */
#include "app/ConverterDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>

#include "app/AboutDlg.h"
#include "app/AppIcon.h"
#include "app/DialogUnits.h"
#include "app/Strings.h"
#include "browse/FileListView.h"
#include "qtkit/FileNameText.h"
#include "settings/SettingsStore.h"

namespace {

// Dynamic property that holds a control's identifier: Tagged writes it, GetDlgItem searches by it.
const char* const kDlgIdProperty = "dlgId";

template <typename Control>
Control* Tagged(Control* control, int id) {
    control->setProperty(kDlgIdProperty, id);
    return control;
}

QFrame* SunkenLine(QWidget* parent, QFrame::Shape shape) {
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A disabled edit that takes no focus and serves as a border. What it frames must be created after
// it, since later siblings lie on top: the preview pane and the folder edit both follow their
// frame.
QLineEdit* FrameEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setEnabled(false);
    edit->setFocusPolicy(Qt::NoFocus);
    return edit;
}

}  // namespace

CPreviewPane::CPreviewPane(CConverterDlg* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    // Qt no longer clears the background before a paint, so the drawing has to cover the whole
    // pane or old pixels stay.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPreviewPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_owner->DrawPreviewPane(IDC_PREVIEW_PANE, painter, rect());
}

CConverterDlg::CConverterDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Quorvane ZMT2 Converter Tool");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The font comes before any geometry, because dialog units are measured from it. With base
    // units of 6 and 13 pixels, 523 x 337 units become 785 x 548 pixels.
    setFont(DialogTemplateFont());
    setFixedSize(DialogUnits(font()).Size(523, 337));
    m_hIcon = MakeAppIcon();
    CreateControls();
    m_settings.SetDefaults();

    m_previewTimer.setSingleShot(true);
    m_previewTimer.setInterval(kPreviewDelayMs);
    connect(&m_previewTimer, &QTimer::timeout, this, [this] { OnPreviewTimer(); });

    // Folders and files dropped anywhere on the window come to the window (the folder edit
    // would take them as text).
    setAcceptDrops(true);
    m_folderEdit->setAcceptDrops(false);

    // The key filter sees every key before the dialog's own handling.
    qApp->installEventFilter(this);
}

// Removed first, so that no event reaches eventFilter while the members it reads are being
// destroyed.
CConverterDlg::~CConverterDlg() { qApp->removeEventFilter(this); }

// Controls in template order, which is also the tab order.
void CConverterDlg::CreateControls() {
    const DialogUnits du(font());

    m_fileList = Tagged(new CFileListView(this), IDC_FILE_LIST);
    du.Place(m_fileList, 7, 32, 136, 273);
    m_fileList->setColumnCount(2);
    m_fileList->setRootIsDecorated(false);
    m_fileList->setItemsExpandable(false);
    m_fileList->setUniformRowHeights(true);
    m_fileList->setSortingEnabled(false);
    m_fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_fileList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_fileList->setAllColumnsShowFocus(true);
    m_fileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_fileList->setIconSize(QSize(16, 16));
    m_fileList->setTextElideMode(Qt::ElideRight);
    m_fileList->header()->setSectionsClickable(false);
    m_fileList->header()->setSectionsMovable(false);
    m_fileList->header()->setStretchLastSection(false);

    auto* label = Tagged(new QLabel("Select folder", this), IDC_SELECT_FOLDER_LABEL);
    label->setWordWrap(false);
    du.Place(label, 7, 7, 136, 10);

    m_createButton = Tagged(new QPushButton("Create ZMT2 files", this), IDC_CREATE_FILES);
    du.Place(m_createButton, 75, 315, 68, 15);
    m_settingsButton = Tagged(new QPushButton("ZMT2 &settings", this), IDC_SETTINGS);
    du.Place(m_settingsButton, 7, 315, 58, 15);
    m_enablePreviewCheck = Tagged(new QCheckBox("Enable preview", this), IDC_ENABLE_PREVIEW);
    du.Place(m_enablePreviewCheck, 153, 7, 63, 8);

    du.Place(SunkenLine(this, QFrame::HLine), 7, 308, 508, 1);
    du.Place(SunkenLine(this, QFrame::VLine), 147, 6, 1, 303);

    du.Place(Tagged(FrameEdit(this), IDC_PREVIEW_FRAME), 153, 18, 362, 287);
    m_previewCtrl = Tagged(new CPreviewPane(this, this), IDC_PREVIEW_PANE);
    du.Place(m_previewCtrl, 155, 19, 359, 284);

    m_exportButton = Tagged(new QPushButton("&Export images", this), IDC_EXPORT_IMAGES);
    du.Place(m_exportButton, 153, 315, 56, 15);

    du.Place(Tagged(FrameEdit(this), IDC_FOLDER_FRAME), 7, 18, 136, 12);
    m_folderEdit = Tagged(new QLineEdit(this), IDC_FOLDER_EDIT);
    m_folderEdit->setMaxLength(32767);
    du.Place(m_folderEdit, 7, 18, 124, 12);
    m_browseButton = Tagged(new QPushButton("...", this), IDC_BROWSE_FOLDER);
    du.Place(m_browseButton, 131, 19, 11, 10);

    // No default button: Enter acts only on the focused button (see FilterKey).
    for (QPushButton* button : {m_createButton, m_settingsButton, m_exportButton, m_browseButton})
        button->setAutoDefault(false);
    QWidget::setTabOrder(m_fileList, m_createButton);
    QWidget::setTabOrder(m_createButton, m_settingsButton);
    QWidget::setTabOrder(m_settingsButton, m_enablePreviewCheck);
    QWidget::setTabOrder(m_enablePreviewCheck, m_exportButton);
    QWidget::setTabOrder(m_exportButton, m_folderEdit);
    QWidget::setTabOrder(m_folderEdit, m_browseButton);

    connect(m_browseButton, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    connect(m_settingsButton, &QPushButton::clicked, this, [this] { OnSettings(); });
    connect(m_createButton, &QPushButton::clicked, this, [this] { OnCreateFiles(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this] { OnExportImages(); });
    // clicked, unlike toggled, is not emitted by setChecked, so OnInitDialog can set the box
    // without running OnEnablePreview.
    connect(m_enablePreviewCheck, &QCheckBox::clicked, this, [this] { OnEnablePreview(); });
    connect(m_fileList, &QTreeWidget::doubleClicked, this, [this] { OpenFocusedItem(); });
    m_fileList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_fileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { ShowListMenu(pos); });
    connect(m_folderEdit, &QLineEdit::textChanged, this, [this] { OnFolderEditChanged(); });

    // Item-changed notifications: one per item whose focus or selection state changed.
    QItemSelectionModel* selection = m_fileList->selectionModel();
    // Moving from row 2 to row 5 reports 2, then 5. If the selection moves along, the handler
    // below reports both rows again, so OnListItemChanged can run twice for one row.
    connect(selection, &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                if (m_fillingList)
                    return;
                if (previous.isValid())
                    OnListItemChanged(previous.row());
                if (current.isValid())
                    OnListItemChanged(current.row());
            });
    connect(selection, &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                if (m_fillingList)
                    return;
                // A selected row brings one index for each of its two columns; keeping column 0
                // gives one call a row. Selecting rows 3 and 4 yields four indexes and two calls.
                for (const QItemSelection* part : {&selected, &deselected})
                    for (const QModelIndex& index : part->indexes())
                        if (index.column() == 0)
                            OnListItemChanged(index.row());
            });
}

// The flag goes up first, so showEvent runs this once however often the window is shown, and not
// at all if it was called before.
bool CConverterDlg::OnInitDialog() {
    m_initialised = true;
    AppendAboutToSystemMenu();
    setWindowIcon(m_hIcon);

    m_fileList->setHeaderLabels({"File", "Size"});
    m_fileList->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    m_fileList->headerItem()->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    // Sized from the font the list uses, so that every size text shows whole.
    const int clientWidth = m_fileList->width() - 2 * m_fileList->frameWidth();
    const int sizeWidth = m_fileList->SizeColumnWidth();
    // The name column gets what the size column and the scroll bar's room leave: of 270 pixels,
    // with 60 and 17 taken, 193.
    m_fileList->setColumnWidth(0, clientWidth - sizeWidth - m_fileList->ScrollBarRoom());
    m_fileList->setColumnWidth(1, sizeWidth);

    LoadFromRegistry(m_settings);
    if (!m_settings.SrcFolder.empty())
        ChangeFolder(m_settings.SrcFolder);
    else
        m_settings.SrcFolder = CurrentFolderName();
    // The folder shown from the first start on, not only after the first change.
    m_folderEdit->setText(TextFromFileName(m_settings.SrcFolder));
    FillFileList();
    // Comes after the remembered folder, so that the paths given at start have the last word.
    if (!m_startPaths.isEmpty())
        OpenPaths(m_startPaths);

    m_enablePreview = m_settings.EnablePreview != 0 ? 1 : 0;
    m_enablePreviewCheck->setChecked(m_enablePreview != 0);

    m_fileList->setFocus(Qt::OtherFocusReason);
    return true;
}

void CConverterDlg::showEvent(QShowEvent* event) {
    if (!m_initialised)
        OnInitDialog();
    QDialog::showEvent(event);
}

// The flag must be up before QDialog::done hides the window: hiding takes the focus from the
// folder edit, and eventFilter would treat that as the user leaving it.
void CConverterDlg::done(int result) {
    m_closing = true;
    QDialog::done(result);
}

// Searches direct children only. Untagged ones such as the sunken lines have an invalid property,
// which would read as 0; the isValid test keeps them from matching identifier 0.
QWidget* CConverterDlg::GetDlgItem(int id) const {
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QVariant tag = child->property(kDlgIdProperty);
        if (tag.isValid() && tag.toInt() == id)
            return child;
    }
    return nullptr;
}

PromptAnswer CConverterDlg::MessageBox(const QString& text, const QString& caption, PromptIcon icon,
                                       PromptButtons buttons) {
    return m_prompt->Ask(this, text, caption, icon, buttons);
}

void CConverterDlg::OnSysCommand(int command) {
    // Clears the low four bits, so 16 to 31 all count as the About command: 18 (0x12) becomes 16
    // (0x10).
    if ((command & ~0xF) == kAboutCommand)
        ShowAboutBox();
}

void CConverterDlg::ShowAboutBox() {
    CAboutDlg about(this);
    m_prompt->RunDialog(about);
}

void CConverterDlg::contextMenuEvent(QContextMenuEvent* event) {
    const QString item = LoadString(IDS_ABOUTBOX);
    if (item.isEmpty())
        return;
    QMenu menu(this);
    QAction* about = menu.addAction(item);
    if (menu.exec(event->globalPos()) == about)
        OnSysCommand(kAboutCommand);
}

// Starting a running timer begins its delay anew, so calls in quick succession end in one timeout,
// 500 ms after the last.
void CConverterDlg::StartPreviewTimer() { m_previewTimer.start(kPreviewDelayMs); }
void CConverterDlg::StopPreviewTimer() { m_previewTimer.stop(); }

// repaint() draws before it returns; update() would wait for the event loop.
void CConverterDlg::RedrawPreviewPane() { m_previewCtrl->repaint(); }

// Sees events of objects throughout the program, so keys are taken only from widgets of this
// window; other windows keep theirs. The folder edit's focus event is not consumed: it goes on to
// the edit after the handler has run.
bool CConverterDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this)
            return FilterKey(watched, static_cast<QKeyEvent*>(event)->key());
    } else if (event->type() == QEvent::FocusOut && watched == m_folderEdit) {
        // A popup (the edit's own context menu) is not the user leaving the edit, nor is
        // the window closing.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason && !m_closing)
            OnFolderEditKillFocus();
    }
    return QDialog::eventFilter(watched, event);
}

// True stops the key here, false lets the focused control have it. The list's own Enter has to be
// tested before the general Enter case, which consumes what is left. Only the key code is passed
// in, so Shift+F1 counts as F1.
bool CConverterDlg::FilterKey(QObject* watched, int key) {
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (watched == m_fileList && enter) {
        OpenFocusedItem();
        return true;
    }
    if (watched == m_fileList && key == Qt::Key_Backspace) {
        ChangeFolder("..");
        m_folderEdit->setText(QString::fromStdString(m_settings.SrcFolder));
        return true;
    }
    if (watched == m_folderEdit && enter)
        return true;
    if (enter) {
        // A focused push button takes Enter as a click; elsewhere Enter does nothing.
        if (auto* button = qobject_cast<QPushButton*>(watched); button && button->isEnabled())
            button->click();
        return true;
    }
    // Left alone, Escape would make QDialog reject and close the window.
    if (key == Qt::Key_Escape)
        return true;
    if (key == Qt::Key_F1) {
        OnSysCommand(kAboutCommand);
        return true;
    }
    if (key == Qt::Key_F3) {
        ViewFocusedMap();
        return true;
    }
    return false;
}
