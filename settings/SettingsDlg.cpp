#include "settings/SettingsDlg.h"

#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QSlider>

#include "app/DialogUnits.h"
#include "imagekit/PictureFormats.h"

namespace {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The id becomes the object name, by which a control can be looked up. The parent owns the list
// and deletes it.
QComboBox* MakeList(QWidget* parent, int id, const QStringList& items) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::number(id));
    list->addItems(items);
    list->setEditable(false);
    return list;
}

QLineEdit* MakeNumberEdit(QWidget* parent, int id) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    // Digits only, like a numeric edit; a pasted or set text is still checked on OK.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    // The validator lets an empty field through, so ReadInt has to refuse that case itself.
    return edit;
}

void SetIfDifferent(QLineEdit* edit, const QString& text) {
    // Leaves the caret alone when nothing changes, e.g. during typing.
    if (edit->text() != text) edit->setText(text);
}

}  // namespace

CSettingsDlg::CSettingsDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("ZMT2 encoder settings"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Must come before BuildControls, which derives its dialog units from the font in force at
    // that moment.
    setFont(DialogTemplateFont());
    BuildControls();
}

void CSettingsDlg::BuildControls() {
    const DialogUnits du(font());
    // The colour reduction's row in the main settings moves everything below it down.
    constexpr int kColourRow = 16;
    auto place = [&](QWidget* control, int x, int y, int width, int height) {
        du.Place(control, x, y >= 53 ? y + kColourRow : y, width, height);
    };
    setFixedSize(du.X(280), du.Y(209 + kColourRow));

    // Template order, which is also the tab order.
    auto* destinationFrame = new QLineEdit(this);
    destinationFrame->setObjectName(QStringLiteral("1019"));
    destinationFrame->setEnabled(false);
    place(destinationFrame, 58, 82, 205, 12);

    QStringList zoomCaptions;
    for (const ZoomChoice& choice : kZoomChoices)
        zoomCaptions << QString::fromLatin1(choice.caption.data(), qsizetype(choice.caption.size()));
    m_zoomList = MakeList(this, IdZoomList, zoomCaptions);
    place(m_zoomList, 214, 16, 50, 13);

    m_destinationEdit = new QLineEdit(this);
    m_destinationEdit->setObjectName(QString::number(IdDestination));
    place(m_destinationEdit, 58, 82, 193, 12);
    connect(m_destinationEdit, &QLineEdit::textEdited, this, &CSettingsDlg::OnDestinationEdited);

    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setObjectName(QString::number(IdBrowse));
    m_browse->setAutoDefault(false);
    place(m_browse, 251, 83, 11, 10);
    connect(m_browse, &QPushButton::clicked, this, &CSettingsDlg::OnBrowse);

    m_frameWidthEdit = MakeNumberEdit(this, IdFrameWidth);
    place(m_frameWidthEdit, 72, 114, 42, 13);
    m_frameHeightEdit = MakeNumberEdit(this, IdFrameHeight);
    place(m_frameHeightEdit, 72, 132, 42, 13);
    m_previewWidthEdit = MakeNumberEdit(this, IdPreviewWidth);
    place(m_previewWidthEdit, 222, 114, 42, 13);
    m_previewHeightEdit = MakeNumberEdit(this, IdPreviewHeight);
    place(m_previewHeightEdit, 222, 132, 42, 13);

    QStringList tileFormats;
    for (int code = 0; code < kWritableFormatCount; ++code)
        tileFormats << QString::fromLatin1(WritableFormat(code)->name.data(), qsizetype(WritableFormat(code)->name.size()));
    m_encoderList = MakeList(this, IdEncoderList, tileFormats);
    place(m_encoderList, 222, 149, 42, 13);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setDefault(true);
    place(m_ok, 164, 190, 50, 14);
    connect(m_ok, &QPushButton::clicked, this, &CSettingsDlg::accept);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    m_cancel->setAutoDefault(false);
    place(m_cancel, 222, 190, 50, 14);
    connect(m_cancel, &QPushButton::clicked, this, &CSettingsDlg::reject);

    struct Label {
        const char* text;
        int x, y, width, height;
    };
    const Label labels[] = {
        {"Preview width", 144, 118, 48, 11},
        {"Additional zoom levels to store in the file", 15, 18, 137, 11},
        {"Frames width", 16, 118, 48, 11},
        {"Frames height", 16, 134, 48, 11},
        {"Preview height", 144, 134, 48, 11},
    };
    for (const Label& l : labels) place(new QLabel(QString::fromLatin1(l.text), this), l.x, l.y, l.width, l.height);

    // Group boxes sit behind the controls they frame and take no clicks.
    auto addGroup = [&](const char* title, int x, int y, int width, int height) {
        auto* group = new QGroupBox(QString::fromLatin1(title), this);
        place(group, x, y, width, height);
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        group->lower();
    };
    addGroup("Expert settings (do not change) ", 8, 102, 265, 85);
    place(new QLabel(QStringLiteral("ZMT2 frames encoder algorithm"), this), 16, 150, 106, 11);
    addGroup("Main settings ", 8, 7, 265, 46 + kColourRow);
    addGroup("Destination folder ", 8, 55, 265, 44);
    destinationFrame->lower();

    m_sameAsSource = new QRadioButton(QStringLiteral("Same as source folder"), this);
    m_sameAsSource->setObjectName(QString::number(IdSameAsSource));
    place(m_sameAsSource, 16, 67, 92, 10);
    m_select = new QRadioButton(QStringLiteral("Select"), this);
    m_select->setObjectName(QString::number(IdSelect));
    place(m_select, 16, 81, 36, 10);
    // What the next batch skips, beside where its outputs go.
    m_updateOnlyCheck = new QCheckBox(QStringLiteral("Only new or changed maps"), this);
    m_updateOnlyCheck->setObjectName(QString::number(IdUpdateOnly));
    place(m_updateOnlyCheck, 160, 67, 104, 10);

    m_colorDepthList = MakeList(this, IdColorDepthList, {QStringLiteral("8bpp"), QStringLiteral("24bpp")});
    place(m_colorDepthList, 214, 32, 50, 13);
    place(new QLabel(QStringLiteral("Color depth"), this), 15, 34, 137, 11);

    m_colourList = MakeList(this, IdColourList,
                            {QStringLiteral("Compatible"), QStringLiteral("Best: a palette for each zoom level")});
    place(m_colourList, 84, 48, 130, 13);
    place(new QLabel(QStringLiteral("Colour reduction"), this), 15, 50, 66, 11);
    m_ditherCheck = new QCheckBox(QStringLiteral("Dither"), this);
    m_ditherCheck->setObjectName(QString::number(IdDither));
    place(m_ditherCheck, 220, 49, 44, 10);
    // Dithering diffuses the error onto a level's own palette, which only "Best" learns.
    connect(m_colourList, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_ditherCheck->setEnabled(index == int(ColourBest)); });
    place(new QLabel(QStringLiteral("Jpeg quality"), this), 15, 165, 47, 11);

    m_qualitySlider = new QSlider(Qt::Horizontal, this);
    m_qualitySlider->setObjectName(QString::number(IdQuality));
    m_qualitySlider->setTickPosition(QSlider::NoTicks);
    m_qualitySlider->setRange(0, 100);  // a fresh slider's range until initialisation
    place(m_qualitySlider, 140, 165, 128, 12);

    place(new QLabel(QStringLiteral("Low"), this), 143, 177, 19, 8);
    place(new QLabel(QStringLiteral("Medium"), this), 193, 177, 26, 8);
    place(new QLabel(QStringLiteral("High"), this), 249, 176, 15, 8);

    // Each label's text sits on the middle line of the control it names.
    const std::pair<const char*, QWidget*> labelled[] = {
        {"Additional zoom levels to store in the file", m_zoomList}, {"Color depth", m_colorDepthList},
        {"Colour reduction", m_colourList},
        {"Frames width", m_frameWidthEdit},      {"Frames height", m_frameHeightEdit},
        {"Preview width", m_previewWidthEdit},   {"Preview height", m_previewHeightEdit},
        {"ZMT2 frames encoder algorithm", m_encoderList}, {"Jpeg quality", m_qualitySlider}};
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        for (const auto& [text, control] : labelled) {
            if (label->text() != QLatin1String(text)) continue;
            QRect area = label->geometry();
            area.moveTop(control->geometry().center().y() - (area.height() - 1) / 2);
            label->setGeometry(area);
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
    }

    // The two radio buttons are one stop for Tab, the checked one, as in a Windows group.
    for (QRadioButton* radio : {m_sameAsSource, m_select})
        connect(radio, &QRadioButton::toggled, this, &CSettingsDlg::UpdateRadioTabStops);
}

// With neither button checked both accept Tab, since otherwise the keyboard could not reach the
// pair. The state is worked out afresh from both buttons at each toggle, so it ends right
// whichever of the two signals comes last.
void CSettingsDlg::UpdateRadioTabStops() {
    const bool anyChecked = m_sameAsSource->isChecked() || m_select->isChecked();
    for (QRadioButton* radio : {m_sameAsSource, m_select})
        radio->setFocusPolicy(radio->isChecked() || !anyChecked ? Qt::StrongFocus : Qt::ClickFocus);
}

void CSettingsDlg::FillFrom(const EncoderSettings& settings) {
    m_encoderIndex = int(settings.EncoderCode);
    m_zoomChoice = ZoomChoiceForMask(settings.ZoomLevelsMask);
    m_frameHeight = int(settings.FrameSizeY);
    m_frameWidth = int(settings.FrameSizeX);
    m_previewHeight = int(settings.MiniFrameSizeY);
    m_previewWidth = int(settings.MiniFrameSizeX);
    m_destination = settings.DstFolder;
    m_destinationChoice = settings.DstFolderAsSame == 0 ? 1 : 0;
    m_colorDepthIndex = int(settings.ColorDepth);
    m_quality = int(settings.JpegQuality);
    m_colourIndex = int(settings.ColourReduction);
    m_dither = settings.Dither != 0;
    m_updateOnly = settings.UpdateOnly != 0;
}

void CSettingsDlg::TakeBackInto(EncoderSettings& settings) const {
    settings.EncoderCode = uint32_t(m_encoderIndex);
    settings.ZoomLevelsMask = kZoomChoices[m_zoomChoice >= 0 && m_zoomChoice < int(std::size(kZoomChoices))
                                               ? m_zoomChoice
                                               : kDefaultZoomChoice].mask;
    settings.FrameSizeY = uint32_t(m_frameHeight);
    settings.FrameSizeX = uint32_t(m_frameWidth);
    settings.MiniFrameSizeY = uint32_t(m_previewHeight);
    settings.MiniFrameSizeX = uint32_t(m_previewWidth);
    settings.DstFolder = WithTrailingSeparator(m_destination);
    settings.DstFolderAsSame = m_destinationChoice == 0 ? 1 : 0;
    settings.ColorDepth = uint32_t(m_colorDepthIndex);
    settings.JpegQuality = uint32_t(m_quality);
    settings.ColourReduction = m_colourIndex == int(ColourBest) ? ColourBest : ColourCompatible;
    settings.Dither = m_dither ? 1 : 0;
    settings.UpdateOnly = m_updateOnly ? 1 : 0;
}

std::string CSettingsDlg::WithTrailingSeparator(std::string folder) {
    // An empty folder stays empty, because a lone separator would name the root directory.
    if (!folder.empty() && folder.back() != kPathSeparator) folder.push_back(kPathSeparator);
    return folder;
}

// Fills the controls once, on the first show the program asks for. Spontaneous events come from
// the window system, such as a restore after minimising, and later shows must not overwrite what
// the user has entered.
void CSettingsDlg::showEvent(QShowEvent* event) {
    if (!m_initialised && !event->spontaneous()) {
        m_initialised = true;
        UpdateData(false);
        // Done after the transfer, so a quality outside 1..100 moves to the nearer end.
        m_qualitySlider->setRange(1, 100);
    }
    QDialog::showEvent(event);
}

void CSettingsDlg::accept() {
    // On a failed check the dialog stays open, with the offending field focused for correction.
    if (UpdateData(true)) QDialog::accept();
}

bool CSettingsDlg::UpdateData(bool saveAndValidate) {
    if (!saveAndValidate) {
        m_encoderList->setCurrentIndex(m_encoderIndex < m_encoderList->count() ? m_encoderIndex : -1);
        m_zoomList->setCurrentIndex(m_zoomChoice < m_zoomList->count() ? m_zoomChoice : -1);
        SetIfDifferent(m_frameHeightEdit, QString::number(m_frameHeight));
        SetIfDifferent(m_frameWidthEdit, QString::number(m_frameWidth));
        SetIfDifferent(m_previewHeightEdit, QString::number(m_previewHeight));
        SetIfDifferent(m_previewWidthEdit, QString::number(m_previewWidth));
        SetIfDifferent(m_destinationEdit, QString::fromStdString(m_destination));
        // No button checked for an index that names none.
        m_sameAsSource->setAutoExclusive(false);
        m_select->setAutoExclusive(false);
        m_sameAsSource->setChecked(m_destinationChoice == 0);
        m_select->setChecked(m_destinationChoice == 1);
        m_sameAsSource->setAutoExclusive(true);
        m_select->setAutoExclusive(true);
        m_colorDepthList->setCurrentIndex(m_colorDepthIndex < m_colorDepthList->count() ? m_colorDepthIndex : -1);
        m_qualitySlider->setValue(m_quality);
        m_colourList->setCurrentIndex(m_colourIndex < m_colourList->count() ? m_colourIndex : 0);
        m_ditherCheck->setChecked(m_dither);
        m_ditherCheck->setEnabled(m_colourList->currentIndex() == int(ColourBest));
        m_updateOnlyCheck->setChecked(m_updateOnly);
        return true;
    }
    m_encoderIndex = m_encoderList->currentIndex();
    m_zoomChoice = m_zoomList->currentIndex();
    if (!ReadInt(m_frameHeightEdit, m_frameHeight, kTileSideRange)) return false;
    if (!ReadInt(m_frameWidthEdit, m_frameWidth, kTileSideRange)) return false;
    if (!ReadInt(m_previewHeightEdit, m_previewHeight, kPreviewSideRange)) return false;
    if (!ReadInt(m_previewWidthEdit, m_previewWidth, kPreviewSideRange)) return false;
    m_destination = m_destinationEdit->text().toStdString();
    m_destinationChoice = m_sameAsSource->isChecked() ? 0 : m_select->isChecked() ? 1 : -1;
    m_colorDepthIndex = m_colorDepthList->currentIndex();
    m_quality = m_qualitySlider->value();
    m_colourIndex = m_colourList->currentIndex();
    m_dither = m_ditherCheck->isChecked();
    m_updateOnly = m_updateOnlyCheck->isChecked();
    return true;
}

// Both ends of the range are allowed. An empty field and a number too large for int, such as
// 3000000000, both fail the conversion and get the plain "integer" message; value is then left as
// it was.
bool CSettingsDlg::ReadInt(QLineEdit* edit, int& value, SettingRange range) {
    const int low = int(range.min), high = int(range.max);
    bool ok = false;
    const int parsed = edit->text().trimmed().toInt(&ok);
    if (!ok) {
        Fail(edit, QStringLiteral("Please enter an integer."));
        return false;
    }
    // When OnBrowse later writes the members back, an out-of-range number therefore stays in its
    // field, whereas text that was no integer is replaced by the last stored number.
    value = parsed;  // stored before the range check, as the exchange does
    if (parsed < low || parsed > high) {
        Fail(edit, QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high));
        return false;
    }
    return true;
}

void CSettingsDlg::Fail(QWidget* control, const QString& text) {
    // The message comes first: the standard box blocks until it is closed, and the focus is placed
    // afterwards. Selecting the text lets the next keystroke replace the bad value.
    ReportInvalid(text);
    control->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
}

void CSettingsDlg::ReportInvalid(const QString& text) {
    // An installed callback replaces the message box entirely, so it alone must tell the user.
    if (m_reportInvalid) {
        m_reportInvalid(text);
        return;
    }
    QMessageBox::warning(this, QStringLiteral("zmt2tool"), text);
}

// Reads the controls first so that the write-back after a chosen folder does not undo edits made
// since the last transfer. Without a callback, or when the browser is cancelled, the controls stay
// as they are.
void CSettingsDlg::OnBrowse() {
    UpdateData(true);  // a failed check has shown its message; the browser opens anyway
    std::string path;
    if (m_chooseFolder && m_chooseFolder(path)) {
        // Choosing a folder also checks "Select", since the path would otherwise not be the
        // destination in use.
        m_destinationChoice = 1;
        m_destination = path;
        UpdateData(false);
    }
}

// Typing a folder checks "Select" by itself. The slot hangs on textEdited, which Qt emits for user
// edits but not for setText, so the write-back cannot call it again. When the fields read without
// error, the destination text comes back unchanged and SetIfDifferent keeps the caret in place.
void CSettingsDlg::OnDestinationEdited() {
    UpdateData(true);
    m_destinationChoice = 1;
    UpdateData(false);
}
