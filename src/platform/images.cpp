#include "platform/images.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

namespace images {

namespace {

bool tooMany(uint64_t width, uint64_t height, uint64_t maxPixels) { return width * height > maxPixels; }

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

Verdict checkPNG(std::string_view data, uint64_t maxPixels) {
    PngReader reader{reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0, nullptr};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) return Verdict::Invalid;
    png_infop info = png_create_info_struct(png);
    volatile Verdict verdict = Verdict::Invalid;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, pngRead);
        png_read_info(png, info);
        png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
        if (tooMany(width, height, maxPixels)) {
            verdict = Verdict::TooManyPixels;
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

Verdict checkJPEG(std::string_view data, uint64_t maxPixels) {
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
        if (tooMany(cinfo.image_width, cinfo.image_height, maxPixels)) {
            verdict = Verdict::TooManyPixels;
        } else {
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

// ---- GIF: every frame is decoded line by line.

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

Verdict gifFrames(GifFileType* gif, uint64_t maxPixels) {
    if (tooMany(gif->SWidth, gif->SHeight, maxPixels)) return Verdict::TooManyPixels;
    int frames = 0;
    std::vector<GifPixelType> line;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Verdict::Invalid;
        if (type == TERMINATE_RECORD_TYPE) return frames > 0 ? Verdict::Valid : Verdict::Invalid;
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return Verdict::Invalid;
            while (ext)
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Verdict::Invalid;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) == GIF_ERROR) return Verdict::Invalid;
        int width = gif->Image.Width, height = gif->Image.Height;
        if (width <= 0 || height <= 0) return Verdict::Invalid;
        if (tooMany(static_cast<uint64_t>(width), static_cast<uint64_t>(height), maxPixels))
            return Verdict::TooManyPixels;
        line.resize(static_cast<size_t>(width));
        for (int y = 0; y < height; ++y)
            if (DGifGetLine(gif, line.data(), width) == GIF_ERROR) return Verdict::Invalid;
        ++frames;
    }
}

Verdict checkGIF(std::string_view data, uint64_t maxPixels) {
    GifReader reader{data};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gifRead, &error);
    if (!gif) return Verdict::Invalid;
    Verdict v = gifFrames(gif, maxPixels);
    DGifCloseFile(gif, &error);
    return v;
}

// ---- WebP: still images; the decoder writes a small scaled copy instead of a bitmap.

Verdict checkWebP(std::string_view data, uint64_t maxPixels) {
    auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return Verdict::Invalid;
    if (WebPGetFeatures(bytes, data.size(), &config.input) != VP8_STATUS_OK) return Verdict::Invalid;
    if (config.input.has_animation) return Verdict::Invalid;
    int width = config.input.width, height = config.input.height;
    if (tooMany(static_cast<uint64_t>(width), static_cast<uint64_t>(height), maxPixels))
        return Verdict::TooManyPixels;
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

Verdict Check(std::string_view data, uint64_t maxPixels) {
    using namespace std::string_view_literals;
    if (data.starts_with("\x89PNG\r\n\x1a\n"sv)) return checkPNG(data, maxPixels);
    if (data.starts_with("\xFF\xD8\xFF"sv)) return checkJPEG(data, maxPixels);
    if (data.starts_with("GIF87a"sv) || data.starts_with("GIF89a"sv)) return checkGIF(data, maxPixels);
    if (data.starts_with("BM"sv)) return checkBMP(data, maxPixels);
    if (data.size() >= 12 && data.starts_with("RIFF"sv) && data.substr(8, 4) == "WEBP")
        return checkWebP(data, maxPixels);
    return Verdict::Invalid;
}

}  // namespace images
