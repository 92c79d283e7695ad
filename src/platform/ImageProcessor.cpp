#include "platform/ImageProcessor.h"

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <malloc.h>
#include <jerror.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/Allocator.h"
#include "platform/Drawing.h"
#include "platform/Log.h"
#include "platform/LoopThreadMark.h"
#include "platform/WorkStop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <iterator>
#include "platform/Locks.h"

namespace {

// Encoded files larger than this are not read.
constexpr size_t kMaxFileBytes = 64u * 1024u * 1024u;

platform::Mutex g_decodeHookMutex;
CSkiaImageProcessor::DecodeHook g_decodeHook;
std::atomic<int> g_codecAllocationsFailing{0};

// The header passed the bound: the pixels are about to be decoded.
void decoding(uint32_t width, uint32_t height) {
    CSkiaImageProcessor::DecodeHook hook;
    {
        platform::LockGuard lock(g_decodeHookMutex);
        hook = g_decodeHook;
    }
    if (hook) hook(width, height);
}

uint32_t premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const auto mul = [a](uint8_t c) { return static_cast<uint32_t>((c * a + 127) / 255); };
    return mul(r) | mul(g) << 8 | mul(b) << 16 | static_cast<uint32_t>(a) << 24;
}

struct SDecoded {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t declaredWidth = 0;
    uint32_t declaredHeight = 0;
    bool opaque = true;
    EPictureLoad failure = EPictureLoad::Unreadable;
    platform::MappedVector<uint32_t> pixels;
};

// A side of 0 is a broken picture; anything else refused is too large.
EPictureLoad declaredSizeFailure(uint32_t width, uint32_t height) {
    return width == 0 || height == 0 ? EPictureLoad::Unreadable : EPictureLoad::TooLarge;
}

// ---- PNG ----

constexpr size_t kPngSignatureBytes = 8;
// Deflate writes at least 2 bits for 258 bytes: no stream inflates further.
constexpr uint64_t kDeflateMaxRatio = 1032;

uint32_t pngBig32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr uint32_t pngChunkType(const char (&name)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 | static_cast<uint8_t>(name[3]);
}

// The ancillary chunks the decoder uses (transparency, colour space); every
// other one (text, profiles, anything unknown) is dropped unread.
constexpr uint32_t kPngKeptAncillary[] = {pngChunkType("tRNS"), pngChunkType("gAMA"), pngChunkType("cHRM"),
                                          pngChunkType("sRGB")};

struct SPngHeader {
    bool present = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
};

// Rewrites the file in place to what the decoder needs: every critical chunk
// as it is (a damaged one still fails the decode) and the first of each kept
// ancillary chunk before the image data, up to IEND; a damaged tail is kept
// as it is for the decoder to refuse. Returns the image data's byte count.
uint64_t keepDecodedPngChunks(platform::MappedVector<uint8_t>& file, SPngHeader& header) {
    uint64_t imageBytes = 0;
    bool seenImageData = false;
    uint32_t keptAncillary = 0;  // bit i: kPngKeptAncillary[i] kept
    size_t in = kPngSignatureBytes;
    size_t out = kPngSignatureBytes;
    bool ended = false;
    while (!ended && file.size() - in >= 12) {
        const uint32_t length = pngBig32(&file[in]);
        if (length > 0x7FFFFFFFu || length > file.size() - in - 12) break;
        const uint32_t type = pngBig32(&file[in + 4]);
        const size_t total = 12 + static_cast<size_t>(length);
        const bool critical = (file[in + 4] & 0x20) == 0;
        bool keep = critical;
        if (type == pngChunkType("IHDR") && in == kPngSignatureBytes && length == 13) {
            header = {true, pngBig32(&file[in + 8]), pngBig32(&file[in + 12]), file[in + 16], file[in + 17]};
        } else if (type == pngChunkType("IDAT")) {
            seenImageData = true;
            imageBytes += length;
        } else if (type == pngChunkType("IEND")) {
            ended = true;
        } else if (!critical && !seenImageData) {
            for (size_t i = 0; i < std::size(kPngKeptAncillary); ++i) {
                if (type != kPngKeptAncillary[i] || (keptAncillary & (1u << i)) != 0) continue;
                keptAncillary |= 1u << i;
                keep = true;
            }
        }
        if (keep) {
            std::memmove(&file[out], &file[in], total);
            out += total;
        }
        in += total;
    }
    if (!ended) {
        std::memmove(&file[out], &file[in], file.size() - in);
        out += file.size() - in;
    }
    file.resize(out);
    return imageBytes;
}

// Whether imageBytes of deflate can hold the pixels the header declares.
bool pngDataCanHoldPixels(const SPngHeader& header, uint64_t imageBytes) {
    uint64_t channels = 0;
    switch (header.colourType) {
        case 0: channels = 1; break;
        case 2: channels = 3; break;
        case 3: channels = 1; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return true;  // the decoder refuses it
    }
    const uint64_t pixelBytes = static_cast<uint64_t>(header.width) * header.height * channels * header.bitDepth / 8;
    return imageBytes * kDeflateMaxRatio + 4096 >= pixelBytes;
}

struct SPngStream {
    const platform::MappedVector<uint8_t>* file = nullptr;
    size_t at = 0;
};

// The decoder reads the file through this, unbuffered: a stop makes its next
// read fail, which ends the decode within the rows that read's data holds
// (libpng reads the image data 8 KB at a time).
ssize_t readPngStream(void* cookie, char* to, size_t size) {
    if (platform::workStopRequested()) return -1;
    auto* stream = static_cast<SPngStream*>(cookie);
    const size_t n = std::min(size, stream->file->size() - stream->at);
    std::memcpy(to, stream->file->data() + stream->at, n);
    stream->at += n;
    return static_cast<ssize_t>(n);
}

// libpng's texts for an allocation of its own (or of zlib's) that failed:
// memory ran short, the picture is not damaged.
bool pngOutOfMemory(const png_image& image) {
    return std::strstr(image.message, "out of memory") != nullptr ||
           std::strstr(image.message, "Out of memory") != nullptr ||
           std::strstr(image.message, "insufficient memory") != nullptr;
}

bool decodePngStream(FILE* file, SDecoded& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_stdio(&image, file) == 0) {
        if (pngOutOfMemory(image)) out.failure = EPictureLoad::TooLarge;
        return false;
    }
    // Freed on every way out: the pixels' memory may run short (a throw).
    struct SImageFree {
        png_image* image;
        ~SImageFree() { png_image_free(image); }
    } freeImage{&image};
    decoding(image.width, image.height);
    out.opaque = (image.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    image.format = PNG_FORMAT_RGBA;
    // Straight into the pixel words (4 bytes each, red first), premultiplied
    // in place: no second copy of the picture.
    out.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        if (pngOutOfMemory(image)) out.failure = EPictureLoad::TooLarge;
        out.pixels.clear();
        return false;
    }
    out.width = image.width;
    out.height = image.height;
    for (uint32_t& word : out.pixels) {
        const auto* rgba = reinterpret_cast<const uint8_t*>(&word);
        word = premultiplied(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    return true;
}

bool decodePng(platform::MappedVector<uint8_t>& file, SDecoded& out) {
    SPngHeader header;
    const uint64_t imageBytes = keepDecodedPngChunks(file, header);
    if (!header.present) return false;
    out.declaredWidth = header.width;
    out.declaredHeight = header.height;
    if (!CImageProcessorBase::sizeAllowed(header.width, header.height)) {
        out.failure = declaredSizeFailure(header.width, header.height);
        return false;
    }
    // A few hundred bytes declaring 8K would otherwise take its pixels' memory.
    if (!pngDataCanHoldPixels(header, imageBytes)) return false;
    SPngStream stream{&file, 0};
    const std::unique_ptr<FILE, int (*)(FILE*)> reader(
        fopencookie(&stream, "rb", cookie_io_functions_t{readPngStream, nullptr, nullptr, nullptr}), std::fclose);
    if (reader == nullptr) return false;
    std::setvbuf(reader.get(), nullptr, _IONBF, 0);
    const bool ok = decodePngStream(reader.get(), out);
    if (!ok && platform::workStopRequested()) out.failure = EPictureLoad::Stopped;
    return ok;
}

// ---- JPEG ----

struct SJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // The decoder's own allocator, while tests make it fail.
    void* (*allocSmall)(j_common_ptr, int, size_t) = nullptr;
};

// Tests: the decoder's small allocations fail as they do when the system has
// no memory to give (its memory manager's own report).
void* jpegAllocFailing(j_common_ptr info, int pool, size_t bytes) {
    if (g_codecAllocationsFailing.load() > 0) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    return reinterpret_cast<SJpegError*>(info->err)->allocSmall(info, pool, bytes);
}

[[noreturn]] void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<SJpegError*>(info->err)->jump, 1); }

// Called by the decoder before each piece of input and each output row.
struct SJpegProgress {
    jpeg_progress_mgr manager{};
    EPictureLoad failure = EPictureLoad::Unreadable;
    // The stream ended without its end marker (noted, judged at the end).
    bool endMissing = false;
};

// A warning (a truncated or damaged stream) fails the picture instead of
// filling it with grey. Only a missing end marker is let pass for now: many
// tools leave it out, and the picture is whole when every scanline was read
// from a single scan without any other warning (decodeJpeg checks that).
void jpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    if (info->err->msg_code == JWRN_JPEG_EOF && info->progress != nullptr) {
        reinterpret_cast<SJpegProgress*>(info->progress)->endMissing = true;
        return;
    }
    jpegFail(info);
}

void jpegProgress(j_common_ptr info) {
    auto* progress = reinterpret_cast<SJpegProgress*>(info->progress);
    if (platform::workStopRequested()) {
        progress->failure = EPictureLoad::Stopped;
        jpegFail(info);
    }
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > CImageProcessorBase::kMaxJpegScans) {
        progress->failure = EPictureLoad::TooLarge;
        jpegFail(info);
    }
}

// Four-component pixels to red, green, blue. Adobe's tools (and what follows
// them) store CMYK inverted and say so in their marker; YCCK arrives here
// already turned into that CMYK by the decoder.
void cmykToRgb(const uint8_t* cmyk, bool inverted, uint8_t* rgb) {
    const uint32_t k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int i = 0; i < 3; ++i) {
        const uint32_t c = inverted ? cmyk[i] : 255u - cmyk[i];
        rgb[i] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

// The smallest n of n/8 at which the picture still covers the target (8
// when it does not cover it whole).
unsigned jpegScaleEighths(uint32_t width, uint32_t height, uint32_t targetWidth, uint32_t targetHeight) {
    if (targetWidth == 0 || targetHeight == 0) return 8;
    for (unsigned n = 1; n < 8; ++n) {
        const uint64_t w = (static_cast<uint64_t>(width) * n + 7) / 8;
        const uint64_t h = (static_cast<uint64_t>(height) * n + 7) / 8;
        if (w >= targetWidth && h >= targetHeight) return n;
    }
    return 8;
}

// The decompressor and all that its callbacks and the steps below reach.
// It lives in the frame of whoever runs the steps, never in the frame the
// decoder's failure jumps back to (jpegStep's): what changes there between
// setjmp and the jump is indeterminate after it, what changes here is not.
// Freed however the caller leaves (the pixels' memory may run short: a throw).
struct SJpegReader {
    jpeg_decompress_struct info{};
    SJpegError error{};
    SJpegProgress progress;
    // A step's input and output.
    const uint8_t* data = nullptr;
    size_t size = 0;
    FILE* file = nullptr;
    bool headerRead = false;
    uint8_t* row = nullptr;
    uint32_t* pixels = nullptr;
    bool fourComponents = false;
    bool inverted = false;
    bool multiScan = false;

    SJpegReader() {
        progress.manager.progress_monitor = jpegProgress;
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = jpegFail;
        error.manager.emit_message = jpegMessage;
    }
    // A decompressor never created (its memory manager null) frees nothing.
    ~SJpegReader() { jpeg_destroy_decompress(&info); }
    SJpegReader(const SJpegReader&) = delete;
    SJpegReader& operator=(const SJpegReader&) = delete;

    // Why the decoder failed in a step.
    EPictureLoad failure() const {
        // The buffers a multi-scan picture needs did not fit the bound, or
        // memory ran short inside the decoder: too large either way (failure
        // 12 to a host), never a damaged picture.
        const bool overBudget =
            error.manager.msg_code == JERR_NO_BACKING_STORE || error.manager.msg_code == JERR_OUT_OF_MEMORY;
        return overBudget ? EPictureLoad::TooLarge : progress.failure;
    }
};

// Runs one step on the decoder; false when the decoder failed inside it
// (reader.failure() tells why). The failure jumps back here over the
// library's frames and the step's alone: a step holds nothing to destroy
// and calls no C++ code that could, and this frame reads nothing of its own
// after the jump.
bool jpegStep(SJpegReader& reader, void (*step)(SJpegReader&)) {
    if (setjmp(reader.error.jump) != 0) return false;
    step(reader);
    return true;
}

// Steps. Creates the decompressor and reads the header from reader.data
// (memory) or reader.file.
void jpegReadHeader(SJpegReader& reader) {
    jpeg_decompress_struct& info = reader.info;
    jpeg_create_decompress(&info);
    info.progress = &reader.progress.manager;
    info.mem->max_memory_to_use = static_cast<long>(CImageProcessorBase::kMaxJpegBufferBytes);
    if (g_codecAllocationsFailing.load() > 0) {
        reader.error.allocSmall = info.mem->alloc_small;
        info.mem->alloc_small = jpegAllocFailing;
    }
    if (reader.file != nullptr) {
        jpeg_stdio_src(&info, reader.file);
    } else {
        jpeg_mem_src(&info, reader.data, static_cast<unsigned long>(reader.size));
    }
    reader.headerRead = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
}

void jpegStart(SJpegReader& reader) { jpeg_start_decompress(&reader.info); }

// Every row into reader.pixels (output_width x output_height words), one at
// a time through reader.row; stops early when the stream runs out.
void jpegReadRows(SJpegReader& reader) {
    jpeg_decompress_struct& info = reader.info;
    const size_t channels = reader.fourComponents ? 4 : 3;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {reader.row};
        const JDIMENSION y = info.output_scanline;
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        uint32_t* dst = reader.pixels + static_cast<size_t>(y) * info.output_width;
        for (uint32_t x = 0; x < info.output_width; ++x) {
            uint8_t rgb[3];
            const uint8_t* px = reader.row + channels * x;
            if (reader.fourComponents) cmykToRgb(px, reader.inverted, rgb);
            else std::memcpy(rgb, px, 3);
            dst[x] = premultiplied(rgb[0], rgb[1], rgb[2], 255);
        }
    }
}

void jpegFinish(SJpegReader& reader) {
    reader.multiScan = jpeg_has_multiple_scans(&reader.info) != 0;
    jpeg_finish_decompress(&reader.info);
}

bool decodeJpeg(const platform::MappedVector<uint8_t>& file, uint32_t targetWidth, uint32_t targetHeight, SDecoded& out) {
    SJpegReader reader;
    reader.data = file.data();
    reader.size = file.size();
    const auto refused = [&out] {
        out.pixels.clear();
        return false;
    };
    // The decoder failed inside a step.
    const auto failed = [&out, &reader, &refused] {
        if (out.failure == EPictureLoad::Unreadable) out.failure = reader.failure();
        return refused();
    };
    if (!jpegStep(reader, jpegReadHeader)) return failed();
    if (!reader.headerRead) return false;
    jpeg_decompress_struct& info = reader.info;
    out.declaredWidth = info.image_width;
    out.declaredHeight = info.image_height;
    if (!CImageProcessorBase::sizeAllowed(info.image_width, info.image_height)) {
        out.failure = declaredSizeFailure(info.image_width, info.image_height);
        return false;
    }
    decoding(info.image_width, info.image_height);
    // Print and camera tools write four components (CMYK or YCCK): the
    // decoder hands them out as CMYK, turned into RGB here.
    reader.fourComponents = info.num_components == 4;
    reader.inverted = info.saw_Adobe_marker != 0;
    info.out_color_space = reader.fourComponents ? JCS_CMYK : JCS_RGB;
    info.scale_num = jpegScaleEighths(info.image_width, info.image_height, targetWidth, targetHeight);
    info.scale_denom = 8;
    if (!jpegStep(reader, jpegStart)) return failed();
    out.width = info.output_width;
    out.height = info.output_height;
    out.opaque = true;
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    std::vector<uint8_t> row(static_cast<size_t>(out.width) * (reader.fourComponents ? 4 : 3));
    reader.row = row.data();
    reader.pixels = out.pixels.data();
    if (!jpegStep(reader, jpegReadRows)) return failed();
    // A stream that ran out before its last row fails (its rows would be
    // grey). Without its end marker only a whole single-scan picture passes:
    // a multi-scan one may lack whole scans without any other warning.
    if (info.output_scanline < info.output_height) return refused();
    if (!jpegStep(reader, jpegFinish)) return failed();
    if (reader.multiScan && reader.progress.endMissing) return refused();
    return true;
}

bool isJpegStart(const uint8_t* bytes, size_t length) {
    return length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// IHDR is the first chunk: the size is read from it alone, nothing else of
// the file (its text chunks are never inflated for a size).
bool probePng(FILE* file, uint32_t& width, uint32_t& height) {
    uint8_t head[kPngSignatureBytes + 8 + 13] = {};
    if (std::fread(head, 1, sizeof(head), file) != sizeof(head)) return false;
    if (pngBig32(head + 8) != 13 || pngBig32(head + 12) != pngChunkType("IHDR")) return false;
    width = pngBig32(head + 16);
    height = pngBig32(head + 20);
    return true;
}

// Reads the markers up to the first scan: the frame header gives the size.
bool probeJpeg(FILE* file, uint32_t& width, uint32_t& height) {
    SJpegReader reader;
    reader.file = file;
    if (!jpegStep(reader, jpegReadHeader) || !reader.headerRead) return false;
    width = reader.info.image_width;
    height = reader.info.image_height;
    return true;
}

// One pixel word as the picture frames carry it: blue, green, red; with
// alpha, bit 0 of green tells whether the pixel is visible.
void putFramePixel(uint32_t p, bool withAlpha, uint8_t* out) {
    uint8_t green = static_cast<uint8_t>(p >> 8);
    if (withAlpha) green = static_cast<uint8_t>((green & 0xFE) | ((p >> 24) != 0 ? 1 : 0));
    out[0] = static_cast<uint8_t>(p >> 16);
    out[1] = green;
    out[2] = static_cast<uint8_t>(p);
}

// Reads the whole file from the descriptor of openPictureFile.
bool readFile(const std::string& path, platform::MappedVector<uint8_t>& out) {
    const int fd = CImageProcessorBase::openPictureFile(path);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kMaxFileBytes;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A file that shrank meanwhile is broken; one that grew is read as it was.
        ok = got == out.size();
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool CImageProcessorBase::sizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

void CImageProcessorBase::returnFreedMemory() { platform::returnFreedPictureMemory(); }

int CImageProcessorBase::openPictureFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    if (fd >= 0) {
        logging::error("{}: {} is not a regular file", "openPictureFile", path);
        ::close(fd);
    }
    return -1;
}

bool CImageProcessorBase::probeImageSize(const std::string& path, uint32_t& width, uint32_t& height) {
    const int fd = openPictureFile(path);
    if (fd < 0) return false;
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return false;
    }
    uint8_t head[8] = {};
    const size_t got = std::fread(head, 1, sizeof(head), file);
    bool ok = false;
    if (got == sizeof(head) && png_sig_cmp(head, 0, sizeof(head)) == 0) {
        std::rewind(file);
        ok = probePng(file, width, height);
    } else if (isJpegStart(head, got)) {
        std::rewind(file);
        ok = probeJpeg(file, width, height);
    }
    std::fclose(file);
    return ok;
}

CSkiaImageProcessor::ScopedDecodeHook::ScopedDecodeHook(DecodeHook hook) {
    platform::LockGuard lock(g_decodeHookMutex);
    m_previous = std::move(g_decodeHook);
    g_decodeHook = std::move(hook);
}

CSkiaImageProcessor::ScopedDecodeHook::~ScopedDecodeHook() {
    platform::LockGuard lock(g_decodeHookMutex);
    g_decodeHook = std::move(m_previous);
}

CSkiaImageProcessor::ScopedCodecAllocationFailure::ScopedCodecAllocationFailure() { ++g_codecAllocationsFailing; }

CSkiaImageProcessor::ScopedCodecAllocationFailure::~ScopedCodecAllocationFailure() { --g_codecAllocationsFailing; }

std::shared_ptr<CSkiaImageProcessor> CSkiaImageProcessor::create() { return std::make_shared<CSkiaImageProcessor>(); }

bool CSkiaImageProcessor::loadImage(const std::string& path) { return loadPicture(path) == EPictureLoad::Loaded; }

EPictureLoad CSkiaImageProcessor::loadPicture(const std::string& path, uint32_t targetWidth, uint32_t targetHeight) {
    // A decode holds its thread for up to seconds: never the main loop's.
    TAMRIK_ASSERT_OFF_LOOP_THREAD("loadPicture");
    platform::MappedVector<uint8_t> file;  // mapped: freed, it goes back to the system
    SDecoded decoded;
    bool ok = readFile(path, file);
    if (ok && file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0) ok = decodePng(file, decoded);
    else if (ok && isJpegStart(file.data(), file.size())) ok = decodeJpeg(file, targetWidth, targetHeight, decoded);
    else ok = false;
    m_declaredWidth = decoded.declaredWidth;
    m_declaredHeight = decoded.declaredHeight;
    if (!ok) {
        logging::error("Failed to decode image {}:{}", "loadImage", 24);
        return decoded.failure;
    }
    m_width = decoded.width;
    m_height = decoded.height;
    m_opaque = decoded.opaque;
    m_pixels = std::move(decoded.pixels);
    return EPictureLoad::Loaded;
}

bool CSkiaImageProcessor::saveToJpegFile(const std::string& path) const {
    draw::CBitmap bitmap;
    if (m_width == 0 || m_height == 0 ||
        !bitmap.allocPixels(static_cast<int32_t>(m_width), static_cast<int32_t>(m_height))) {
        logging::error("peekPixels failed, {}:{}", "saveToJpegFile", 42);
        return false;
    }
    // The drawing layer keeps blue in the low byte: swap red and blue.
    auto& out = bitmap.pixels();
    for (size_t i = 0; i < m_pixels.size(); ++i) {
        const uint32_t p = m_pixels[i];
        out[i] = (p & 0xFF00FF00u) | (p & 0xFFu) << 16 | ((p >> 16) & 0xFFu);
    }
    if (!draw::encodeJpegFile(bitmap, path, 100)) {
        logging::error("save to file failed, {}:{}", "saveToJpegFile", 50);
        return false;
    }
    return true;
}

void CSkiaImageProcessor::setPixels(uint32_t width, uint32_t height, std::vector<uint32_t> pixels, bool opaque) {
    if (pixels.size() != static_cast<size_t>(width) * height) {
        width = height = 0;
        pixels.clear();
    }
    m_width = width;
    m_height = height;
    m_opaque = opaque;
    m_pixels.assign(pixels.begin(), pixels.end());
}

void CSkiaImageProcessor::adoptPixels(uint32_t width, uint32_t height, platform::MappedVector<uint32_t> pixels,
                                      bool opaque) {
    m_width = width;
    m_height = height;
    m_opaque = opaque;
    m_pixels = std::move(pixels);
}

std::shared_ptr<CImageProcessorBase> CSkiaImageProcessor::scaleImage(const uint32_t& width, const uint32_t& height,
                                                                     uint8_t mode) {
    if (width == m_width && height == m_height) return shared_from_this();
    if (!sizeAllowed(width, height)) {
        logging::error("{}: scaled size {}x{} is empty or too large", "scaleImage", width, height);
        return nullptr;
    }
    platform::MappedVector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);  // transparent black
    const auto sample = [this](uint64_t sx, uint64_t sy) { return m_pixels[sy * m_width + sx]; };
    if (m_width != 0 && m_height != 0) {
        if (mode == 1) {
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = sample(x % m_width, y % m_height);
        } else {
            // Stretched over the whole target, or (mode 2) fitted and centred.
            uint64_t x0 = 0, y0 = 0, dw = width, dh = height;
            if (mode == 2) {
                const double s = std::min(static_cast<double>(width) / m_width, static_cast<double>(height) / m_height);
                dw = static_cast<uint64_t>(m_width * s);
                dh = static_cast<uint64_t>(m_height * s);
                x0 = static_cast<uint64_t>((width - dw) * 0.5);
                y0 = static_cast<uint64_t>((height - dh) * 0.5);
            }
            for (uint64_t y = 0; y < dh; ++y)
                for (uint64_t x = 0; x < dw; ++x)
                    pixels[(y0 + y) * width + x0 + x] = sample(x * m_width / dw, y * m_height / dh);
        }
    }
    auto scaled = create();
    scaled->adoptPixels(width, height, std::move(pixels), false);
    return scaled;
}

bool CSkiaImageProcessor::getImageSize(uint32_t& width, uint32_t& height) const {
    if (m_width == 0 || m_height == 0) return false;
    width = m_width;
    height = m_height;
    return true;
}

uint32_t CSkiaImageProcessor::getPicPixel(const uint32_t& x, const uint32_t& y) const {
    if (x >= m_width || y >= m_height) {
        logging::error("{}:{} Pixel coordinates are out of bounds.", "getPicPixel", 117);
        return 0;
    }
    const uint32_t p = m_pixels[static_cast<size_t>(y) * m_width + x];
    const uint32_t a = p >> 24;
    if (a == 0) return 0;
    const auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return un(p & 0xFF) | un((p >> 8) & 0xFF) << 8 | un((p >> 16) & 0xFF) << 16;
}

bool CSkiaImageProcessor::readPixels(const char* name, const uint32_t& x, const uint32_t& y, const uint32_t& count,
                                     uint8_t* out, bool withAlpha) const {
    if (out == nullptr || static_cast<uint64_t>(x) + count > m_width || y >= m_height) {
        logging::error("{}: Pixel coordinates are out of bounds. x{} y{} w{} h{}", name, x, y, m_width, m_height);
        return false;
    }
    const uint32_t* row = m_pixels.data() + static_cast<size_t>(y) * m_width + x;
    for (uint32_t i = 0; i < count; ++i) {
        putFramePixel(row[i], withAlpha, out + 3 * i);
    }
    return true;
}

bool CSkiaImageProcessor::getStretchedPixels(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t count,
                                             uint8_t* out, bool withAlpha) const {
    const char* name = withAlpha ? "getPicPixelsWithAlpha" : "getPicPixels";
    if (width == m_width && height == m_height) return readPixels(name, x, y, count, out, withAlpha);
    if (out == nullptr || m_width == 0 || m_height == 0 || static_cast<uint64_t>(x) + count > width || y >= height) {
        logging::error("{}: Pixel coordinates are out of bounds. x{} y{} w{} h{}", name, x, y, width, height);
        return false;
    }
    // The same source pixel scaleImage's stretch takes for (x, y).
    const uint64_t sy = static_cast<uint64_t>(y) * m_height / height;
    const uint32_t* row = m_pixels.data() + sy * m_width;
    for (uint32_t i = 0; i < count; ++i) {
        putFramePixel(row[static_cast<uint64_t>(x + i) * m_width / width], withAlpha, out + 3 * i);
    }
    return true;
}

bool CSkiaImageProcessor::getPicPixels(const uint32_t& x, const uint32_t& y, const uint32_t& count,
                                       uint8_t* out) const {
    return readPixels("getPicPixels", x, y, count, out, false);
}

bool CSkiaImageProcessor::getPicPixelsWithAlpha(const uint32_t& x, const uint32_t& y, const uint32_t& count,
                                                uint8_t* out) const {
    return readPixels("getPicPixelsWithAlpha", x, y, count, out, true);
}
