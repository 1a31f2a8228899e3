// Per-user persistence of EncoderSettings: QSettings, organisation "Velbrisk", application
// "zmt2tool", native format (the registry key SOFTWARE\Velbrisk\zmt2tool on Windows, the
// user's configuration file elsewhere).
#pragma once

#include "settings/EncoderSettings.h"

class QSettings;

// Reads the stored values. False when there is nothing stored (no field changes then).
// A missing text reads as empty, a missing flag as 0, a missing number keeps its value.
// Numbers are clamped into the settings dialog's ranges; a text longer than 255 bytes
// reads as empty.
bool LoadFromRegistry(EncoderSettings& settings);
// Writes every value. False when the store cannot be written.
bool SaveToRegistry(const EncoderSettings& settings);

// The same on a given store (tests, other locations).
bool LoadFromRegistry(EncoderSettings& settings, QSettings& store);
bool SaveToRegistry(const EncoderSettings& settings, QSettings& store);

// Longest folder text a read accepts.
inline constexpr size_t kMaxStoredFolderLength = 255;
