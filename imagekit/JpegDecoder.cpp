// JPEG through libjpeg, from memory. Greyscale becomes an 8-bit picture with the palette
// (i, i, i); everything else (YCbCr, RGB, CMYK, YCCK) becomes 24-bit.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/PixelBudget.h"

namespace {

// A progressive file keeps all its coefficients in memory (libjpeg has no file to spill them
// to): about 2 bytes per sample, 3 GB for a picture of 1 billion pixels.
constexpr uint64_t kMaxCoefficientBytes = uint64_t(1) << 32;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    Status failure;  // libjpeg's message: why a JPEG file does not load
    std::string damage;  // libjpeg's first warning about damaged or missing data
    int damageCount = 0;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    char message[JMSG_LENGTH_MAX] = {};
    cinfo->err->format_message(cinfo, message);
    if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) {
        errors->failure = Status(Reason::NoMemory);
    } else if (cinfo->err->msg_code == JERR_NO_BACKING_STORE && cinfo->is_decompressor) {
        // Its coefficients would pass kMaxCoefficientBytes.
        const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
        errors->failure = Status(Reason::TooLargeForMemory, std::to_string(decompress->image_width) + " x " +
                                                                std::to_string(decompress->image_height) + " pixels");
    } else
        errors->failure = Status(Reason::BadPicture, std::string("JPEG: ") + message);
    std::longjmp(errors->jump, 1);
}

void OnOutput(j_common_ptr) {}

// libjpeg reports damaged or cut-off data as warnings and fills in what is missing, as other
// readers of JPEG give it: the picture is given, and the damage named in a warning. Harmless
// warnings (junk between markers, odd JFIF versions) pass quietly.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL: {
            auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
            if (errors->damageCount++ == 0) {
                char message[JMSG_LENGTH_MAX] = {};
                cinfo->err->format_message(cinfo, message);
                errors->damage = message;
            }
            break;
        }
        default: break;
    }
}

std::string DamageWarning(const ErrorManager& errors) {
    const int more = errors.damageCount - 1;
    const std::string others = more == 1 ? " (and 1 more warning)" : " (and " + std::to_string(more) + " more warnings)";
    return "JPEG: " + errors.damage + (more > 0 ? others : "") +
           "; what is missing is filled in as libjpeg fills it";
}

// libjpeg takes its input a buffer at a time from the source: a file is read as it is decoded.
struct SourceManager {
    jpeg_source_mgr pub;
    SourceReader* reader;
};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<SourceManager*>(cinfo->src);
    const uint8_t* data = nullptr;
    const size_t n = source->reader->Next(data, SIZE_MAX);
    if (n == 0) {
        // The end came first: libjpeg's warning, then an end marker.
        static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->pub.next_input_byte = kEnd;
        source->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    source->pub.next_input_byte = data;
    source->pub.bytes_in_buffer = n;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* source = reinterpret_cast<SourceManager*>(cinfo->src);
    if (count <= 0) return;
    if (size_t(count) <= source->pub.bytes_in_buffer) {
        source->pub.next_input_byte += count;
        source->pub.bytes_in_buffer -= size_t(count);
        return;
    }
    source->reader->Seek(source->reader->Position() + (uint64_t(count) - source->pub.bytes_in_buffer));
    source->pub.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

struct Job {
    CxImage* image;
    SourceReader* reader;
    SourceManager source;
    std::vector<uint8_t> cmykRow;
};

bool Decode(jpeg_decompress_struct& cinfo, ErrorManager& errors, Job& job) {
    if (setjmp(errors.jump)) return false;
    jpeg_create_decompress(&cinfo);
    CxImage& image = *job.image;
    job.source.pub.init_source = InitSource;
    job.source.pub.fill_input_buffer = FillInputBuffer;
    job.source.pub.skip_input_data = SkipInputData;
    job.source.pub.resync_to_restart = jpeg_resync_to_restart;
    job.source.pub.term_source = TermSource;
    job.source.pub.bytes_in_buffer = 0;
    job.source.pub.next_input_byte = nullptr;
    job.source.reader = job.reader;
    cinfo.src = &job.source.pub;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;

    bool grey = false, cmyk = false;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: grey = true; break;
        case JCS_CMYK:
        case JCS_YCCK: cmyk = true; break;
        default: break;
    }
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(kMaxCoefficientBytes, LONG_MAX));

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

Status DecodeJpeg(CxImage& image, ByteSource& source, ReaderWarnings* warnings) {
    image.Destroy();
    static const uint8_t kStart[2] = {0xFF, 0xD8};
    if (source.Size() < 4 || !StartsWith(source, kStart, 2)) return Status(Reason::NotAPicture);
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    errors.failure = Status(Reason::BadPicture, "JPEG: the picture cannot be decoded");
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnError;
    errors.pub.output_message = OnOutput;
    errors.pub.emit_message = OnMessage;
    SourceReader reader(source);
    Job job{&image, &reader, {}, {}};
    bool ok = false;
    try {
        ok = Decode(cinfo, errors, job);
    } catch (const std::bad_alloc&) {
        errors.failure = Status(Reason::NoMemory);
    }
    jpeg_destroy_decompress(&cinfo);  // safe on a half-created decompressor: it checks its pool
    // A file that could not be read on (shortened meanwhile) is not a damaged one.
    if (ok && !source.Failure().ok()) {
        ok = false;
        errors.failure = source.Failure();
    }
    if (ok) {
        if (errors.damageCount > 0 && warnings) warnings->push_back(DamageWarning(errors));
        return Status();
    }
    image.Destroy();
    return errors.failure;
}
