// Every message box and modal dialog of the window goes through this interface, so that
// tests can answer them and record what was asked.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// Test double: records every message box and answers from a script.
class RecordingPrompt : public UserPrompt {
public:
    struct Record {
        QString text;
        QString caption;
        PromptIcon icon;
        PromptButtons buttons;
    };

    std::vector<Record> records;
    // Answer for a Yes/No question when responder is not set.
    PromptAnswer yesNoAnswer = PromptAnswer::Yes;
    // When set, decides every answer (it may also act on the window, e.g. nested calls).
    std::function<PromptAnswer(const Record&)> responder;
    // When set, runs in place of the modal loop of a dialog; without it dialogs are rejected.
    std::function<int(QDialog&)> dialogHandler;
    int dialogsRun = 0;

    PromptAnswer Ask(QWidget*, const QString& text, const QString& caption, PromptIcon icon,
                     PromptButtons buttons) override {
        records.push_back({text, caption, icon, buttons});
        if (responder)
            return responder(records.back());
        return buttons == PromptButtons::Ok ? PromptAnswer::Ok : yesNoAnswer;
    }
    int RunDialog(QDialog& dialog) override {
        ++dialogsRun;
        return dialogHandler ? dialogHandler(dialog) : 0;
    }
};
