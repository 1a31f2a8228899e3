// Every message box and modal dialog of the window goes through this interface, so that
// tests can answer them and record what was asked.
#pragma once

#include <QString>

class QDialog;
class QWidget;

enum class PromptIcon { None, Information, Question, Warning, Error };
enum class PromptButtons { Ok, YesNo };
enum class PromptAnswer { Ok, Yes, No };

class UserPrompt {
public:
    virtual ~UserPrompt() = default;
    // A message box owned by owner; returns the button the user chose.
    virtual PromptAnswer Ask(QWidget* owner, const QString& text, const QString& caption, PromptIcon icon,
                             PromptButtons buttons) = 0;
    // Runs a modal dialog; returns QDialog::Accepted or QDialog::Rejected.
    virtual int RunDialog(QDialog& dialog) = 0;
};

// The real thing: QMessageBox and QDialog::exec.
class MessageBoxPrompt : public UserPrompt {
public:
    PromptAnswer Ask(QWidget* owner, const QString& text, const QString& caption, PromptIcon icon,
                     PromptButtons buttons) override;
    int RunDialog(QDialog& dialog) override;
};
