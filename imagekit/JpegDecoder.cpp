// JPEG through libjpeg, from memory. Greyscale becomes an 8-bit picture with the palette
// (i, i, i); everything else (YCbCr, RGB, CMYK, YCCK) becomes 24-bit.
#include <cstdio>
#include <csetjmp>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/PixelBudget.h"

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    Status failure;  // libjpeg's message: why a JPEG file does not load
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    char message[JMSG_LENGTH_MAX] = {};
    cinfo->err->format_message(cinfo, message);
    if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY)
        errors->failure = Status(Reason::NoMemory);
    else
        errors->failure = Status(Reason::BadPicture, std::string("JPEG: ") + message);
    std::longjmp(errors->jump, 1);
}

void OnOutput(j_common_ptr) {}

// libjpeg reports damaged or cut-off data as warnings and fills in grey; we refuse such
// files. Harmless warnings (junk between markers, odd JFIF versions) pass quietly.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL:
            OnError(cinfo);
        default: break;
    }
}

struct Job {
    CxImage* image;
    const uint8_t* data;
    size_t size;
    std::vector<uint8_t> cmykRow;
};

bool Decode(jpeg_decompress_struct& cinfo, ErrorManager& errors, Job& job) {
    if (setjmp(errors.jump)) return false;
    jpeg_create_decompress(&cinfo);
    CxImage& image = *job.image;
    jpeg_mem_src(&cinfo, job.data, static_cast<unsigned long>(job.size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;

    bool grey = false, cmyk = false;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: grey = true; break;
        case JCS_CMYK:
        case JCS_YCCK: cmyk = true; break;
        default: break;
    }
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    // Progressive files keep all coefficients in memory; bound that as the pixels are bound.
    cinfo.mem->max_memory_to_use = long(2 * kMaxPixelBytes);

    errors.failure = CreateWithinPixelBudget(image, cinfo.image_width, cinfo.image_height, grey ? 8 : 24);
    if (!errors.failure) return false;
    errors.failure = Status(Reason::BadPicture, "JPEG: the picture cannot be decoded");
    if (grey)
        for (int i = 0; i < 256; ++i) image.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i));
    if (cinfo.saw_JFIF_marker && cinfo.X_density && cinfo.Y_density) {
        if (cinfo.density_unit == 1) {
            image.SetXDPI(cinfo.X_density);
            image.SetYDPI(cinfo.Y_density);
        } else if (cinfo.density_unit == 2) {
            image.SetXDPI(uint32_t(cinfo.X_density * 2.54 + 0.5));
            image.SetYDPI(uint32_t(cinfo.Y_density * 2.54 + 0.5));
        }
    }

    if (!jpeg_start_decompress(&cinfo)) return false;
    if (cinfo.output_width != image.GetWidth() || cinfo.output_height != image.GetHeight()) return false;
    if (cmyk) job.cmykRow.resize(size_t(cinfo.output_width) * 4);
    const uint32_t h = image.GetHeight(), w = image.GetWidth();
    while (cinfo.output_scanline < cinfo.output_height) {
        const uint32_t y = cinfo.output_scanline;
        uint8_t* out = image.GetBits(h - 1 - y);
        JSAMPROW row = cmyk ? job.cmykRow.data() : out;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
        if (cmyk) {
            // Adobe writes inverted CMYK, so each byte is already "how much of the light
            // remains"; others store ink amounts.
            const bool inverted = cinfo.saw_Adobe_marker;
            const uint8_t* in = job.cmykRow.data();
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t c = in[4 * x], m = in[4 * x + 1], yel = in[4 * x + 2], k = in[4 * x + 3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yel = 255 - yel;
                    k = 255 - k;
                }
                out[3 * x] = uint8_t((yel * k + 127) / 255);
                out[3 * x + 1] = uint8_t((m * k + 127) / 255);
                out[3 * x + 2] = uint8_t((c * k + 127) / 255);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

Status DecodeJpeg(CxImage& image, const uint8_t* data, size_t size) {
    image.Destroy();
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return Status(Reason::NotAPicture);
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    errors.failure = Status(Reason::BadPicture, "JPEG: the picture cannot be decoded");
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnError;
    errors.pub.output_message = OnOutput;
    errors.pub.emit_message = OnMessage;
    Job job{&image, data, size, {}};
    bool ok = false;
    try {
        ok = Decode(cinfo, errors, job);
    } catch (const std::bad_alloc&) {
        errors.failure = Status(Reason::NoMemory);
    }
    jpeg_destroy_decompress(&cinfo);  // safe on a half-created decompressor: it checks its pool
    if (ok) return Status();
    image.Destroy();
    return errors.failure;
}
