// Progress on standard error: one line per running file with its name, the step text, a bar
// for the step's percentage and the count of files done. Drawn only on a terminal; error
// lines are always printed, above the progress lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class ProgressDisplay {
public:
    // enabled: draw progress lines (standard error is a terminal and -q was not given).
    ProgressDisplay(bool enabled, size_t totalFiles, unsigned slots);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void Begin(unsigned slot, const std::string& name);
    void SetName(unsigned slot, const std::string& name);
    void Step(unsigned slot, int step, int percent);
    // The file of slot is finished (done or failed); counted = it counts as done.
    void End(unsigned slot, bool counted);
    // One line on standard error, never lost under the progress lines.
    void Message(const std::string& line);
    // Removes the progress lines.
    void Clear();

private:
    struct Slot {
        bool active = false;
        std::string name;
        int step = 0;
        int percent = 0;
    };
    void Redraw(bool force);
    std::string Line(const Slot& slot, size_t width) const;
    void Write(const std::string& text);

    bool m_enabled;
    size_t m_total;
    size_t m_done = 0;
    std::vector<Slot> m_slots;
    size_t m_drawnLines = 0;
    std::chrono::steady_clock::time_point m_lastDraw{};
};
