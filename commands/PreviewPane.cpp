// The preview pane: the focused file, fitted and centred on white, half a second after the
// focus has come to rest.
#include <QCheckBox>
#include <QPainter>

#include "app/ConverterDlg.h"
#include "commands/PreviewPicture.h"
#include "qtkit/PictureImage.h"
#include "settings/SettingsStore.h"

void CConverterDlg::OnListItemChanged(int item) {
    // The item's present state counts, whatever the change was.
    if (ItemHasFocus(item)) {
        m_previewItem = item;
        StartPreviewTimer();  // restarts a waiting delay
    } else if (item == m_previewItem) {
        m_previewItem = -1;
    }
}

void CConverterDlg::OnPreviewTimer() {
    StopPreviewTimer();
    if (!m_enablePreview || m_previewItem < 0 || m_previewItem >= ItemCount() || !ItemHasFocus(m_previewItem))
        return;
    // Folders are not excluded: their load fails and the pane turns white.
    ImageLoader(ItemText(m_previewItem), true);
    BuildPreview();
}

void CConverterDlg::BuildPreview() {
    m_preview.Destroy();
    if (m_image.IsValid()) MakePreviewPicture(m_image, m_previewCtrl->width(), m_previewCtrl->height(), m_preview);
    RedrawPreviewPane();
}

void CConverterDlg::DrawPreviewPane(int controlId, QPainter& painter, const QRect& rect) {
    if (controlId != IDC_PREVIEW_PANE) return;
    painter.fillRect(rect, Qt::white);
    // The preview is made at the pane's size: a plain copy, no scaling.
    if (m_preview.IsValid()) painter.drawImage(QPoint(0, 0), ToQImage(m_preview));
}

void CConverterDlg::OnEnablePreview() {
    m_enablePreview = m_enablePreviewCheck->isChecked() ? 1 : 0;
    if (m_enablePreview) {
        StartPreviewTimer();
    } else {
        m_preview.Destroy();  // m_image stays for a command that may follow
        RedrawPreviewPane();
    }
    m_settings.EnablePreview = uint32_t(m_enablePreview);
    SaveToRegistry(m_settings);
}
