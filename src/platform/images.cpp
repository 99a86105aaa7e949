#include "platform/images.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

namespace images {

namespace {

bool tooMany(uint64_t width, uint64_t height, uint64_t maxPixels) { return width * height > maxPixels; }

uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

std::atomic<std::chrono::milliseconds::rep> gMemoryWaitMs{std::chrono::milliseconds(kMemoryWait).count()};

// The check's share of the memory budget, held until the check ends (also when a
// decoder leaves by longjmp, since it lives in the caller's frame).
class Admission {
public:
    explicit Admission(const Limits& limits)
        : pool_(limits.memory ? *limits.memory : SharedBudget()), key_(limits.key), deadline_(limits.deadline) {}
    // Takes what decoding needs; the verdict instead when it may not decode.
    std::optional<Verdict> Take(uint64_t need) {
        if (need > pool_.Size()) return Verdict::TooMuchMemory;
        share_ = pool_.Take(need, deadline_, key_);
        if (!share_) return Verdict::Busy;
        return std::nullopt;
    }

private:
    budget::Pool& pool_;
    budget::Key key_;
    budget::Clock::time_point deadline_;
    budget::Share share_;
};

// ---- PNG: libpng reports errors by longjmp, so this frame holds only plain data.

struct PngReader {
    const unsigned char* data;
    size_t size;
    size_t pos;
    png_bytep row;  // kept here, not in a local, so it survives the longjmp
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (r->size - r->pos < n) png_error(png, "truncated");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// libpng's rows (the one read, the one before and ours) and its inflater.
uint64_t pngNeed(png_structp png, png_infop info) {
    uint64_t bits = uint64_t(png_get_channels(png, info)) * png_get_bit_depth(png, info);
    uint64_t rowBytes = ceilDiv(uint64_t(png_get_image_width(png, info)) * bits, 8);
    return (uint64_t(256) << 10) + 3 * (rowBytes + 64);
}

Verdict checkPNG(std::string_view data, uint64_t maxPixels, Admission& admission) {
    PngReader reader{reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0, nullptr};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return Verdict::Invalid;
    png_infop info = png_create_info_struct(png);
    volatile Verdict verdict = Verdict::Invalid;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, pngRead);
        // Texts, profiles and the like are skipped, not kept: a few bytes of them can
        // inflate to megabytes each.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        png_read_info(png, info);
        png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
        if (tooMany(width, height, maxPixels)) {
            verdict = Verdict::TooManyPixels;
        } else if (auto refused = admission.Take(pngNeed(png, info))) {
            verdict = *refused;
        } else {
            int passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
            reader.row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
            for (int pass = 0; pass < passes; ++pass)
                for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, reader.row, nullptr);
            png_read_end(png, nullptr);
            verdict = Verdict::Valid;
        }
    }
    if (reader.row) png_free(png, reader.row);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return verdict;
}

// ---- JPEG: errors also leave by longjmp; corrupt-data warnings count as failures.

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    bool corrupt;
};

void jpegExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

void jpegMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_JPEG_EOF:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL: reinterpret_cast<JpegError*>(cinfo->err)->corrupt = true; break;
        default: break;
    }
}

// What libjpeg allocates for the picture of this header: rows of every component for
// upsampling with their context, and for a progressive or multi-scan file the
// coefficients of the whole picture (64 of 2 bytes for each 8 x 8 block of each
// component, the blocks rounded up to whole MCUs).
uint64_t jpegNeed(const jpeg_decompress_struct& c) {
    uint64_t maxH = 1, maxV = 1;
    for (int i = 0; i < c.num_components; ++i) {
        maxH = std::max<uint64_t>(maxH, c.comp_info[i].h_samp_factor);
        maxV = std::max<uint64_t>(maxV, c.comp_info[i].v_samp_factor);
    }
    uint64_t mcuCols = ceilDiv(c.image_width, 8 * maxH), mcuRows = ceilDiv(c.image_height, 8 * maxV);
    bool wholePicture = c.progressive_mode || c.comps_in_scan < c.num_components;
    uint64_t need = (uint64_t(1) << 20) + uint64_t(c.image_width) * c.num_components * 2;
    for (int i = 0; i < c.num_components; ++i) {
        uint64_t blocksWide = mcuCols * c.comp_info[i].h_samp_factor;
        uint64_t blocksHigh = mcuRows * c.comp_info[i].v_samp_factor;
        need += blocksWide * 8 * c.comp_info[i].v_samp_factor * 8 * 3;
        if (wholePicture) need += blocksWide * blocksHigh * sizeof(JBLOCK);
    }
    return need;
}

Verdict checkJPEG(std::string_view data, uint64_t maxPixels, Admission& admission) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegExit;
    err.mgr.emit_message = jpegMessage;
    err.corrupt = false;
    volatile Verdict verdict = Verdict::Invalid;
    if (setjmp(err.jump) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        jpeg_read_header(&cinfo, TRUE);
        uint64_t need = jpegNeed(cinfo);
        if (tooMany(cinfo.image_width, cinfo.image_height, maxPixels)) {
            verdict = Verdict::TooManyPixels;
        } else if (auto refused = admission.Take(need)) {
            verdict = *refused;
        } else {
            // libjpeg itself then fails rather than allocate past the share.
            cinfo.mem->max_memory_to_use = static_cast<long>(need);
            jpeg_start_decompress(&cinfo);
            JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                        cinfo.output_width * cinfo.output_components, 1);
            while (cinfo.output_scanline < cinfo.output_height && !err.corrupt) jpeg_read_scanlines(&cinfo, row, 1);
            if (!err.corrupt) jpeg_finish_decompress(&cinfo);
            if (!err.corrupt) verdict = Verdict::Valid;
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return verdict;
}

// ---- GIF: the frames are counted first, their data skipped, then decoded line by line.

struct GifReader {
    std::string_view data;
    size_t pos = 0;
};

int gifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(n), r->data.size() - r->pos);
    std::memcpy(out, r->data.data() + r->pos, k);
    r->pos += k;
    return static_cast<int>(k);
}

struct GifFrames {
    uint64_t count = 0, pixels = 0;
    int widest = 0;
};

// Every record to the end; each frame's data is decoded, or only stepped over. False
// when the file does not hold together.
bool gifRecords(GifFileType* gif, bool decode, GifFrames& frames) {
    std::vector<GifPixelType> line;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == TERMINATE_RECORD_TYPE) return frames.count > 0;
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
            while (ext)
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) return false;
        // giflib keeps a record of every frame read, which a check needs none of.
        GifFreeSavedImages(gif);
        gif->ImageCount = 0;
        int width = gif->Image.Width, height = gif->Image.Height;
        if (width <= 0 || height <= 0) return false;
        ++frames.count;
        frames.pixels += static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        frames.widest = std::max(frames.widest, width);
        if (decode) {
            line.resize(static_cast<size_t>(width));
            for (int y = 0; y < height; ++y)
                if (DGifGetLine(gif, line.data(), width) == GIF_ERROR) return false;
        } else {
            int codeSize;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
            while (block)
                if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
        }
    }
}

// A GIF opened for one pass over its records.
class GifFile {
public:
    explicit GifFile(std::string_view data) : reader_{data} {
        int error = 0;
        gif_ = DGifOpen(&reader_, gifRead, &error);
    }
    ~GifFile() {
        int error = 0;
        if (gif_) DGifCloseFile(gif_, &error);
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;
    GifFileType* get() const { return gif_; }

private:
    GifReader reader_;
    GifFileType* gif_ = nullptr;
};

// giflib's state and its tables, and one line of the widest frame.
uint64_t gifNeed(const GifFrames& frames) { return (uint64_t(64) << 10) + static_cast<uint64_t>(frames.widest); }

Verdict checkGIF(std::string_view data, uint64_t maxPixels, Admission& admission) {
    GifFrames counted;
    {
        GifFile file(data);
        if (!file.get()) return Verdict::Invalid;
        if (tooMany(file.get()->SWidth, file.get()->SHeight, maxPixels)) return Verdict::TooManyPixels;
        if (!gifRecords(file.get(), false, counted)) return Verdict::Invalid;
    }
    if (counted.pixels > maxPixels) return Verdict::TooManyPixels;
    if (auto refused = admission.Take(gifNeed(counted))) return *refused;
    GifFile file(data);
    GifFrames decoded;
    return file.get() && gifRecords(file.get(), true, decoded) ? Verdict::Valid : Verdict::Invalid;
}

// ---- WebP: still images; the decoder writes a small scaled copy instead of a bitmap.

// libwebp's rows and its scaler; a lossless picture is decoded whole (4 bytes a pixel,
// with the images of its transforms), as is the alpha plane of a lossy one.
uint64_t webpNeed(const WebPBitstreamFeatures& f) {
    uint64_t width = static_cast<uint64_t>(f.width), pixels = width * static_cast<uint64_t>(f.height);
    bool lossy = f.format == 1;
    uint64_t whole = lossy ? (f.has_alpha ? 5 * pixels : 0) : 6 * pixels;
    return (uint64_t(4) << 20) + 512 * width + whole;
}

Verdict checkWebP(std::string_view data, uint64_t maxPixels, Admission& admission) {
    auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return Verdict::Invalid;
    if (WebPGetFeatures(bytes, data.size(), &config.input) != VP8_STATUS_OK) return Verdict::Invalid;
    if (config.input.has_animation) return Verdict::Invalid;
    int width = config.input.width, height = config.input.height;
    if (tooMany(static_cast<uint64_t>(width), static_cast<uint64_t>(height), maxPixels))
        return Verdict::TooManyPixels;
    if (auto refused = admission.Take(webpNeed(config.input))) return *refused;
    config.options.use_scaling = 1;
    config.options.scaled_width = std::min(width, 16);
    config.options.scaled_height = std::min(height, 16);
    config.output.colorspace = MODE_RGBA;
    bool ok = WebPDecode(bytes, data.size(), &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return ok ? Verdict::Valid : Verdict::Invalid;
}

// ---- BMP: headers, palette and pixel data must all be there and agree.

uint32_t le(std::string_view d, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(d[at + i])) << (8 * i);
    return v;
}

// Walks run-length coded rows (8 or 4 bits a pixel) to the end-of-bitmap mark.
bool rleComplete(std::string_view d, size_t pos, uint64_t width, uint64_t height, bool four) {
    uint64_t x = 0, y = 0;
    while (pos + 2 <= d.size()) {
        unsigned count = static_cast<unsigned char>(d[pos]), value = static_cast<unsigned char>(d[pos + 1]);
        pos += 2;
        if (count > 0) {
            x += count;
            if (x > width || y >= height) return false;
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (pos + 2 > d.size()) return false;
            x += static_cast<unsigned char>(d[pos]);
            y += static_cast<unsigned char>(d[pos + 1]);
            pos += 2;
            if (x > width || y > height) return false;
        } else {
            size_t bytes = four ? (value + 1) / 2 : value;
            pos += bytes + (bytes & 1);
            x += value;
            if (pos > d.size() || x > width || y >= height) return false;
        }
    }
    return false;
}

Verdict checkBMP(std::string_view d, uint64_t maxPixels) {
    constexpr size_t kFileHeader = 14;
    if (d.size() < kFileHeader + 4) return Verdict::Invalid;
    uint32_t offBits = le(d, 10, 4), dib = le(d, 14, 4);
    bool core = dib == 12;
    if (!core && dib != 40 && dib != 52 && dib != 56 && dib != 108 && dib != 124) return Verdict::Invalid;
    if (d.size() < kFileHeader + dib) return Verdict::Invalid;
    int64_t width, height;
    uint32_t planes, bpp, compression = 0, colorsUsed = 0;
    if (core) {
        width = le(d, 18, 2);
        height = le(d, 20, 2);
        planes = le(d, 22, 2);
        bpp = le(d, 24, 2);
    } else {
        width = static_cast<int32_t>(le(d, 18, 4));
        height = static_cast<int32_t>(le(d, 22, 4));
        planes = le(d, 26, 2);
        bpp = le(d, 28, 2);
        compression = le(d, 30, 4);
        colorsUsed = le(d, 46, 4);
    }
    bool topDown = height < 0;
    uint64_t rows = static_cast<uint64_t>(topDown ? -height : height);
    if (width <= 0 || rows == 0 || planes != 1) return Verdict::Invalid;
    if (tooMany(static_cast<uint64_t>(width), rows, maxPixels)) return Verdict::TooManyPixels;

    bool bppOK = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || (!core && (bpp == 16 || bpp == 32));
    bool compressionOK = compression == 0 || (compression == 1 && bpp == 8 && !topDown) ||
                         (compression == 2 && bpp == 4 && !topDown) ||
                         (compression == 3 && (bpp == 16 || bpp == 32));
    if (!bppOK || !compressionOK) return Verdict::Invalid;
    // Masks of bit fields follow the short info header; longer headers hold them.
    uint64_t paletteAt = kFileHeader + dib + (compression == 3 && dib == 40 ? 12 : 0);
    uint64_t colors = 0;
    if (bpp <= 8) {
        colors = colorsUsed ? colorsUsed : 1u << bpp;
        if (colors > (1u << bpp)) return Verdict::Invalid;
    }
    uint64_t paletteEnd = paletteAt + colors * (core ? 3 : 4);
    if (paletteEnd > d.size() || offBits < kFileHeader + dib || offBits >= d.size()) return Verdict::Invalid;
    if (compression == 1 || compression == 2)
        return rleComplete(d, offBits, static_cast<uint64_t>(width), rows, compression == 2) ? Verdict::Valid
                                                                                             : Verdict::Invalid;
    uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
    return offBits + stride * rows <= d.size() ? Verdict::Valid : Verdict::Invalid;
}

}  // namespace

budget::Pool& SharedBudget() {
    static budget::Pool pool(kMemoryBudget);
    return pool;
}

std::chrono::milliseconds MemoryWait() { return std::chrono::milliseconds(gMemoryWaitMs.load()); }

void SetMemoryWait(std::chrono::milliseconds wait) { gMemoryWaitMs.store(wait.count()); }

Verdict Check(std::string_view data, const Limits& limits) {
    using namespace std::string_view_literals;
    Admission admission(limits);
    uint64_t maxPixels = limits.maxPixels;
    if (data.starts_with("\x89PNG\r\n\x1a\n"sv)) return checkPNG(data, maxPixels, admission);
    if (data.starts_with("\xFF\xD8\xFF"sv)) return checkJPEG(data, maxPixels, admission);
    if (data.starts_with("GIF87a"sv) || data.starts_with("GIF89a"sv)) return checkGIF(data, maxPixels, admission);
    // The BMP check reads the file in place and allocates nothing.
    if (data.starts_with("BM"sv)) return checkBMP(data, maxPixels);
    if (data.size() >= 12 && data.starts_with("RIFF"sv) && data.substr(8, 4) == "WEBP")
        return checkWebP(data, maxPixels, admission);
    return Verdict::Invalid;
}

}  // namespace images
