/*
 * Puts the prompt interface on screen with Qt's modal boxes. Ask translates the neutral icon and
 * button values to QMessageBox ones and the result back; both calls block until the user answers.
 */
#include "app/UserPrompt.h"

#include <QDialog>
#include <QMessageBox>

PromptAnswer MessageBoxPrompt::Ask(QWidget* owner, const QString& text, const QString& caption, PromptIcon icon,
                                   PromptButtons buttons) {
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    switch (icon) {
    case PromptIcon::None: boxIcon = QMessageBox::NoIcon; break;
    case PromptIcon::Information: boxIcon = QMessageBox::Information; break;
    case PromptIcon::Question: boxIcon = QMessageBox::Question; break;
    case PromptIcon::Warning: boxIcon = QMessageBox::Warning; break;
    case PromptIcon::Error: boxIcon = QMessageBox::Critical; break;
    }
    const QMessageBox::StandardButtons set =
        buttons == PromptButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
    QMessageBox box(boxIcon, caption, text, set, owner);
    const int result = box.exec();
    // A box with OK alone has one answer, however it was closed.
    if (buttons == PromptButtons::Ok)
        return PromptAnswer::Ok;
    // Any result but Yes counts as No.
    return result == QMessageBox::Yes ? PromptAnswer::Yes : PromptAnswer::No;
}

int MessageBoxPrompt::RunDialog(QDialog& dialog) { return dialog.exec(); }
