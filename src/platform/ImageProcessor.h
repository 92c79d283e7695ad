#pragma once
// The picture side of the drawing layer: decodes a PNG or JPEG file into a
// 32-bit bitmap (premultiplied; red in bits 0-7, green 8-15, blue 16-23,
// alpha 24-31), resizes it, and hands out rows in the byte order of the FPGA
// picture frames (blue, green, red). Decoded sizes are bounded by the file's
// header before any pixel memory is taken, and what a decode may cost beyond
// the pixels is bounded too: a PNG's ancillary chunks other than its colour
// and transparency ones are dropped unread (text and profiles are never
// inflated), its image data must be able to hold the pixels it declares, and
// a JPEG may take at most kMaxJpegScans scans and kMaxJpegBufferBytes of
// decoder buffers. A decode gives up between rows once the service stops
// (platform/WorkStop.h), and never runs on the main loop's thread (asserted
// in debug builds, platform/LoopThreadMark.h). Files are opened without
// waiting, as regular files only. A processor is used by one thread at a
// time; the size probe is thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MappedBuffer.h"

class CImageProcessorBase : public std::enable_shared_from_this<CImageProcessorBase> {
public:
    // The largest canvas the device drives: 8K (7680 x 4320) of pixels, a
    // side up to 16384 for a wide wall. Every picture is shown on a canvas or
    // on an item inside one, so a larger one (decoded or scaled) is refused.
    static constexpr uint32_t kMaxSide = 16384;
    static constexpr uint64_t kMaxPixels = 7680ull * 4320ull;
    // Far above what encoders write (a progressive JPEG has about 10 scans).
    static constexpr int kMaxJpegScans = 100;
    // A progressive or multi-scan JPEG keeps every coefficient of the picture
    // (2 bytes for each pixel of each component plane) beside its pixels:
    // room for one of the largest canvas in 4:2:0, as cameras and most
    // encoders write it (about 100 MB); 8K in 4:4:4 (199 MB) is refused.
    static constexpr uint64_t kMaxJpegBufferBytes = 128ull << 20;
    static bool sizeAllowed(uint64_t width, uint64_t height);
    // The size a PNG or JPEG file declares, read from its header alone (no
    // pixel is decoded); false for a file that is missing, unreadable or
    // neither.
    static bool probeImageSize(const std::string& path, uint32_t& width, uint32_t& height);
    // A picture file opened for reading without waiting and without following
    // a link at its name, taken only when it is a regular file (a FIFO or a
    // device would hold the job and the stop for ever): the descriptor, or -1
    // (logged when something else stands there).
    static int openPictureFile(const std::string& path);
    // Gives the memory that picture work freed back to the system: the
    // allocator keeps freed buffers of tens of MB otherwise. Called when a
    // picture job ends.
    static void returnFreedMemory();

    virtual ~CImageProcessorBase() = default;
    virtual bool loadImage(const std::string& path) = 0;
    // JPEG of quality 100, 4:2:0, alpha ignored; false (logged) for an
    // empty picture or a file that cannot be written.
    virtual bool saveToJpegFile(const std::string& path) const = 0;
    // Mode 0 stretches to width x height, 1 tiles at the picture's own size,
    // 2 fits keeping the aspect ratio; the same processor when the size
    // already matches; null (logged, nothing allocated) for a target size of
    // 0 or past kMaxSide / kMaxPixels.
    virtual std::shared_ptr<CImageProcessorBase> scaleImage(const uint32_t& width, const uint32_t& height,
                                                            uint8_t mode) = 0;
    virtual bool getImageSize(uint32_t& width, uint32_t& height) const = 0;
    // red | green << 8 | blue << 16 (un-premultiplied); 0 outside (logged).
    virtual uint32_t getPicPixel(const uint32_t& x, const uint32_t& y) const = 0;
    // count pixels of row y from column x, 3 bytes each: blue, green, red of
    // the stored pixel. False (logged, nothing written) past the picture.
    virtual bool getPicPixels(const uint32_t& x, const uint32_t& y, const uint32_t& count, uint8_t* out) const = 0;
    // As getPicPixels, with bit 0 of the middle byte = the pixel is visible.
    virtual bool getPicPixelsWithAlpha(const uint32_t& x, const uint32_t& y, const uint32_t& count,
                                       uint8_t* out) const = 0;
    virtual bool isOpaque() const = 0;
};

// How a load ended.
enum class EPictureLoad : uint8_t {
    Loaded,
    Unreadable,  // missing, not a PNG or JPEG, damaged or truncated
    TooLarge,    // past the size bound, past what its decode may cost, or memory ran short in the codec
    Stopped,     // the service is stopping
};

class CSkiaImageProcessor : public CImageProcessorBase {
public:
    static std::shared_ptr<CSkiaImageProcessor> create();
    // The pixels are freed with the processor; the codecs keep no caches
    // between pictures, so there is nothing else to purge.
    ~CSkiaImageProcessor() override = default;

    bool loadImage(const std::string& path) override;
    // loadImage telling why it failed. With a target size (both sides not 0)
    // a JPEG larger than it is decoded at the smallest scale of n/8 that
    // still covers it (the picture is scaled to the target next).
    EPictureLoad loadPicture(const std::string& path, uint32_t targetWidth = 0, uint32_t targetHeight = 0);
    // The size the last loaded file's header declared (0 x 0 when none was
    // read), also when the load failed.
    void declaredSize(uint32_t& width, uint32_t& height) const {
        width = m_declaredWidth;
        height = m_declaredHeight;
    }
    bool saveToJpegFile(const std::string& path) const override;
    std::shared_ptr<CImageProcessorBase> scaleImage(const uint32_t& width, const uint32_t& height,
                                                    uint8_t mode) override;
    bool getImageSize(uint32_t& width, uint32_t& height) const override;
    uint32_t getPicPixel(const uint32_t& x, const uint32_t& y) const override;
    bool getPicPixels(const uint32_t& x, const uint32_t& y, const uint32_t& count, uint8_t* out) const override;
    bool getPicPixelsWithAlpha(const uint32_t& x, const uint32_t& y, const uint32_t& count,
                               uint8_t* out) const override;
    bool isOpaque() const override { return m_opaque; }
    // The pixels getPicPixels (or getPicPixelsWithAlpha) would give of the
    // picture stretched to width x height (scaleImage mode 0), read without
    // making the stretched picture. False (logged) past that size.
    bool getStretchedPixels(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t count, uint8_t* out,
                            bool withAlpha) const;

    // Tests: called on the decoding thread with a picture's size once its
    // header has passed the bound, before its pixels are decoded.
    using DecodeHook = std::function<void(uint32_t width, uint32_t height)>;
    class ScopedDecodeHook {
    public:
        explicit ScopedDecodeHook(DecodeHook hook);
        ~ScopedDecodeHook();
        ScopedDecodeHook(const ScopedDecodeHook&) = delete;
        ScopedDecodeHook& operator=(const ScopedDecodeHook&) = delete;

    private:
        DecodeHook m_previous;
    };

    // Tests: while one lives, the JPEG decoder's own allocations fail as
    // they do when the system has no memory left (the decoder reports it).
    class ScopedCodecAllocationFailure {
    public:
        ScopedCodecAllocationFailure();
        ~ScopedCodecAllocationFailure();
        ScopedCodecAllocationFailure(const ScopedCodecAllocationFailure&) = delete;
        ScopedCodecAllocationFailure& operator=(const ScopedCodecAllocationFailure&) = delete;
    };

    // A bitmap given directly (tests, drawn pictures); premultiplied pixels.
    void setPixels(uint32_t width, uint32_t height, std::vector<uint32_t> pixels, bool opaque);
    // The pixel words as loaded (red in bits 0-7), rows without gaps.
    const platform::MappedVector<uint32_t>& pixelWords() const { return m_pixels; }

private:
    // Takes pixels made here (a scaled picture); sizes already checked.
    void adoptPixels(uint32_t width, uint32_t height, platform::MappedVector<uint32_t> pixels, bool opaque);
    bool readPixels(const char* name, const uint32_t& x, const uint32_t& y, const uint32_t& count, uint8_t* out,
                    bool withAlpha) const;

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_declaredWidth = 0;
    uint32_t m_declaredHeight = 0;
    bool m_opaque = false;
    // Mapped on its own: freed, it goes back to the system (MappedBuffer.h).
    platform::MappedVector<uint32_t> m_pixels;
};
