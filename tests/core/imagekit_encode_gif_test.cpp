// GIF encoder: exact header bytes, sub-block framing, the LZW code stream's widths and
// clears, and decoding by giflib.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "support/TestData.h"

namespace {

// ---- pictures ---------------------------------------------------------------------------

// 8-bit picture whose rows top-down hold `indices` (width x height, row-major).
CxImage FromIndices(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices) {
    // The picture stores row 0 at the bottom, so file row y goes to picture row height - 1 - y.
    // With height 2, the first half of `indices` lands in row 1.
    CxImage image;
    image.Create(width, height, 8);
    // Red alone already differs for each entry, and green and blue follow other rules, so a
    // shifted palette or swapped channels show up. Entry 10 is (10, 70, 245); green wraps modulo
    // 256.
    for (int i = 0; i < 256; ++i) image.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i * 7), uint8_t(255 - i));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) image.SetPixelIndex(x, height - 1 - y, indices[y * width + x]);
    return image;
}

// The seed fixes the picture, so a failure can be repeated. Only the low 8 bits of each random
// number are kept, which spreads the pixels over all 256 indices and gives LZW few repeats to use.
CxImage Noise(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> indices(size_t(width) * height);
    for (auto& v : indices) v = uint8_t(random());
    return FromIndices(width, height, indices);
}

// A refused picture is recorded as a failure but does not stop the test; the caller then goes on
// with whatever bytes are in `out`.
std::vector<uint8_t> Encode(const CxImage& image) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(EncodeGif(image, out));
    return out;
}

// ---- reading the file back ----------------------------------------------------------------

struct GifReadState {
    // Borrowed, not owned: the byte vector must outlive the giflib handle that reads through this
    // state.
    const std::vector<uint8_t>* data;
    size_t pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int size) {
    auto* state = static_cast<GifReadState*>(gif->UserData);
    // `pos` only grows by what was copied, so it stays at or below the data size and the
    // subtraction cannot wrap. At the end of the data the count returned is shorter than asked
    // for, which giflib treats as a read error.
    const size_t n = std::min<size_t>(size_t(size), state->data->size() - state->pos);
    std::memcpy(buffer, state->data->data() + state->pos, n);
    state->pos += n;
    return int(n);
}

struct DecodedGif {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<GifColorType> colours;
    std::vector<uint8_t> indices;  // top-down
    // Meaningful only when `hasGcb` is true; otherwise it keeps its zeroed start value.
    GraphicsControlBlock gcb{};
    bool hasGcb = false;
};

// Opens the bytes through `ReadFromMemory`, lets giflib read the whole file, and copies out the
// first image. On any failure `ok` stays false, which `ExpectSamePicture` checks before it looks
// at the rest.
DecodedGif DecodeWithGiflib(const std::vector<uint8_t>& bytes) {
    DecodedGif result;
    GifReadState state{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&state, ReadFromMemory, &error);
    if (!gif) return result;
    // The screen colour map is required as well, because the palette is taken from it and not from
    // a map local to the image.
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1 && gif->SColorMap) {
        const SavedImage& image = gif->SavedImages[0];
        result.width = image.ImageDesc.Width;
        result.height = image.ImageDesc.Height;
        // Colours and raster belong to giflib and are freed by `DGifCloseFile`, so they have to be
        // copied before the handle is closed.
        result.colours.assign(gif->SColorMap->Colors, gif->SColorMap->Colors + gif->SColorMap->ColorCount);
        result.indices.assign(image.RasterBits, image.RasterBits + size_t(result.width) * result.height);
        result.hasGcb = DGifSavedExtensionToGCB(gif, 0, &result.gcb) == GIF_OK;
        result.ok = true;
    }
    DGifCloseFile(gif, &error);
    return result;
}

// An ASSERT in here leaves only this function. The calling test is marked as failed but carries on
// with its next statement.
void ExpectSamePicture(const CxImage& image, const DecodedGif& gif) {
    ASSERT_TRUE(gif.ok);
    ASSERT_EQ(uint32_t(gif.width), image.GetWidth());
    ASSERT_EQ(uint32_t(gif.height), image.GetHeight());
    ASSERT_EQ(gif.colours.size(), 256u);
    for (uint32_t i = 0; i < 256; ++i) {
        // The file always has to carry 256 entries. A 4-bit picture supplies entries 0 to 15, and
        // entries 16 to 255 must then equal a default `CxPaletteEntry`.
        const CxPaletteEntry c = i < image.GetNumColors() ? image.GetPaletteColor(uint8_t(i)) : CxPaletteEntry{};
        ASSERT_EQ(gif.colours[i].Red, c.red) << "entry " << i;
        ASSERT_EQ(gif.colours[i].Green, c.green) << "entry " << i;
        ASSERT_EQ(gif.colours[i].Blue, c.blue) << "entry " << i;
    }
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(gif.indices[size_t(y) * w + x], image.GetPixelIndex(x, h - 1 - y)) << x << "," << y;
}

// Splits the image data after the code size byte into sub-blocks; checks the framing.
struct Blocks {
    // Set once the whole walk is done and no problem was noted, so the early returns leave it
    // false.
    bool wellFormed = false;
    std::vector<uint32_t> lengths;
    std::vector<uint8_t> data;
    std::string problem;
};

Blocks ReadBlocks(const std::vector<uint8_t>& gif) {
    Blocks blocks;
    // The image data starts after 13 bytes of signature and screen descriptor, 768 of palette, 8
    // of graphics control, 10 of image descriptor and 1 code size byte: 800 together.
    size_t pos = 800;
    for (;;) {
        if (pos >= gif.size()) {
            blocks.problem = "runs past the end";
            return blocks;
        }
        const uint32_t length = gif[pos++];
        if (length == 0) break;
        blocks.lengths.push_back(length);
        // The length has to be checked against the file before the copy below, or the insert would
        // read beyond the vector.
        if (pos + length > gif.size()) {
            blocks.problem = "block past the end";
            return blocks;
        }
        blocks.data.insert(blocks.data.end(), gif.begin() + long(pos), gif.begin() + long(pos + length));
        pos += length;
    }
    // Only the last block may be shorter than 254. 600 bytes of data must be split as 254, 254 and
    // 92. The bound `i + 1` also keeps the loop from running when there are no blocks.
    for (size_t i = 0; i + 1 < blocks.lengths.size(); ++i)
        if (blocks.lengths[i] != 254) blocks.problem = "short block before the last";
    if (blocks.lengths.empty()) blocks.problem = "no data";
    // The size test comes first: when the file ends with the 0 block, `pos` equals the size and
    // `gif[pos]` must not be read. It also rejects bytes after the trailer.
    if (pos + 1 != gif.size() || gif[pos] != 0x3B) blocks.problem = "no trailer right after the 0 block";
    blocks.wellFormed = blocks.problem.empty();
    return blocks;
}

// Walks the code stream with a decoder's bookkeeping (one entry per code after the first,
// width grows when the next free code reaches 2^width) and records every code and its width.
struct CodeTrace {
    std::vector<std::pair<uint32_t, uint32_t>> codes;  // code, width
    std::string problem;
    int clearsAfterFullTable = 0;
};

// Reads codes until the end code or until the bits run out. A broken rule is noted in `problem`
// and the walk goes on, so the text kept is that of the last rule broken.
CodeTrace TraceCodes(const std::vector<uint8_t>& data) {
    CodeTrace trace;
    uint64_t bitPos = 0;
    // Codes 0 to 255 are the plain indices, 256 is clear and 257 is end, so the first string gets
    // 258 and codes start at 9 bits.
    uint32_t width = 9, next = 258;
    bool havePrevious = false;
    // Codes are packed from the lowest bit of each byte upwards. A 9-bit clear code at the start
    // gives a first byte of 0x00 and sets bit 0 of the second. When too few bits are left, nothing
    // is consumed.
    auto read = [&](uint32_t bits, uint32_t& code) {
        if (bitPos + bits > uint64_t(data.size()) * 8) return false;
        code = 0;
        for (uint32_t i = 0; i < bits; ++i, ++bitPos)
            code |= uint32_t((data[bitPos / 8] >> (bitPos % 8)) & 1) << i;
        return true;
    };
    for (;;) {
        uint32_t code = 0;
        if (!read(width, code)) {
            trace.problem = "no end code";
            return trace;
        }
        trace.codes.emplace_back(code, width);
        if (trace.codes.size() == 1 && code != 256) trace.problem = "does not start with a clear code";
        if (code == 257) break;
        if (code == 256) {
            if (trace.codes.size() > 1) {
                // The opening clear is exempt, as it has no table before it. Later ones are
                // accepted only with all 4096 codes in use, so an encoder that clears early fails
                // here.
                if (next != 4096) trace.problem = "clear before the table was full (next " + std::to_string(next) + ")";
                ++trace.clearsAfterFullTable;
            }
            width = 9;
            next = 258;
            havePrevious = false;
            continue;
        }
        if (next == 4096) trace.problem = "a code other than clear or end after the table filled";
        // A code equal to `next` is legal: it names the string that the decoder completes with
        // this very code, as happens in runs of one colour. Right after a clear there is no
        // previous string, so only plain indices are possible.
        if (code > next || (!havePrevious && code > 255)) trace.problem = "code " + std::to_string(code) + " not yet defined";
        // The first code after a clear defines nothing, so after n data codes `next` is 257 + n.
        // It reaches 4096 with the 3839th code and stops there.
        if (havePrevious && next < 4096) ++next;
        // The growth applies to the following code: when `next` becomes 512, the next code is read
        // with 10 bits. At 12 bits the width stays, even with the table full.
        if (next == (1u << width) && width < 12) ++width;
        havePrevious = true;
    }
    // The used bits are rounded up to whole bytes. A 1x1 picture has clear, one index and end, 27
    // bits, so exactly 4 bytes are expected.
    if (bitPos / 8 + (bitPos % 8 ? 1 : 0) != data.size()) trace.problem = "bytes after the end code";
    return trace;
}

// ---- tests ---------------------------------------------------------------------------------

TEST(GifEncode, HeaderBytesAreExact) {
    // -1 and 255 both give index byte 0xFF, so the packed byte is what tells "no transparency"
    // from "index 255 is transparent".
    struct Case {
        int32_t trans;
        uint8_t packed, index;
    } cases[] = {{-1, 0x00, 0xFF}, {0, 0x01, 0x00}, {77, 0x01, 77}, {255, 0x01, 0xFF}};
    for (const Case& c : cases) {
        // A width of 300 is 0x012C and needs both bytes of the field, so a wrong byte order or a
        // lost high byte is noticed.
        CxImage image = FromIndices(300, 2, std::vector<uint8_t>(600, 9));
        image.SetTransIndex(c.trans);
        const std::vector<uint8_t> gif = Encode(image);
        // This has to hold before the comparison below, which reads 800 bytes from `gif` without a
        // bound of its own.
        ASSERT_GT(gif.size(), 801u);

        std::vector<uint8_t> expected = {'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0x02, 0x00, 0xE7, 0, 0};
        for (int i = 0; i < 256; ++i) {
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(i));
            expected.insert(expected.end(), {e.red, e.green, e.blue});
        }
        expected.insert(expected.end(), {0x21, 0xF9, 0x04, c.packed, 0, 0, c.index, 0});
        expected.insert(expected.end(), {0x2C, 0, 0, 0, 0, 0x2C, 0x01, 0x02, 0x00, 0x00, 0x08});
        ASSERT_EQ(expected.size(), 800u);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), gif.begin())) << "trans " << c.trans;
        EXPECT_EQ(gif.back(), 0x3B);

        const DecodedGif decoded = DecodeWithGiflib(gif);
        ExpectSamePicture(image, decoded);
        ASSERT_TRUE(decoded.hasGcb);
        EXPECT_EQ(decoded.gcb.TransparentColor, c.trans < 0 ? NO_TRANSPARENT_COLOR : c.trans);
        EXPECT_EQ(decoded.gcb.DelayTime, 0);
    }
}

TEST(GifEncode, PicturesDecodeToTheSameIndicesAndPalette) {
    struct Case {
        const char* name;
        CxImage image;
    };
    std::vector<Case> cases;
    cases.push_back({"1x1", FromIndices(1, 1, {200})});
    cases.push_back({"3x2", FromIndices(3, 2, {0, 1, 2, 2, 1, 0})});
    cases.push_back({"tile 160x160", testdata::MakePalettePicture(160, 160, 3)});
    // Strings of one colour grow by one pixel per code: 1, 2, 3 and so on. 1413 codes cover 998991
    // pixels and one more takes the rest, so a million pixels need 1414 data codes and the table
    // never fills.
    cases.push_back({"uniform 1000x1000", FromIndices(1000, 1000, std::vector<uint8_t>(1000000, 42))});
    cases.push_back({"noise 257x131", Noise(257, 131, 5)});
    cases.push_back({"tall 1x3000", Noise(1, 3000, 6)});
    // Pictures with fewer than 256 colours go through the same 8-bit code stream. 13 pixels do not
    // fill a whole number of bytes at 1 or at 4 bits, so mistakes in unpacking the row ends show.
    for (uint32_t bpp : {1u, 4u}) {
        CxImage small;
        small.Create(13, 7, bpp);
        for (uint32_t i = 0; i < small.GetNumColors(); ++i)
            small.SetPaletteColor(uint8_t(i), uint8_t(10 + i), uint8_t(100 + i), uint8_t(200 + i));
        for (uint32_t y = 0; y < 7; ++y)
            for (uint32_t x = 0; x < 13; ++x) small.SetPixelIndex(x, y, uint8_t((x * 3 + y) % small.GetNumColors()));
        cases.push_back({bpp == 1 ? "1-bit 13x7" : "4-bit 13x7", std::move(small)});
    }
    for (const Case& c : cases) {
        // Helpers report only their own position in the source, so the trace is needed to tell
        // which picture failed.
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> gif = Encode(c.image);
        const Blocks blocks = ReadBlocks(gif);
        EXPECT_TRUE(blocks.wellFormed) << blocks.problem;
        const CodeTrace trace = TraceCodes(blocks.data);
        EXPECT_EQ(trace.problem, "");
        ExpectSamePicture(c.image, DecodeWithGiflib(gif));
    }
}

TEST(GifEncode, EndCodeTakesTheWidthGrownAfterTheLastDataCode) {
    // n distinct indices 0..n-1 give n data codes; the 255th makes the next free code 512.
    struct Case {
        uint32_t pixels, endWidth;
    } cases[] = {{254, 9}, {255, 10}, {256, 10}};
    for (const Case& c : cases) {
        std::vector<uint8_t> indices(c.pixels);
        for (uint32_t i = 0; i < c.pixels; ++i) indices[i] = uint8_t(i);
        const CxImage image = FromIndices(c.pixels, 1, indices);
        const std::vector<uint8_t> gif = Encode(image);
        const Blocks blocks = ReadBlocks(gif);
        ASSERT_TRUE(blocks.wellFormed) << blocks.problem;
        const CodeTrace trace = TraceCodes(blocks.data);
        EXPECT_EQ(trace.problem, "") << c.pixels;
        // As no index occurs twice, no pair can repeat and each pixel is a code of its own. The
        // two extra codes are the clear at the start and the end code.
        ASSERT_EQ(trace.codes.size(), c.pixels + 2) << c.pixels;
        EXPECT_EQ(trace.codes.back(), std::make_pair(257u, c.endWidth)) << c.pixels;
        ExpectSamePicture(image, DecodeWithGiflib(gif));
    }
}

TEST(GifEncode, FullTableIsFollowedByAClearCodeAt12Bits) {
    const CxImage image = Noise(400, 300, 11);
    const std::vector<uint8_t> gif = Encode(image);
    const Blocks blocks = ReadBlocks(gif);
    ASSERT_TRUE(blocks.wellFormed) << blocks.problem;
    const CodeTrace trace = TraceCodes(blocks.data);
    EXPECT_EQ(trace.problem, "");
    // One table lasts for 3839 data codes, so five clears need 19195 of them. The 120000 noise
    // pixels are there to exceed that well.
    EXPECT_GE(trace.clearsAfterFullTable, 5);
    // Starts at 1 because the opening clear is written with 9 bits.
    for (size_t i = 1; i < trace.codes.size(); ++i) {
        if (trace.codes[i].first == 256) {
            EXPECT_EQ(trace.codes[i].second, 12u) << "clear at " << i;
        }
    }
    ExpectSamePicture(image, DecodeWithGiflib(gif));
}

TEST(GifEncode, DataOfAMultipleOf254BytesEndsWithAFullBlock) {
    // Look for pictures whose compressed data is an exact multiple of 254 bytes (and, as a
    // control, one whose last block is short).
    bool foundMultiple = false, foundShort = false;
    // The width is also the seed, so each step has new noise and the data length creeps up slowly.
    // 223 data codes with clear and end, for example, take 225 x 9 = 2025 bits, which is 254
    // bytes.
    for (uint32_t width = 1; width <= 3000 && !(foundMultiple && foundShort); ++width) {
        const CxImage image = Noise(width, 1, width);
        const std::vector<uint8_t> gif = Encode(image);
        const Blocks blocks = ReadBlocks(gif);
        ASSERT_TRUE(blocks.wellFormed) << blocks.problem << " width " << width;
        const bool multiple = blocks.data.size() % 254 == 0;
        // A kind that was already examined is skipped, so the decoding below runs once for the
        // short case and once for the multiple. The framing is still checked for every width
        // tried.
        if (multiple ? foundMultiple : foundShort) continue;
        SCOPED_TRACE("width " + std::to_string(width));
        if (multiple) {
            EXPECT_EQ(blocks.lengths.back(), 254u);
            // A length byte of 254, its 254 data bytes, the 0 block and the trailer.
            EXPECT_EQ(gif[gif.size() - 257], 254);
            foundMultiple = true;
        } else {
            EXPECT_EQ(blocks.lengths.back(), blocks.data.size() % 254);
            foundShort = true;
        }
        EXPECT_EQ(TraceCodes(blocks.data).problem, "");
        ExpectSamePicture(image, DecodeWithGiflib(gif));
    }
    EXPECT_TRUE(foundMultiple);
    EXPECT_TRUE(foundShort);
}

TEST(GifEncode, LeadingBytesDependOnlyOnSizeAndPalette) {
    const CxImage base = testdata::MakePalettePicture(64, 48, 1);
    const std::vector<uint8_t> baseGif = Encode(base);
    struct Case {
        const char* name;
        CxImage other;
        size_t firstDifference;  // 0 = expected at 800 or later
    };
    std::vector<Case> cases;
    cases.push_back({"other pixels", testdata::MakePalettePicture(64, 48, 2), 0});
    CxImage transparent(base);
    transparent.SetTransIndex(4);
    // The graphics control block starts at 781 and its packed byte is the fourth, at 784. It comes
    // before the index byte at 787, so it is the first to change.
    cases.push_back({"transparent index", std::move(transparent), 784});
    CxImage recoloured(base);
    recoloured.SetPaletteColor(5, 1, 2, 3);
    // 13 bytes precede the palette and five entries of 3 bytes precede entry 5, so its red byte is
    // at 28.
    cases.push_back({"palette entry 5", std::move(recoloured), 13 + 15});
    // The height's low byte follows 6 signature bytes and 2 width bytes, at offset 8.
    cases.push_back({"height", testdata::MakePalettePicture(64, 47, 1), 8});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> gif = Encode(c.other);
        // Giving both ends makes the search stop at the shorter file, as the compressed parts may
        // differ in length.
        const auto mismatch = std::mismatch(baseGif.begin(), baseGif.end(), gif.begin(), gif.end());
        ASSERT_NE(mismatch.first, baseGif.end());
        const size_t first = size_t(mismatch.first - baseGif.begin());
        if (c.firstDifference == 0) {
            EXPECT_GE(first, 800u);
        } else {
            EXPECT_EQ(first, c.firstDifference);
        }
    }
}

TEST(GifEncode, RefusesWhatGifCannotHold) {
    struct Case {
        const char* name;
        uint32_t width, height, bpp;
    } cases[] = {{"true colour", 4, 4, 24}, {"too wide", 65536, 1, 8}, {"too tall", 1, 65536, 8}, {"empty", 0, 0, 8}};
    for (const Case& c : cases) {
        CxImage image;
        image.Create(c.width, c.height, c.bpp);
        // Filled beforehand, so that the check for an empty vector proves that a refusal clears
        // old content.
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_FALSE(EncodeGif(image, out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    // 65535 is the largest size a 16-bit field can hold, so the limit itself must still be
    // accepted and decode properly.
    CxImage widest;
    ASSERT_TRUE(widest.Create(65535, 1, 8));
    ExpectSamePicture(widest, DecodeWithGiflib(Encode(widest)));
}

}  // namespace

namespace {

// Greedy LZW as plainly as it can be written (a map from prefix and index to code), with the
// encoder's clear rule: the codes it writes, without widths.
std::vector<uint32_t> PlainLzwCodes(const std::vector<uint8_t>& indices) {
    std::vector<uint32_t> codes{256};
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> table;
    uint32_t next = 258;
    uint32_t prefix = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        const auto found = table.find({prefix, indices[i]});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        codes.push_back(prefix);
        if (next < 4096) {
            table[{prefix, indices[i]}] = next++;
        } else {
            // The string that found no room is not stored. Only its last index is carried over, as
            // the first prefix for the empty table.
            codes.push_back(256);
            table.clear();
            next = 258;
        }
        prefix = indices[i];
    }
    // The loop writes a string only when the next index breaks it, so the last one is still
    // pending here.
    codes.push_back(prefix);
    codes.push_back(257);
    return codes;
}

// Runs of one colour jump to their longest string at once; the codes must still be those of
// the plain algorithm, across rows, colours, run lengths and tables filled and cleared.
TEST(GifEncode, RunsGiveThePlainAlgorithmsCodes) {
    struct Case {
        const char* name;
        uint32_t width, height;
        // The generator is passed in so that random cases can draw from it; the others ignore it.
        std::function<uint8_t(uint32_t x, uint32_t y, std::mt19937&)> pixel;
    };
    const Case cases[] = {
        {"one colour", 160, 160, [](uint32_t, uint32_t, std::mt19937&) { return uint8_t(7); }},
        {"two colours in long runs", 300, 200,
         [](uint32_t x, uint32_t y, std::mt19937&) { return uint8_t(((x + 3 * y) / 37) % 2); }},
        {"runs of random colour and length", 257, 301,
         [left = 0u, colour = uint8_t(0)](uint32_t, uint32_t, std::mt19937& r) mutable {
             if (left == 0) {
                 // Runs are 1 to 90 pixels long and pay no heed to row ends. Two neighbouring runs
                 // may draw the same colour and so join into a longer one.
                 left = 1 + r() % 90;
                 colour = uint8_t(r() % 6);
             }
             --left;
             return colour;
         }},
        {"plain bands between noise that fills the table", 500, 400,
         [](uint32_t x, uint32_t y, std::mt19937& r) {
             // Bands are 20 rows high. Noise uses indices 1 to 255, while the plain bands are 0 on
             // the left half and 1 on the right, giving runs of 250 pixels with the table in
             // different states.
             return (y / 20) % 2 == 0 ? uint8_t(1 + r() % 255) : uint8_t(x < 250 ? 0 : 1);
         }},
        {"one pixel wide", 1, 5000, [](uint32_t, uint32_t y, std::mt19937&) { return uint8_t(y / 700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(3);
        std::vector<uint8_t> indices(size_t(c.width) * c.height);
        // Pixels must be asked for in this order, row by row from the top, since a case may keep a
        // run going from one call to the next.
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) indices[size_t(y) * c.width + x] = c.pixel(x, y, random);
        const CxImage image = FromIndices(c.width, c.height, indices);
        const std::vector<uint8_t> gif = Encode(image);
        const Blocks blocks = ReadBlocks(gif);
        ASSERT_TRUE(blocks.wellFormed) << blocks.problem;
        const CodeTrace trace = TraceCodes(blocks.data);
        EXPECT_EQ(trace.problem, "");
        std::vector<uint32_t> codes;
        // The widths are dropped because `TraceCodes` has already checked them; the plain
        // algorithm gives only code values.
        for (const auto& [code, width] : trace.codes) codes.push_back(code);
        EXPECT_EQ(codes, PlainLzwCodes(indices));
    }
}

}  // namespace
