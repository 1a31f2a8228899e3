// The settings record: eight encoding fields the writer copies, four for the window.
// Plain data with no GUI dependency; persistence lives in SettingsStore.
#pragma once

#include <cstdint>
#include <string>

enum EncoderCodeValue : uint32_t { EncoderGif = 0, EncoderJpeg = 1, EncoderPng = 2, EncoderBmp = 3, EncoderTiff = 4 };
enum ColorDepthValue : uint32_t { ColorDepth8 = 0, ColorDepth24 = 1 };

struct EncoderSettings {
    uint32_t FrameSizeX = 160;
    uint32_t FrameSizeY = 160;
    uint32_t ZoomLevelsMask = 253;
    uint32_t MiniFrameSizeX = 640;
    uint32_t MiniFrameSizeY = 640;
    uint32_t EncoderCode = EncoderGif;
    uint32_t ColorDepth = ColorDepth24;
    uint32_t JpegQuality = 80;
    std::string DstFolder;
    std::string SrcFolder;
    uint32_t DstFolderAsSame = 1;
    uint32_t EnablePreview = 0;

    void SetDefaults() { *this = EncoderSettings{}; }
};
