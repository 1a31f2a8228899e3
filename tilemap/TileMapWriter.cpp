#include "tilemap/TileMapWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "colour/NeuQuant.h"
#include "colour/PaletteMapping.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PendingOutput.h"
#include "imagekit/PictureFormats.h"
#include "imagekit/PixelStorage.h"
#include "imagekit/StopPoll.h"
#include "tilemap/TileMapLayout.h"
#include "tilemap/TileGridSize.h"
#include "tilemap/WriterFaults.h"
#include "tilemap/ZoomList.h"

using namespace zmt2;

namespace {

// Starting size of the preview's encoding buffer, which shrinks or grows to the encoded length.
constexpr size_t kWorkingBufferSize = 524288;

// The classic runtime generator (seeded with the time, values 0..32767), kept local so the
// writer neither depends on nor disturbs the process's own generator.
class HeaderRandom {
public:
    explicit HeaderRandom(uint32_t seed) : m_state(seed) {}
    uint32_t Next() {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on. From seed 0 the
        // state becomes 2531011, and its bits 16 to 30 give 38 as the first value.
        m_state = m_state * 214013u + 2531011u;
        return (m_state >> 16) & 0x7FFFu;
    }

private:
    uint32_t m_state;
};

// SOURCE_DATE_EPOCH, when set to a number, replaces the time so that repeated conversions
// give identical files.
uint32_t HeaderSeed() {
    if (const char* text = std::getenv("SOURCE_DATE_EPOCH"); text && *text) {
        char* end = nullptr;
        // strtoull reports overflow through errno and leaves it alone on success, so an old value
        // must be cleared first. Text with a tail, such as "12x", stops short of the terminator
        // and falls back to the clock.
        errno = 0;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (errno == 0 && end && *end == '\0') return uint32_t(value);
    }
    return uint32_t(std::time(nullptr));
}

// The system's reason when a write fails.
Status WriteAt(std::FILE* file, uint64_t position, const void* data, size_t length) {
    // An empty block succeeds without looking at data, which may be null when it comes from an
    // empty vector, as with a preview stored with length 0.
    if (length == 0) return Status();
    errno = 0;
    // Most writes follow the one before; seek only when they do not.
    if (FilePosition(file) != int64_t(position) && !SeekFile(file, position)) return Status::FromErrno(errno);
    if (std::fwrite(data, 1, length, file) != length) return Status::FromErrno(errno);
    return Status();
}

}  // namespace

CTileMapWriter::CTileMapWriter(const EncodingOptions& settings, ProgressSink* sink)
    : m_settings(settings), m_sink(sink) {
    // Allocation does not throw here: a null cache matters only when a palette is needed, and
    // WriteFile then answers NoMemory. The trailing parentheses zero the bytes.
    if (!WriterFaultInjected(WriterFault::ColourCache)) m_colourCache = new (std::nothrow) uint8_t[kColourCacheSize]();
}

CTileMapWriter::~CTileMapWriter() { delete[] m_colourCache; }

// Sets an atomic flag and returns, so another thread may call it during a write. The flag is
// polled after the palette learning, between levels and tiles, and once more before the commit.
void CTileMapWriter::Abort() { m_abortRequested = true; }

void CTileMapWriter::Report(int step, int percent) {
    if (m_sink) m_sink->OnProgress(step, percent);
}

Status CTileMapWriter::Reserve(uint64_t& position, uint64_t length) {
    // Testing length first keeps the subtraction from wrapping, and no sum is formed that could
    // overflow. With a limit of 100, position 90 and length 20, 90 exceeds 80 and the call fails,
    // leaving position as it was.
    if (length > m_maxFileSize || position > m_maxFileSize - length)
        return Status(Reason::OutputTooLarge,
                      "the file would grow beyond the " + std::to_string(m_maxFileSize) + " bytes its offsets can reach");
    position += length;
    return Status();
}

Outcome CTileMapWriter::Write(CxImage& picture, const std::string& path) {
    try {
        return WriteFile(picture, path);
    } catch (const NotEnoughMemoryError&) {  // the palette learning's; no file exists yet
        return Outcome::Fail(Status(Reason::NoMemory));
    } catch (const std::bad_alloc&) {
        return Outcome::Fail(Status(Reason::NoMemory));
    }
}

Outcome CTileMapWriter::WriteFile(CxImage& picture, const std::string& path) {
    // Settings no format or tile grid can be made of, and pictures without pixels, are
    // refused before anything touches the disk.
    if (!WritableFormat(int(m_settings.EncoderCode)) || m_settings.FrameSizeX == 0 || m_settings.FrameSizeY == 0)
        return Outcome::Fail(Status(Reason::BadSettings));
    if (!picture.IsValid()) return Outcome::Fail(Status(Reason::NoPicture));
    if (const uint64_t smallest = SmallestTileMapSize(picture.GetWidth(), picture.GetHeight(), m_settings, PrefixLength());
        smallest > m_maxFileSize)
        return Outcome::Fail(Status(Reason::OutputTooLarge, "the tile grid alone needs at least " + std::to_string(smallest) +
                                                                " bytes, beyond the " + std::to_string(m_maxFileSize) +
                                                                " bytes the file's offsets can reach"));

    m_abortRequested = false;

    TileMapHeader header;
    header.magic = kMagic;
    header.version = kVersion;
    header.headerSize = kHeaderSize;
    header.pictureWidth = picture.GetWidth();
    header.pictureHeight = picture.GetHeight();
    header.levelTableOffset = kLevelTableOffset;
    header.levelCount = kLevelCount;
    HeaderRandom random(HeaderSeed());
    for (uint32_t& value : header.randomValues) {
        value = random.Next();
        header.randomSum += value;
    }

    ZoomLevelRecord records[kLevelCount];

    if (BestColours()) {
        // bad_alloc: no file exists yet
        m_exactMap = std::make_unique<ExactColourMap>();
        m_learner = std::make_unique<CLevelPaletteLearner>();
    } else if (IsIndexedOutput() && picture.GetBpp() == 24) {
        if (!m_colourCache) return Outcome::Fail(Status(Reason::NoMemory));  // every tile would need it
        m_palette[0] = CxPaletteEntry{255, 0, 255, 0};
        m_palette[1] = CxPaletteEntry{0, 0, 0, 0};
        m_palette[2] = CxPaletteEntry{255, 255, 255, 0};
        uint64_t sampleFactor = uint64_t(picture.GetWidth()) * picture.GetHeight() / 500000;
        sampleFactor = std::clamp<uint64_t>(sampleFactor, 1, 3000);
        Report(StepIndexColors, 0);
        {
            if (WriterFaultInjected(WriterFault::QuantizerMemory)) throw NotEnoughMemoryError();
            CNeuQuant quantizer(256);  // NotEnoughMemoryError leaves here, no file exists yet
            // The learning of a large picture takes a while: a stop asked for meanwhile (through
            // the sink's host) ends it within a few hundredths of a second. The first ask comes
            // as the learning starts, just after the report above, and reports nothing again.
            StopPoll stop([this, started = false]() mutable {
                if (started) Report(StepIndexColors, 0);
                started = true;
                return m_abortRequested.load();
            });
            quantizer.SetStopPoll(&stop);
            // A learning cut short is no failure: the abort is answered below.
            if (!quantizer.LearnPalette(&picture, 3, m_palette, int32_t(sampleFactor), m_palette) && !stop.Stopped())
                return Outcome::Fail(Status(Reason::PaletteNotLearned));
        }
        Report(StepIndexColors, 0);
        if (m_abortRequested) return Outcome::Cancel();
        m_paletteCount = 256;
    }

    if (picture.GetBpp() < 8 && !picture.IncreaseBpp(8)) return Outcome::Fail(PixelAllocationFailure());

    PendingOutput output(path, PendingOutput::Backup::Keep);
    if (Status opened = output.Open(); !opened) return Outcome::Fail(opened);
    // The new file is given up when the output goes out of scope uncommitted.
    std::FILE* file = output.File();

    uint64_t position = kPreviewOffset;
    Report(StepCreatePreview, 0);
    if (Status written = WritePreview(picture, file, position); !written) return Outcome::Fail(written);
    Report(StepCreatePreview, 0);

    uint32_t previousZoom = 0;
    // With a palette for each level, the next level is made before this one's tiles, and its
    // palette learned on a thread of its own while they are made: the learning, one thread's
    // work, then adds no wait. The bytes are those of making and learning it afterwards.
    CxImage next;
    bool nextMade = false, nextLearning = false;
    LevelPalette nextPalette;
    Status nextLearned;
    std::thread learning;
    struct JoinLearning {
        std::thread& thread;
        ~JoinLearning() {
            if (thread.joinable()) thread.join();
        }
    } joinLearning{learning};
    for (int i = 0; i < kZoomLevelCount && !m_abortRequested; ++i) {
        if (!IsZoomLevelStored(m_settings.ZoomLevelsMask, i)) continue;
        const uint32_t zoom = kZoomList[i];
        if (previousZoom != 0) {
            Report(StepScaleToNextZoom, 0);
            if (nextMade) {
                if (learning.joinable()) learning.join();
                picture.Transfer(next);
                nextMade = false;
                if (nextLearning) {
                    if (!nextLearned) return Outcome::Fail(nextLearned);
                    UseLearnedPalette(nextPalette, picture);
                }
            } else {
                if (Status scaled = ScaleToLevel(picture, previousZoom, zoom, nullptr); !scaled)
                    return Outcome::Fail(scaled);
                if (Status learned = UsePaletteOf(picture); !learned) return Outcome::Fail(learned);
            }
        } else if (Status learned = UsePaletteOf(picture); !learned) {
            return Outcome::Fail(learned);
        }
        if (m_abortRequested) break;
        if (BestColours())
            if (const int following = NextStoredLevel(i); following >= 0) {
                if (Status scaled = ScaleToLevel(picture, zoom, kZoomList[following], &next); !scaled)
                    return Outcome::Fail(scaled);
                nextMade = true;
                nextLearning = next.GetBpp() == 24;
                if (nextLearning)
                    learning = std::thread([this, &next, &nextPalette, &nextLearned] {
                        try {
                            nextLearned = m_learner->Learn(next, nextPalette) ? Status() : Status(Reason::PaletteNotLearned);
                        } catch (const std::bad_alloc&) {
                            nextLearned = Status(Reason::NoMemory);
                        }
                    });
            }
        m_currentStep = StepWriteZoomFrames + i;
        records[i].zoom = zoom;
        if (Status written = WriteLevel(picture, records[i], file, position); !written)
            return Outcome::Fail(written);
        previousZoom = zoom;
    }

    header.level0 = records[0];
    uint8_t headerBytes[kHeaderSize];
    header.Store(headerBytes);
    uint8_t levelTable[kLevelTableSize] = {};
    for (uint32_t i = 0; i < kLevelCount; ++i) records[i].Store(levelTable + i * kLevelRecordSize);
    if (Status written = WriteAt(file, 0, headerBytes, kHeaderSize); !written) return Outcome::Fail(written);
    if (Status written = WriteAt(file, kLevelTableOffset, levelTable, kLevelTableSize); !written)
        return Outcome::Fail(written);
    if (m_abortRequested) return Outcome::Cancel();
    if (Status placed = output.Commit(); !placed) return Outcome::Fail(placed);
    return Outcome();
}

Status CTileMapWriter::ScaleToLevel(CxImage& picture, uint32_t fromZoom, uint32_t toZoom, CxImage* out) {
    const LevelSize size = NextLevelSize({picture.GetWidth(), picture.GetHeight()}, fromZoom, toZoom);
    // A side of 0 keeps the previous level's size; sizes here are sound, so a failed resampling
    // is the new picture's memory or temporary file. With a palette for each level, a palette
    // picture's lower levels are blended at 24 bits rather than held to its colours.
    if (size.width == picture.GetWidth() && size.height == picture.GetHeight()) {
        if (out) out->Copy(picture);
        return Status();
    }
    return picture.Resample(int64_t(size.width), int64_t(size.height), CxImage::ResampleBicubic, out, BestColours());
}

int CTileMapWriter::NextStoredLevel(int position) const {
    for (int i = position + 1; i < kZoomLevelCount; ++i)
        if (IsZoomLevelStored(m_settings.ZoomLevelsMask, i)) return i;
    return -1;
}

Status CTileMapWriter::WritePreview(CxImage& picture, std::FILE* file, uint64_t& position) {
    const float scaleX = float(double(m_settings.MiniFrameSizeX) / double(picture.GetWidth()));
    const float scaleY = float(double(m_settings.MiniFrameSizeY) / double(picture.GetHeight()));
    const double scale = std::min(scaleX, scaleY);
    const int64_t previewWidth = int64_t(double(picture.GetWidth()) * scale);
    const int64_t previewHeight = int64_t(double(picture.GetHeight()) * scale);

    // A preview with a side of 0, or that cannot be encoded, is stored with length 0; one that
    // has no room to be made fails the write, as a level would.
    CxImage preview;
    size_t length = 0;
    std::vector<uint8_t> buffer;
    const Status scaled = picture.Resample(previewWidth, previewHeight, CxImage::ResampleBicubic, &preview, BestColours());
    if (!scaled && scaled.reason() != Reason::BadSettings) return scaled;
    if (scaled && preview.IsValid()) {
        if (Status learned = UsePaletteOf(preview); !learned) return learned;
        PrepareForEncoding(preview, preview.GetBpp(), false);
        if (const Status& made = LastPixelAllocation(); !made) return made;
        try {
            buffer.resize(kWorkingBufferSize);
        } catch (const std::bad_alloc&) {
            return Status(Reason::NoMemory);
        }
        if (EncodePicture(preview, buffer)) length = buffer.size();
    }
    m_previewOffset = uint32_t(position);
    if (Status reserved = Reserve(position, length); !reserved) return reserved;
    m_previewLength = uint32_t(length);
    return WriteAt(file, m_previewOffset, buffer.data(), length);
}

Status CTileMapWriter::WriteLevel(CxImage& picture, ZoomLevelRecord& record, std::FILE* file, uint64_t& position) {
    const uint32_t width = picture.GetWidth();
    const uint32_t height = picture.GetHeight();
    const uint32_t tileWidth = m_settings.FrameSizeX;
    const uint32_t tileHeight = m_settings.FrameSizeY;
    const GridSize levelGrid = GridFor(width, height, tileWidth, tileHeight);
    const uint64_t tilesAcross = levelGrid.across;
    const uint64_t tilesDown = levelGrid.down;
    const uint64_t tileCount = tilesAcross * tilesDown;
    const uint64_t entryCount = tileCount + kFirstTileEntry;
    const uint64_t indexOffset = position;
    // The index table alone must fit the file's 32-bit offsets; this also bounds its memory.
    if (Status reserved = Reserve(position, entryCount * kIndexEntrySize); !reserved) return reserved;
    const uint32_t prefixLength = PrefixLength();
    const uint64_t prefixOffset = position;
    if (Status reserved = Reserve(position, prefixLength); !reserved) return reserved;

    record.tileWidth = tileWidth;
    record.tileHeight = tileHeight;
    record.tilesAcross = uint32_t(tilesAcross);
    record.tilesDown = uint32_t(tilesDown);
    record.firstTileEntry = kFirstTileEntry;
    record.entryCount = uint32_t(entryCount);
    record.indexOffset = uint32_t(indexOffset);
    record.prefixLength = prefixLength;
    record.prefixOffset = uint32_t(prefixOffset);

    std::vector<uint8_t> index;
    try {
        index.assign(size_t(entryCount * kIndexEntrySize), 0);
    } catch (const std::bad_alloc&) {
        return Status(Reason::NoMemory);
    }
    uint8_t prefix[kPngPrefixLength];

    // Tiles are made on every thread and written here in order, as they were made one by one.
    const TileGrid grid{width, height, tileWidth, tileHeight, tilesAcross};
    TurnTaking turns;
    OrderedProduction tiles(tileCount, unsigned(std::min<uint64_t>(GetThreadCount(), tileCount)),
                            [&]() { return NewTileMaker(picture, grid, turns); });
    // However the loop ends, no tile still being made waits for a turn that will not come.
    struct EndTurns {
        TurnTaking& turns;
        ~EndTurns() { turns.Cancel(); }
    } endTurns{turns};
    for (uint64_t done = 0; done < tileCount && !m_abortRequested; ++done) {
        Status encoded;
        const std::vector<uint8_t>* tile = tiles.Take(done, encoded);
        size_t length = tile ? tile->size() : 0;
        if (WriterFaultInjected(WriterFault::TileEncoding)) length = 0;
        if (prefixLength > 0 && WriterFaultInjected(WriterFault::ShortTile)) length = prefixLength - 1;
        if (length == 0 || length < prefixLength)
            return IsPixelAllocationFailure(encoded) ? encoded : Status(Reason::TileNotEncoded);
        if (prefixLength > 0) {
            if (done == 0) {
                std::memcpy(prefix, tile->data(), prefixLength);
                if (Status written = WriteAt(file, prefixOffset, prefix, prefixLength); !written) return written;
            } else if (std::memcmp(prefix, tile->data(), prefixLength) != 0) {
                return Status(Reason::TilePrefixMismatch);
            }
        }
        const uint64_t bodyOffset = position;
        const uint64_t bodyLength = length - prefixLength;
        if (Status reserved = Reserve(position, bodyLength); !reserved) return reserved;
        StoreIndexEntry(index.data() + (kFirstTileEntry + done) * kIndexEntrySize,
                        IndexEntry{uint32_t(bodyOffset), uint32_t(bodyLength)});
        if (Status written = WriteAt(file, bodyOffset, tile->data() + prefixLength, size_t(bodyLength)); !written)
            return written;
        Report(m_currentStep, int(100 * (done + 1) / tileCount));
    }

    StoreIndexEntry(index.data(), IndexEntry{m_previewOffset, m_previewLength});
    return WriteAt(file, indexOffset, index.data(), index.size());
}
