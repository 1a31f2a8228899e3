// The window tests' stand-in for the message boxes: records every one and answers from a
// script.
#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "app/UserPrompt.h"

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
