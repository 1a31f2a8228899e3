// JPEG writer on libjpeg: its defaults, the picture's quality (without forcing baseline
// tables) and a JFIF density in dots per inch. Takes 24-bit pictures, and palette pictures
// whose palette is all grey, which are written as greyscale. Other palette pictures are
// refused: callers raise them to 24 bits first.
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <new>

#include "imagekit/ByteSink.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

namespace {

struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    ByteSink* out;  // told when libjpeg runs out of memory
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY && errors->out) errors->out->NoteNoMemory();
    std::longjmp(errors->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}

constexpr size_t kChunk = 65536;

struct SinkDestination {
    jpeg_destination_mgr pub;
    ByteSink* out;
    uint8_t* chunk;  // kChunk bytes
};

bool Append(SinkDestination* dest, size_t count) { return dest->out->Write(dest->chunk, count); }

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->chunk;
    dest->pub.free_in_buffer = kChunk;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
    if (!Append(dest, kChunk)) (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    dest->pub.next_output_byte = dest->chunk;
    dest->pub.free_in_buffer = kChunk;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<SinkDestination*>(cinfo->dest);
    if (!Append(dest, kChunk - dest->pub.free_in_buffer)) (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

// Plain data for the part that libjpeg may leave by a jump.
struct JpegJob {
    const CxImage* image = nullptr;
    bool grey = false;
    uint8_t greyOf[256] = {};
    uint8_t* row = nullptr;  // width * components bytes
    uint8_t* chunk = nullptr;
};

// libjpeg-turbo takes the stored blue, green, red order as it is, with the same colour
// conversion as for red, green, blue; plain libjpeg needs the rows reordered.
#ifdef JCS_EXTENSIONS
constexpr J_COLOR_SPACE kTrueColourSpace = JCS_EXT_BGR;
#else
constexpr J_COLOR_SPACE kTrueColourSpace = JCS_RGB;
#endif

uint16_t Density(uint32_t dpi) { return uint16_t(std::clamp<uint32_t>(dpi, 1, 0xFFFF)); }

bool RunLibjpeg(const JpegJob& job, ByteSink& out) {
    jpeg_compress_struct cinfo{};  // zeroed: destroying it is safe even if creation fails
    JpegErrors errors{};
    SinkDestination dest{};
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnJpegError;
    errors.pub.output_message = OnJpegMessage;
    errors.out = &out;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.out = &out;
    dest.chunk = job.chunk;
    cinfo.dest = &dest.pub;

    const CxImage& image = *job.image;
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = job.grey ? 1 : 3;
    cinfo.in_color_space = job.grey ? JCS_GRAYSCALE : kTrueColourSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, image.GetJpegQuality(), FALSE);
    cinfo.density_unit = 1;
    cinfo.X_density = Density(image.GetXDPI());
    cinfo.Y_density = Density(image.GetYDPI());
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[1] = {job.row};
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t storageRow = height - 1 - y;
        if (job.grey) {
            for (uint32_t x = 0; x < width; ++x) job.row[x] = job.greyOf[image.GetPixelIndex(x, storageRow)];
        } else if (kTrueColourSpace == JCS_RGB) {
            const uint8_t* src = image.GetBits(storageRow);
            for (uint32_t x = 0; x < width; ++x) {
                job.row[3 * x] = src[3 * x + 2];
                job.row[3 * x + 1] = src[3 * x + 1];
                job.row[3 * x + 2] = src[3 * x];
            }
        } else {
            // libjpeg only reads the row.
            rows[0] = const_cast<uint8_t*>(image.GetBits(storageRow));
        }
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool EncodeJpegUnchecked(const CxImage& image, ByteSink& out) {
    const uint32_t bpp = image.GetBpp();
    if (!image.IsValid() || image.GetWidth() == 0 || image.GetHeight() == 0) return false;
    JpegJob job;
    job.image = &image;
    if (bpp != 24) {
        if (bpp != 1 && bpp != 4 && bpp != 8) return false;
        if (image.GetNumColors() != (1u << bpp) || !image.GetPalette()) return false;
        const CxPaletteEntry* palette = image.GetPalette();
        for (uint32_t i = 0; i < image.GetNumColors(); ++i) {
            if (palette[i].red != palette[i].green || palette[i].green != palette[i].blue) return false;
            job.greyOf[i] = palette[i].red;
        }
        job.grey = true;
    }
    std::vector<uint8_t> row(size_t(image.GetWidth()) * (job.grey ? 1 : 3));
    std::vector<uint8_t> chunk(kChunk);
    job.row = row.data();
    job.chunk = chunk.data();
    return RunLibjpeg(job, out);
}

}  // namespace

bool EncodeJpeg(const CxImage& image, ByteSink& out) {
    try {
        return EncodeJpegUnchecked(image, out);
    } catch (const std::bad_alloc&) {
        out.NoteNoMemory();
        return false;
    } catch (...) {
        return false;
    }
}
