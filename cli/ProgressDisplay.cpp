/*
 * Keeps the state of each running file in a slot and repaints a block of lines on standard error
 * in place with terminal escape codes. Begin, SetName, Step and End change a slot and then call
 * Redraw; Message erases the block, prints its line and draws the block again below it. All of
 * this rests on m_drawnLines, which must match the lines on the screen, with the cursor left on
 * the last one. Nothing here locks, so calls must come one at a time.
 */
#include "cli/ProgressDisplay.h"

#include <algorithm>
#include <cstdio>

#include "cli/Console.h"
#include "imagekit/StepText.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kBarWidth = 20;

}  // namespace

ProgressDisplay::ProgressDisplay(bool enabled, size_t totalFiles, unsigned slots)
    : m_enabled(enabled), m_total(totalFiles), m_slots(std::max(1u, slots)) {}

ProgressDisplay::~ProgressDisplay() { Clear(); }

void ProgressDisplay::Begin(unsigned slot, const std::string& name) {
    if (slot >= m_slots.size()) return;
    m_slots[slot] = Slot{true, name, 0, 0};
    Redraw(true);
}

void ProgressDisplay::SetName(unsigned slot, const std::string& name) {
    if (slot >= m_slots.size()) return;
    m_slots[slot].name = name;
    Redraw(true);
}

void ProgressDisplay::Step(unsigned slot, int step, int percent) {
    if (slot >= m_slots.size()) return;
    Slot& s = m_slots[slot];
    // A new step is drawn at once; a mere change of percentage waits for the redraw interval.
    const bool newStep = s.step != step;
    s.step = step;
    s.percent = std::clamp(percent, 0, 100);
    Redraw(newStep);
}

void ProgressDisplay::End(unsigned slot, bool counted) {
    // Counted even when the slot number is out of range, so the total of finished files stays
    // right.
    if (counted) ++m_done;
    if (slot < m_slots.size()) m_slots[slot].active = false;
    Redraw(true);
}

void ProgressDisplay::Message(const std::string& line) {
    Clear();
    Write(line + "\n");
    Redraw(true);
}

void ProgressDisplay::Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string ProgressDisplay::Line(const Slot& slot, size_t width) const {
    std::string count = std::string("[").append(std::to_string(m_done)).append("/").append(std::to_string(m_total)).append("] ");
    if (!slot.active) return count;
    std::string bar = " [";
    // Rounds down, so 99% fills 19 of the 20 places and only 100% fills the bar.
    const size_t filled = size_t(slot.percent) * kBarWidth / 100;
    bar.append(filled, '#');
    bar.append(kBarWidth - filled, '-');
    char percent[8];
    std::snprintf(percent, sizeof percent, "] %3d%%", slot.percent);
    bar += percent;
    std::string text = slot.name + ": " + StepText(slot.step);
    // Keep the bar and the count whole; shorten the name from the front on narrow terminals.
    const size_t room = width > count.size() + bar.size() + 1 ? width - count.size() - bar.size() - 1 : 0;
    if (text.size() > room) text = room > 3 ? "..." + text.substr(text.size() - (room - 3)) : "";
    text.resize(room, ' ');
    return count + text + bar;
}

void ProgressDisplay::Redraw(bool force) {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw, and the one after Clear, is never held back, because no lines are on the
    // screen then.
    if (!force && m_drawnLines > 0 && now - m_lastDraw < kRedrawInterval) return;
    m_lastDraw = now;
    // One line per slot that runs a file; a single line when none does.
    std::vector<const Slot*> shown;
    for (const Slot& s : m_slots)
        if (s.active) shown.push_back(&s);
    // An inactive slot makes Line return the count alone.
    Slot idle;
    if (shown.empty()) shown.push_back(&idle);

    const size_t width = TerminalColumns();
    std::string out = "\r";
    // The cursor stands on the last drawn line, so three lines need only two moves up to reach the
    // first.
    for (size_t i = 1; i < m_drawnLines; ++i) out += "\x1b[A";
    for (size_t i = 0; i < shown.size(); ++i) {
        out += "\x1b[2K" + Line(*shown[i], width);
        if (i + 1 < shown.size()) out += "\n";
    }
    if (shown.size() < m_drawnLines) out += "\x1b[J";  // lines of files that ended
    m_drawnLines = shown.size();
    Write(out);
}

void ProgressDisplay::Clear() {
    // With no lines drawn there is nothing to erase, so repeated calls, such as the destructor's,
    // write nothing.
    if (!m_enabled || m_drawnLines == 0) return;
    std::string out = "\r";
    for (size_t i = 1; i < m_drawnLines; ++i) out += "\x1b[A";
    out += "\x1b[J";
    m_drawnLines = 0;
    Write(out);
}
