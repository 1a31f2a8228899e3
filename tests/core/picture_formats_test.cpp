// The format table is the kit's only list of formats: every row must work end to end with
// what it names (its encoder's output is sniffed as its type and decodes back to the
// picture), and its names and type code must find that row and no other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagekit/ByteSink.h"
#include "imagekit/CxImage.h"
#include "imagekit/PictureFormats.h"
#include "imagekit/PictureTypes.h"
#include "support/TestData.h"

namespace {

// A smooth 24-bit picture, which lossy encoders bring back closely.
CxImage Gradient(uint32_t width, uint32_t height) {
    CxImage image;
    image.Create(width, height, 24);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixelColor(x, y, {uint8_t(x * 255 / width), uint8_t(y * 255 / height), uint8_t(128), 0});
    return image;
}

// Mean difference per channel between the colours of two pictures of one size.
double MeanDifference(const CxImage& a, const CxImage& b) {
    double sum = 0;
    for (uint32_t y = 0; y < a.GetHeight(); ++y)
        for (uint32_t x = 0; x < a.GetWidth(); ++x) {
            const CxPaletteEntry p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
            sum += std::abs(int(p.red) - int(q.red)) + std::abs(int(p.green) - int(q.green)) +
                   std::abs(int(p.blue) - int(q.blue));
        }
    return sum / (3.0 * a.GetWidth() * a.GetHeight());
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    return upper;
}

TEST(PictureFormats, EveryEncoderRoundTripsThroughSniffingAndDecoding) {
    int rowsTried = 0;
    for (const PictureFormat& format : kPictureFormats) {
        if (!format.encode) {
            EXPECT_FALSE(format.writable) << format.name << " is offered for writing but has no encoder";
            continue;
        }
        ++rowsTried;
        // The depths the encoder takes: a palette picture, a 24-bit one, or both.
        std::vector<CxImage> pictures;
        if (format.encodedDepth != EncodedDepth::TrueColour) pictures.push_back(testdata::MakePalettePicture(37, 21, 5));
        if (format.encodedDepth != EncodedDepth::Palette) pictures.push_back(Gradient(40, 24));
        for (CxImage& picture : pictures) {
            SCOPED_TRACE(std::string(format.name) + ", " + std::to_string(picture.GetBpp()) + " bits");
            picture.SetJpegQuality(95);
            std::vector<uint8_t> bytes;
            const Status encoded = EncodeIntoVector(format.encode, picture, bytes);
            ASSERT_TRUE(encoded) << encoded.Message();
            EXPECT_EQ(SniffImageType(bytes.data(), bytes.size()), format.type);

            for (int asked : {int(format.type), int(ImageTypeAny)}) {
                CxImage back;
                const Status decoded = back.Decode(bytes.data(), bytes.size(), asked);
                ASSERT_TRUE(decoded) << "asked for type " << asked << ": " << decoded.Message();
                ASSERT_EQ(back.GetWidth(), picture.GetWidth());
                ASSERT_EQ(back.GetHeight(), picture.GetHeight());
                // JPEG data (jpeg, and tiff's 24-bit strips) come back close; the rest exactly.
                const bool lossy = format.tileQuality == QualityUse::Always ||
                                   (format.tileQuality == QualityUse::At24Bits && picture.GetBpp() == 24);
                if (lossy) {
                    EXPECT_LT(MeanDifference(back, picture), 3.0);
                } else {
                    EXPECT_EQ(back.GetBpp(), picture.GetBpp());
                    EXPECT_EQ(MeanDifference(back, picture), 0.0);
                }
            }
        }
    }
    EXPECT_EQ(rowsTried, kWritableFormatCount);
}

TEST(PictureFormats, NamesAliasesAndTypeCodesFindTheirOwnRow) {
    for (const PictureFormat& format : kPictureFormats) {
        SCOPED_TRACE(format.name);
        EXPECT_EQ(PictureFormatOfType(format.type), &format);
        EXPECT_EQ(PictureFormatNamed(format.name), &format);
        EXPECT_EQ(PictureFormatNamed(Upper(format.name)), &format);
        if (!format.alias.empty()) {
            EXPECT_EQ(PictureFormatNamed(Upper(format.alias)), &format);
        }
        if (format.writable) {
            EXPECT_EQ(WritableFormat(WritableFormatCode(format.name)), &format);
        } else {
            EXPECT_EQ(WritableFormatCode(format.name), -1);
        }
    }
    for (int type : {int(ImageTypeAny), int(ImageTypeUnknown), 7}) EXPECT_EQ(PictureFormatOfType(type), nullptr) << type;
    for (const char* name : {"", "jpe", "tiffs", "zmt2"}) EXPECT_EQ(PictureFormatNamed(name), nullptr) << name;
}

// Sniffing goes down the rows in table order; that order may differ from the order the rules
// were written in only because no two rows' signatures can match the same bytes.
TEST(PictureFormats, SignaturesOfDifferentRowsNeverShareAFirstByte) {
    for (const PictureFormat& a : kPictureFormats)
        for (const PictureFormat& b : kPictureFormats) {
            if (&a == &b) continue;
            for (const Signature& x : a.signatures)
                for (const Signature& y : b.signatures)
                    if (!x.lead.empty() && !y.lead.empty()) {
                        EXPECT_NE(x.lead[0], y.lead[0]) << a.name << " and " << b.name;
                    }
        }
}

// Encoders that go back over what they wrote (libtiff) need a sink that moves: writing after
// a move overwrites, a move past the end leaves zeros, and reading starts where it stands.
TEST(VectorSink, MovesOverwritesAndReadsBack) {
    std::vector<uint8_t> out = {9};  // what the vector held stays before the sink's start
    VectorSink sink(out);
    ASSERT_TRUE(sink.Write("abcdef", 6));
    ASSERT_TRUE(sink.Seek(2));
    ASSERT_TRUE(sink.Write("XY", 2));
    char read[3] = {};
    EXPECT_EQ(sink.Read(read, 3), 2u);
    EXPECT_EQ(std::string(read, 2), "ef");
    ASSERT_TRUE(sink.Seek(5));
    ASSERT_TRUE(sink.Write("ZZ", 2));
    ASSERT_TRUE(sink.Seek(9));
    ASSERT_TRUE(sink.Write("!", 1));
    EXPECT_EQ(out, (std::vector<uint8_t>{9, 'a', 'b', 'X', 'Y', 'e', 'Z', 'Z', 0, 0, '!'}));
    EXPECT_EQ(sink.Read(read, 3), 0u);
}

}  // namespace
