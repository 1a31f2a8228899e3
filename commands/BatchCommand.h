// What the conversion and the export share: the frame around the loop (the preview kept and
// given back, the list refilled and the focused file restored) and the progress window's life.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "engine/InputTree.h"
#include "imagekit/Status.h"

class CConverterDlg;
class InputBlocker;

namespace batch {

// Runs loop with the preview timer stopped and the preview kept; afterwards shows the warnings
// the loop noted, refills the list, focuses focusedName again and gives the same preview back
// without loading it again.
void RunInFrame(CConverterDlg& dlg, const std::string& focusedName, const std::function<void()>& loop);

// The progress window for one loop: created, shown and owned by the window's m_progressDlg
// while this object lives; the main window's input is held off meanwhile.
class ProgressSession {
public:
    ProgressSession(CConverterDlg& dlg, int total);
    ~ProgressSession();
    ProgressSession(const ProgressSession&) = delete;
    ProgressSession& operator=(const ProgressSession&) = delete;

    void SetDone(int done);

private:
    CConverterDlg& m_dlg;
    std::unique_ptr<InputBlocker> m_blocker;
};

// What a batch works through: each selected file, then (in the list's order) every input
// beneath each selected folder, its folder relative to the list's kept for the mirrored
// outputs. ".." never counts.
struct BatchInputs {
    std::vector<TreeInput> inputs;
    size_t folders = 0;  // folders that hold inputs, beneath the selected ones
};
BatchInputs SelectedInputs(CConverterDlg& dlg);

// SelectedInputs, focusedName as for CountSelectedFiles; when there are none the user is
// told so and none come back.
BatchInputs SelectedInputsOrTell(CConverterDlg& dlg, std::string* focusedName);

// The count the question names: "3 file(s)", or with folders "1043 file(s) in 12 folder(s)".
QString CountText(const BatchInputs& batch);

// Where input's output goes: beside it, or in the destination folder with the input's folder
// beneath it, made as needed.
std::string OutputFor(const CConverterDlg& dlg, const TreeInput& input, const std::string& extension);

// True when the batch leaves input alone: "Only new or changed maps" is on and output is newer
// than input, or input was found beneath a folder and is its own output (an earlier one).
bool LeftAlone(const CConverterDlg& dlg, const TreeInput& input, const std::string& output);

// Notes, as one line naming the file, what the reader of the file just loaded mended or chose;
// RunInFrame shows the lines of the batch in one message box once its loop is over.
void NoteLoadWarnings(CConverterDlg& dlg, const std::string& name);

// True when the name's attributes can be read and do not mark a folder.
bool IsFileEntry(const std::string& name);
// A failed file: the headline ("Error loading file a.kap!") and, on a second line, why.
void TellFailure(CConverterDlg& dlg, const std::string& headline, const Status& why);
// Where the outputs go: the chosen destination folder, or empty for beside the source.
std::string DestinationFolder(const CConverterDlg& dlg);

}  // namespace batch
