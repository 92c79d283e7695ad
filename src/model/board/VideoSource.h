/*
 * Holds the record of one input video: packed structs fix the byte layout of data exchanged with
 * the host and the board, and the class keeps them beside ordinary members. A compare-and-set
 * setter writes only when the value differs and returns 1 or 0, so its caller can tell a real
 * change from a repeat. Clips are the exception to the packed storage: they live in an unpacked
 * form and are turned into the 58-byte block on reading. Two separate clip marks stay raised until
 * their own clear method is called, so a reader tests a mark first and clears it afterwards.
 */
#pragma once
// Everything kept about one input video: name, EDID, reported signal, clips,
// picture settings, HDR/HDCP state, network settings and the mosaic. Owned
// by its CInputPortSimulator. No lock: changed and read on the command and
// FPGA-report threads, as the rest of the board tree.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/board/EdidInfo.h"
#include "core/loop/LoopAssert.h"

#pragma pack(push, 1)
// The number in a reserved field's name is its byte offset: 1 + 1 + 5 + 2 + 2 gives 11 for
// reserved11. Fields must keep their order and size, or the later ones move.
struct SVideoSignalInfo {
    uint8_t flags = 0;  // bit 0 connected, bit 4 big picture
    uint8_t kind = 0;
    uint8_t reserved2[5] = {};
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t reserved11[4] = {};
    // A rate of 60 Hz is held here as 6000.0. The field starts at byte 15, so copy it out rather
    // than taking its address as a float pointer.
    float frameRate = 0.0f;  // hundredths of a hertz
    uint8_t flags2 = 0;
    uint8_t reserved20[4] = {};

    bool connected() const { return (flags & 1) != 0; }
};

// The 58-byte clip block of host commands and data blocks.
struct SVideoClipBlock {
    // These 33 bytes push enable to offset 33, the rectangle to 34 and the fractions to 42, which
    // makes 33 + 1 + 8 + 16 = 58 bytes.
    uint8_t reserved[33] = {};
    uint8_t enable = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    float xFraction = 0.0f;
    float yFraction = 0.0f;
    // A blank block carries zero fractions, while a blank SVideoClip has a width and height
    // fraction of 1. The two defaults are not interchangeable.
    float widthFraction = 0.0f;
    float heightFraction = 0.0f;
};

struct SVideoPictureAdjust {
    int32_t hue = 0;
    uint16_t saturation = 10000;
    int16_t brightCompensation = 0;
    uint16_t contrast = 10000;
    uint16_t fifth = 10000;
};

// The single enable byte comes first, so the four 16-bit values sit at the odd offsets 1, 3, 5 and
// 7. This is why the setters below handle them by value.
struct SVideoColorTemperature {
    uint8_t enable = 0;
    uint16_t temperature = 6500;
    uint16_t red = 10000;
    uint16_t green = 10000;
    uint16_t blue = 10000;
};

// Addresses are byte arrays with the first octet at index 0, so they need no byte swapping.
struct SVideoNetwork {
    uint8_t dhcp = 1;
    uint8_t ip[4] = {192, 168, 1, 10};
    uint8_t mask[4] = {255, 255, 255, 0};
    uint8_t gateway[4] = {192, 168, 1, 1};
    uint8_t workMode = 0;
};

// The two reserved bytes fill the header to 8 bytes, and the four 32-bit values follow at offsets
// 8 to 23. The position is signed, so a cell can start left of or above the origin.
struct SVideoMosaicCell {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t boardIdx = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
    uint8_t reserved[2] = {};
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct SVideoMosaicSize {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t rows = 0;
    uint16_t columns = 0;
};
#pragma pack(pop)
// These checks stop the build when a field or the packing changes a record's size. They do not
// notice two fields of equal size changing places.
static_assert(sizeof(SVideoSignalInfo) == 24, "signal record is 24 bytes");
static_assert(sizeof(SVideoClipBlock) == 58, "clip block is 58 bytes");
static_assert(sizeof(SVideoPictureAdjust) == 12, "picture adjustment is 12 bytes");
static_assert(sizeof(SVideoColorTemperature) == 9, "colour temperature is 9 bytes");
static_assert(sizeof(SVideoNetwork) == 14, "network settings are 14 bytes");
static_assert(sizeof(SVideoMosaicCell) == 24, "mosaic cell is 24 bytes");
static_assert(sizeof(SVideoMosaicSize) == 12, "mosaic size is 12 bytes");

// The working form of a clip, outside the packed region, so its members are naturally aligned. Its
// layout differs from SVideoClipBlock, so the two must be converted field by field and never
// copied as raw bytes.
struct SVideoClip {
    uint8_t enable = 0;
    uint16_t x = 0, y = 0, width = 0, height = 0;
    float xFraction = 0.0f, yFraction = 0.0f, widthFraction = 1.0f, heightFraction = 1.0f;
};

class CVideoSource {
public:
    explicit CVideoSource(uint8_t videoType);
    virtual ~CVideoSource() = default;
    virtual std::string info() const { return "{\"video source\": \"information\"}"; }

    void reset(uint8_t videoType);
    void resetToDefault(uint8_t videoType) { reset(videoType); }

    // Compare-and-set setters: 1 when the stored value changed.
    int setName(std::string_view name);
    int setEdid(const SEdidInfo& edid);
    // m_bright is an ordinary aligned member, so cas may take it by reference, unlike the packed
    // fields below.
    int setBright(uint16_t v) { TAMRIK_ASSERT_LOOP_THREAD(); return cas(m_bright, v); }
    // The picture and colour-temperature records are packed: their fields
    // are compared and set by value, never bound to a reference.
    int setHue(int32_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        if (m_picture.hue == v) return 0;
        m_picture.hue = v;
        return 1;
    }
    int setSaturation(uint16_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        if (m_picture.saturation == v) return 0;
        m_picture.saturation = v;
        return 1;
    }
    int setBrightCompensation(int16_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        if (m_picture.brightCompensation == v) return 0;
        m_picture.brightCompensation = v;
        return 1;
    }
    int setContrast(uint16_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        if (m_picture.contrast == v) return 0;
        m_picture.contrast = v;
        return 1;
    }
    int setColorTemperatureEnable(uint8_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        if (m_colorTemp.enable == v) return 0;
        m_colorTemp.enable = v;
        return 1;
    }
    int setColorTemperature(uint16_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        if (m_colorTemp.temperature == v) return 0;
        m_colorTemp.temperature = v;
        return 1;
    }
    int setRedGain(uint16_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        if (m_colorTemp.red == v) return 0;
        m_colorTemp.red = v;
        return 1;
    }
    int setGreenGain(uint16_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        if (m_colorTemp.green == v) return 0;
        m_colorTemp.green = v;
        return 1;
    }
    int setBlueGain(uint16_t v) {
        TAMRIK_ASSERT_LOOP_THREAD();
        if (m_colorTemp.blue == v) return 0;
        m_colorTemp.blue = v;
        return 1;
    }
    int setLowDelay(uint8_t v) { TAMRIK_ASSERT_LOOP_THREAD(); return cas(m_lowDelay, v); }
    int setGrayExtend(uint8_t v) { TAMRIK_ASSERT_LOOP_THREAD(); return cas(m_grayExtend, v); }
    int setFreeze(uint8_t v) { TAMRIK_ASSERT_LOOP_THREAD(); return cas(m_freeze, v); }
    // Shares m_freeze with setFreeze, so a value set through either name is seen by the other and
    // a repeat returns 0.
    int setFreezeFlag(uint8_t v) { TAMRIK_ASSERT_LOOP_THREAD(); return setFreeze(v); }
    int setHdcpState(uint8_t v) { TAMRIK_ASSERT_LOOP_THREAD(); return cas(m_hdcpState, v); }
    int setBalance(uint8_t bst, uint8_t de, uint8_t cov);
    int setNetwork(const SVideoNetwork& v);
    // The array reference makes the length part of the type: passing an array of another size, or
    // a bare pointer, does not compile.
    int setHdrInfo(const uint8_t (&hdr)[35]);
    int setVideoClipEnable(uint8_t enable);
    int setVideoClip(const SVideoClipBlock& block, bool fractionsGiven);
    int setClipRect(const SVideoClipBlock& block) { return setVideoClip(block, false); }
    int setVibVideoClipAutoInfo(const SVideoClipBlock& block);
    int setMosaic(const SVideoMosaicSize& size, const std::vector<SVideoMosaicCell>& cells);
    int signalInfo(const SVideoSignalInfo& signal);
    void setNetportInfo(const uint8_t (&record)[28]);

    // The five settings of host commands 040701..040705 that keep nothing.
    int setReserved1(uint32_t) { TAMRIK_ASSERT_LOOP_THREAD(); return 0; }
    int setReserved2(uint32_t) { TAMRIK_ASSERT_LOOP_THREAD(); return 0; }
    int setReserved3(uint32_t) { TAMRIK_ASSERT_LOOP_THREAD(); return 0; }
    // Returns 1 on each call although nothing is stored, while its four siblings return 0. A
    // caller cannot take this result as proof of a changed value.
    int setReserved4(uint32_t) { TAMRIK_ASSERT_LOOP_THREAD(); return 1; }
    int setReserved5(uint32_t) { TAMRIK_ASSERT_LOOP_THREAD(); return 0; }

    // Plain setter of parameter loading.
    void restoreColorTemperature(const SVideoColorTemperature& v) { TAMRIK_ASSERT_LOOP_THREAD(); m_colorTemp = v; }

    std::string getName() const;  // up to the first NUL, at most 64 bytes
    // Points at the raw 64-byte field inside this object. A name that fills it has no terminating
    // NUL, so read it with a limit of 64 or use getName.
    const char* getNameField() const { return m_name; }
    SEdidInfo getEdid() const { return m_edid; }
    uint16_t getBright() const { return m_bright; }
    SVideoPictureAdjust getPictureAdjust() const { return m_picture; }
    SVideoColorTemperature getColorTemperature() const { return m_colorTemp; }
    uint8_t getLowDelay() const { return m_lowDelay; }
    // Packs the three bytes with index 0 lowest: the defaults 8, 3, 3 give 8 + 3 * 256 + 3 * 65536
    // = 197384, or 0x030308.
    uint32_t getBalance() const { return m_balance[0] | (m_balance[1] << 8) | (m_balance[2] << 16); }
    uint8_t getGrayExtend() const { return m_grayExtend; }
    uint8_t getFreeze() const { return m_freeze; }
    uint8_t getHdcpState() const { return m_hdcpState; }
    SVideoNetwork getNetwork() const { return m_network; }
    // Points into this object and carries no length: 35 bytes may be read, and only while the
    // object lives.
    const uint8_t* getHdrInfo() const { return m_hdr; }
    SVideoSignalInfo getSignalInfo() const { return m_signal; }
    const uint8_t* getNetportInfo() const { return m_netportRecord; }
    // Builds a new block on each call, so editing the result does not alter the stored clip.
    // Changes have to go through a setter.
    SVideoClipBlock getVideoClip() const { return toBlock(m_clip); }
    SVideoClipBlock getClipInfo() const { return getVideoClip(); }
    uint8_t getMultiClip(std::vector<SVideoClip>* out) const;
    // Replaces the first multi-clip list as stored (the host commands keep
    // none yet; item 0 is the video itself).
    void setMultiClip(uint8_t enable, const std::vector<SVideoClip>& clips);
    SVideoMosaicSize getMosaic(std::vector<SVideoMosaicCell>* cells) const;
    uint32_t getClipChanged() const { return m_clipChanged; }
    bool isClipRescaled() const { return m_clipChanged != 0; }
    // Lowers only this mark. The clip itself and the mark read by isClipFromEdid stay as they are.
    void clearClipRescaled() { TAMRIK_ASSERT_LOOP_THREAD(); m_clipChanged = 0; }
    bool isClipFromEdid() const { return m_autoClipChanged != 0; }
    void clearClipFromEdid() { TAMRIK_ASSERT_LOOP_THREAD(); m_autoClipChanged = 0; }

    // True when showing the video exceeds the input capacity of the layer mode.
    bool isResourceExceeded(uint8_t mode) const;
    int isCapacityExceeded(uint8_t mode) const { return isResourceExceeded(mode) ? 1 : 0; }

private:
    // T is deduced from both arguments, so the field and the value must have exactly the same
    // type. The field is bound to a reference, which rules out members of packed records.
    template <typename T>
    static int cas(T& field, T value) {
        if (field == value) return 0;
        field = value;
        return 1;
    }
    static SVideoClipBlock toBlock(const SVideoClip& clip);
    void frameSize(uint16_t* w, uint16_t* h) const;
    static void calculateClip(SVideoClip& clip, uint16_t w, uint16_t h);

    char m_name[64] = {};
    SEdidInfo m_edid;
    uint16_t m_bright = 10000;
    SVideoPictureAdjust m_picture;
    SVideoColorTemperature m_colorTemp;
    uint8_t m_furtherBytes[36] = {};
    uint8_t m_lowDelay = 0;
    uint8_t m_balance[3] = {8, 3, 3};
    uint8_t m_grayExtend = 0;
    uint8_t m_zero = 0;
    SVideoClip m_clip;
    SVideoClip m_autoClip;
    uint8_t m_multiClipEnable1 = 1;
    std::vector<SVideoClip> m_multiClip1;
    uint8_t m_multiClipEnable2 = 1;
    std::vector<SVideoClip> m_multiClip2;
    SVideoNetwork m_network;
    uint8_t m_hdr[35] = {};
    SVideoSignalInfo m_signal;
    uint8_t m_netportRecord[28] = {};
    uint8_t m_hdcpState = 0;
    uint8_t m_freeze = 0;
    SVideoMosaicSize m_mosaicSize;
    std::vector<SVideoMosaicCell> m_mosaicCells;
    uint32_t m_clipChanged = 0;
    uint32_t m_autoClipChanged = 0;
};
