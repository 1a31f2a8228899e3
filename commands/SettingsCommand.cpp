// Button "ZMT2 &settings": the settings dialog on copies of the values, taken back and
// saved only when it ends with OK.
#include "app/ConverterDlg.h"
#include "browse/FolderDlg.h"
#include "settings/SettingsDlg.h"
#include "settings/SettingsStore.h"

void CConverterDlg::OnSettings() {
    CSettingsDlg dlg(this);
    dlg.FillFrom(m_settings);
    dlg.m_reportInvalid = [this, &dlg](const QString& text) {
        Prompt().Ask(&dlg, text, QStringLiteral("zmt2tool"), PromptIcon::Warning, PromptButtons::Ok);
    };
    dlg.m_chooseFolder = [this, &dlg](std::string& path) {
        CFolderDlg folders(&dlg);
        if (Prompt().RunDialog(folders) != QDialog::Accepted) return false;
        path = folders.SelectedPath;
        return true;
    };
    if (Prompt().RunDialog(dlg) != QDialog::Accepted) return;
    dlg.TakeBackInto(m_settings);
    SaveToRegistry(m_settings);
}
