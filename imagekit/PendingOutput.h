// A new output written under a temporary name beside it and put in place only when complete:
// at every instant the output's name holds the whole previous file or the whole new one.
//
// The names, in the output's folder, all of one length whatever the output's (H: 16 hex digits
// of a hash of the output's file name, R: 16 random hex digits, new for every write):
//   .zmt2-H-R.tmp   the new file while it is written; created new, never through a link
//   .zmt2-H-R.old   the previous file on its way to "<output>.bak"
//   .zmt2-H.lock    held while a write creates its file and while it puts it in place
// A leftover of a run that was stopped (a kill, a power loss) is dealt with by the next write of
// the same output, under the lock: a ".tmp" whose writer no longer holds it open is removed; an
// ".old" is the previous file of a replacement that did not finish: it goes back under the
// output's name if that is empty, becomes the ".bak" if the new file took the name, and is
// removed if it is still the output itself.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "imagekit/Status.h"

class PendingOutput {
public:
    // Keep: the previous file becomes "<output>.bak" (unless that name is too long to exist);
    // an older ".bak" stays until a previous file replaces it. None: the previous file goes.
    enum class Backup { Keep, None };

    PendingOutput(std::string outputPath, Backup backup);
    ~PendingOutput();  // discards the new file unless it was put in place
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Creates the new file. An output name that is a folder, a link to one or anything else
    // but a file, or a folder where the previous file's ".bak" goes, is refused first, and
    // nothing is created or moved.
    Status Open();
    // The new file, binary, for reading and writing at any position, through a buffer of 256 KiB;
    // from Open to Commit.
    std::FILE* File() const { return m_file; }
    // Flushes the new file to the disk, puts it in place and flushes the folder's names. On
    // failure the output and its ".bak" are as they were.
    Status Commit();
    // Gives the new file up; the output and its ".bak" stay as they were.
    void Discard();

private:
    Status CheckOutputName() const;
    Status CheckNames(bool& keep) const;
    int ClearLeftovers() const;
    int SettlePrevious(const std::string& old) const;
    Status PlaceNew() const;
    Status ReplaceKeepingPrevious() const;
    void PutBack(const std::string& old) const;
    bool BackupFits() const;
    std::string LockPath() const;
    std::string TemporaryPath() const;
    std::string OldPath() const;
    std::string BackupPath() const { return m_output + ".bak"; }

    std::string m_output;
    Backup m_backup;
    std::string m_folder;  // with its closing separator, or empty for the current folder
    std::string m_name;
    std::string m_stem;    // ".zmt2-H" in the folder
    std::string m_token;   // R of this write, once its file exists
    std::FILE* m_file = nullptr;
    std::unique_ptr<char[]> m_buffer;  // the file's, until it is closed
    bool m_committed = false;
};
