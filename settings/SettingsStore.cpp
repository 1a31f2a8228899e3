#include "settings/SettingsStore.h"

#include <algorithm>
#include <optional>

#include <QSettings>
#include <QVariant>

#include "imagekit/PictureFormats.h"

namespace {

// QSettings can be neither copied nor moved; returning it by value relies on C++17 building the
// object directly in the caller's variable.
QSettings OpenStore() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velbrisk", "zmt2tool"); }

// The stored type is not trusted: anything that is not a number in 32 bits is treated as missing.
std::optional<uint32_t> ReadNumber(QSettings& store, const char* name) {
    const QVariant value = store.value(name);
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    // Text made of digits converts too, which matters where the native format is a text file: "24"
    // reads as 24, while "abc" leaves ok false.
    const qlonglong number = value.toLongLong(&ok);
    // The two tests together accept -2147483648 to 4294967295; a stored -1, for example, comes
    // back as 4294967295.
    if (ok && number >= 0 && number <= qlonglong(UINT32_MAX))
        return uint32_t(number);
    // Negative numbers (a signed write of a large word) keep their low 32 bits.
    if (ok && number < 0 && number >= qlonglong(INT32_MIN))
        return uint32_t(int32_t(number));
    return std::nullopt;
}

std::string ReadText(QSettings& store, const char* name) {
    const QVariant value = store.value(name);
    if (!value.isValid())
        return {};
    std::string text = value.toString().toStdString();
    // The size counts UTF-8 bytes, not letters: 128 two-byte letters make 256 and are refused. The
    // text is dropped whole, since a shortened path would name another folder.
    if (text.size() > kMaxStoredFolderLength)
        return {};
    return text;
}

void ReadClamped(QSettings& store, const char* name, uint32_t& field, SettingRange range) {
    if (const auto number = ReadNumber(store, name))
        field = *number;
    // Runs even when nothing was stored, so the value the caller passed in is also brought into
    // range.
    field = range.Clamp(field);
}

}  // namespace

bool LoadFromRegistry(EncoderSettings& settings, QSettings& store) {
    if (store.status() != QSettings::NoError || store.allKeys().isEmpty())
        return false;
    settings.DstFolder = ReadText(store, "DstFolder");
    settings.SrcFolder = ReadText(store, "SrcFolder");
    settings.DstFolderAsSame = ReadNumber(store, "DstFolderAsSame").value_or(0);
    settings.EnablePreview = ReadNumber(store, "EnablePreview").value_or(0);
    settings.UpdateOnly = SettingRange{0, 1}.Clamp(ReadNumber(store, "UpdateOnly").value_or(0));
    ReadClamped(store, "FrameSizeX", settings.FrameSizeX, kTileSideRange);
    ReadClamped(store, "FrameSizeY", settings.FrameSizeY, kTileSideRange);
    ReadClamped(store, "MiniFrameSizeX", settings.MiniFrameSizeX, kPreviewSideRange);
    ReadClamped(store, "MiniFrameSizeY", settings.MiniFrameSizeY, kPreviewSideRange);
    // Any mask goes to the writer unchanged; the settings dialog shows odd ones as "From 25%".
    if (const auto mask = ReadNumber(store, "ZoomLevelsMask"))
        settings.ZoomLevelsMask = *mask;
    ReadClamped(store, "EncoderCode", settings.EncoderCode, SettingRange{0, uint32_t(kWritableFormatCount - 1)});
    ReadClamped(store, "ColorDepth", settings.ColorDepth, SettingRange{ColorDepth8, ColorDepth24});
    ReadClamped(store, "JpegQuality", settings.JpegQuality, kJpegQualityRange);
    ReadClamped(store, "ColourReduction", settings.ColourReduction, SettingRange{ColourCompatible, ColourBest});
    ReadClamped(store, "Dither", settings.Dither, SettingRange{0, 1});
    return true;
}

bool SaveToRegistry(const EncoderSettings& settings, QSettings& store) {
    if (!store.isWritable())
        return false;
    store.setValue("DstFolder", QString::fromStdString(settings.DstFolder));
    store.setValue("SrcFolder", QString::fromStdString(settings.SrcFolder));
    // Unsigned 32-bit values: on Windows these become REG_DWORD.
    store.setValue("DstFolderAsSame", uint(settings.DstFolderAsSame));
    store.setValue("EnablePreview", uint(settings.EnablePreview));
    store.setValue("UpdateOnly", uint(settings.UpdateOnly));
    store.setValue("FrameSizeX", uint(settings.FrameSizeX));
    store.setValue("FrameSizeY", uint(settings.FrameSizeY));
    store.setValue("MiniFrameSizeX", uint(settings.MiniFrameSizeX));
    store.setValue("MiniFrameSizeY", uint(settings.MiniFrameSizeY));
    store.setValue("EncoderCode", uint(settings.EncoderCode));
    store.setValue("ColorDepth", uint(settings.ColorDepth));
    store.setValue("ZoomLevelsMask", uint(settings.ZoomLevelsMask));
    store.setValue("JpegQuality", uint(settings.JpegQuality));
    store.setValue("ColourReduction", uint(settings.ColourReduction));
    store.setValue("Dither", uint(settings.Dither));
    store.sync();
    return store.status() == QSettings::NoError;
}

bool LoadFromRegistry(EncoderSettings& settings) {
    QSettings store = OpenStore();
    return LoadFromRegistry(settings, store);
}

bool SaveToRegistry(const EncoderSettings& settings) {
    QSettings store = OpenStore();
    return SaveToRegistry(settings, store);
}
