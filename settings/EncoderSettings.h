// The window's settings record: the encoding options the writer copies, and five fields of the
// window's own. Plain data with no GUI dependency; persistence lives in SettingsStore.
#pragma once

#include <cstdint>
#include <string>

#include "tilemap/EncodingOptions.h"

struct EncoderSettings : EncodingOptions {
    std::string DstFolder;
    std::string SrcFolder;
    uint32_t DstFolderAsSame = 1;
    uint32_t EnablePreview = 0;
    uint32_t UpdateOnly = 0;  // 1: a batch leaves alone each map whose output is newer

    void SetDefaults() { *this = EncoderSettings{}; }
};
