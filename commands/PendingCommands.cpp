// Placeholders so that the window links while the preview pane, the batch commands and the
// settings dialog are written. Each definition is removed when its real one lands.
#include <QPainter>

#include "app/ConverterDlg.h"

void CConverterDlg::OnListItemChanged(int) {}
void CConverterDlg::OnPreviewTimer() { StopPreviewTimer(); }
void CConverterDlg::BuildPreview() {}
void CConverterDlg::DrawPreviewPane(int, QPainter& painter, const QRect& rect) { painter.fillRect(rect, Qt::white); }
void CConverterDlg::OnEnablePreview() {}
void CConverterDlg::OnSettings() {}
void CConverterDlg::OnCreateFiles() {}
void CConverterDlg::ConvertSelectedFiles() {}
void CConverterDlg::OnExportImages() {}
void CConverterDlg::ExportSelectedFiles(int) {}
void CConverterDlg::OnProgress(int, int) {}
void CConverterDlg::OnAbort() {}
