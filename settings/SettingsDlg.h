// "ZMT2 encoder settings": edits the encoding fields and the destination of EncoderSettings
// on its own copies of the values; the caller fills them in and takes them back on OK.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "settings/EncoderSettings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

class CSettingsDlg : public QDialog {
    Q_OBJECT

public:
    enum ControlId {
        IdZoomList = 1009, IdFrameWidth = 1010, IdFrameHeight = 1011, IdPreviewWidth = 1012,
        IdPreviewHeight = 1013, IdEncoderList = 1014, IdColorDepthList = 1015, IdDestination = 1016,
        IdSameAsSource = 1017, IdBrowse = 1018, IdSelect = 1020, IdQuality = 1038, IdColourList = 1041, IdDither = 1042,
        IdUpdateOnly = 1043,
    };

    explicit CSettingsDlg(QWidget* parent = nullptr);

    // The values bound to the controls.
    int m_encoderIndex = -1;
    int m_zoomChoice = -1;
    int m_frameHeight = 0;
    int m_frameWidth = 0;
    int m_previewHeight = 0;
    int m_previewWidth = 0;
    std::string m_destination;
    int m_destinationChoice = -1;  // 0 "Same as source folder", 1 "Select"
    int m_colorDepthIndex = -1;
    int m_quality = 0;
    int m_colourIndex = 0;  // ColourCompatible or ColourBest
    bool m_dither = false;
    bool m_updateOnly = false;  // "Only new or changed maps"

    // Copies the settings into the values (before the dialog runs) and back (after OK).
    void FillFrom(const EncoderSettings& settings);
    void TakeBackInto(EncoderSettings& settings) const;

    // A non-empty folder gets the platform's separator at its end unless it has one.
    static std::string WithTrailingSeparator(std::string folder);

    // Moves every value into its control (false) or reads and checks every control in the
    // exchange order (true); on the first bad field reports it, focuses that edit and stops.
    bool UpdateData(bool saveAndValidate);

    // Shows a validation message; the window routes it through its own prompt.
    std::function<void(const QString& text)> m_reportInvalid;
    // Runs the folder browser; true with the chosen path on OK.
    std::function<bool(std::string& path)> m_chooseFolder;

    QComboBox* ZoomList() const { return m_zoomList; }
    QComboBox* EncoderList() const { return m_encoderList; }
    QComboBox* ColorDepthList() const { return m_colorDepthList; }
    QLineEdit* FrameWidthEdit() const { return m_frameWidthEdit; }
    QLineEdit* FrameHeightEdit() const { return m_frameHeightEdit; }
    QLineEdit* PreviewWidthEdit() const { return m_previewWidthEdit; }
    QLineEdit* PreviewHeightEdit() const { return m_previewHeightEdit; }
    QLineEdit* DestinationEdit() const { return m_destinationEdit; }
    QRadioButton* SameAsSourceRadio() const { return m_sameAsSource; }
    QRadioButton* SelectRadio() const { return m_select; }
    QSlider* QualitySlider() const { return m_qualitySlider; }
    QComboBox* ColourList() const { return m_colourList; }
    QCheckBox* DitherCheck() const { return m_ditherCheck; }
    QCheckBox* UpdateOnlyCheck() const { return m_updateOnlyCheck; }
    QPushButton* BrowseButton() const { return m_browse; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void OnBrowse();
    void OnDestinationEdited();
    bool ReadInt(QLineEdit* edit, int& value, SettingRange range);
    void Fail(QWidget* control, const QString& text);
    void ReportInvalid(const QString& text);

    QComboBox* m_zoomList = nullptr;
    QLineEdit* m_destinationEdit = nullptr;
    QPushButton* m_browse = nullptr;
    QLineEdit* m_frameWidthEdit = nullptr;
    QLineEdit* m_frameHeightEdit = nullptr;
    QLineEdit* m_previewWidthEdit = nullptr;
    QLineEdit* m_previewHeightEdit = nullptr;
    QComboBox* m_encoderList = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QRadioButton* m_sameAsSource = nullptr;
    QRadioButton* m_select = nullptr;
    void UpdateRadioTabStops();
    QComboBox* m_colorDepthList = nullptr;
    QSlider* m_qualitySlider = nullptr;
    QComboBox* m_colourList = nullptr;
    QCheckBox* m_ditherCheck = nullptr;
    QCheckBox* m_updateOnlyCheck = nullptr;
    bool m_initialised = false;
};
