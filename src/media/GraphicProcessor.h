#pragma once
// The text renderer: turns one OSD text (a subtitle) into pixels.
// CGraphicProcessor holds the settings of one drawing; CSkia measures and
// draws them on the drawing layer (platform/Drawing.h) character by
// character, so that it sets the gap between characters itself, and exports
// the result as a PNG or JPEG file, as the 1-bit mask the FPGA receives or
// as 24-bit colour.
//
// A renderer lives for one drawing and is used by one thread (an OSD job's
// pool thread or the thread of a host command). The typeface cache behind
// it is shared and thread-safe.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Drawing.h"

class CGraphicProcessor {
public:
    virtual ~CGraphicProcessor() = default;

    // Settings. setGgkText takes GBK text.
    void setGgkText(const std::string& gbk);
    void setUtf8Text(const std::string& utf8) { m_text = utf8; }
    const std::string& text() const { return m_text; }
    void setBitmapSize(int32_t width, int32_t height) {
        m_bitmapWidth = width;
        m_bitmapHeight = height;
    }
    void setCanvasSize(int32_t width, int32_t height) {
        m_canvasWidth = width;
        m_canvasHeight = height;
    }
    // Joins the directory and the face name (GBK); true when that is a
    // regular file. A face name that could leave the directory ('/', '\',
    // "..", a control character) selects the default typeface instead.
    bool setFontFile(const std::string& directory, const std::string& faceNameGbk);
    const std::string& fontFile() const { return m_fontFile; }
    void setFontColor(uint32_t r, uint32_t g, uint32_t b) { m_fontColor = packColor(r, g, b); }
    void setBackColor(uint32_t r, uint32_t g, uint32_t b) { m_backColor = packColor(r, g, b); }
    uint32_t backColor() const { return m_backColor; }
    void setPicturePath(const std::string& path) { m_picturePath = path; }
    void setFontSize(int32_t pixels) { m_fontSize = static_cast<float>(pixels); }
    float fontSize() const { return m_fontSize; }
    void setTextSpace(float space) { m_textSpace = space; }
    float textSpace() const { return m_textSpace; }
    void setBold(uint8_t on) { m_bold = on; }
    void setItalic(uint8_t on) { m_italic = on; }
    void setUnderline(uint8_t on) { m_underline = on; }
    void setTransparent(float transparent) { m_transparent = transparent; }
    void setVertical(int32_t vertical) { m_vertical = vertical; }
    // 0 centre, 2 end, any other value start.
    void setAlign(int32_t align) { m_align = align; }
    void enablePngOutput() { m_pngOutput = 1; }

    // 0 for an empty text, else the measure plus the text space between
    // characters.
    float getTextsWidthWithSpace();
    float getTextsHeightWithSpace();

    // Drawing and export (CSkia).
    virtual bool drawToPicture(const std::string& path) = 0;
    // Buffers are allocated here and owned by the caller (delete[]); a zero
    // bitmap size leaves both outputs as they were.
    virtual void drawToMonoBitmap(uint8_t** out, uint32_t* length) = 0;
    virtual void drawToRgbBitmap(uint8_t** out, uint32_t* length) = 0;
    virtual bool savePicture(const std::string& path) = 0;
    virtual bool resizePictureFile(const std::string& source, int32_t width, int32_t height,
                                   const std::string& destination) = 0;
    virtual void getPictureSize(const std::string& path, int32_t& width, int32_t& height) = 0;
    virtual void getBitmapSize(int32_t& width, int32_t& height) = 0;
    virtual void getCanvasSize(int32_t& width, int32_t& height) = 0;
    virtual void configPaint() = 0;
    virtual float measureTextWidth() = 0;
    virtual float measureTextHeight() = 0;
    virtual void exportMonoBitmap(uint8_t** out, uint32_t* length) = 0;
    virtual void exportRgbBitmap(uint8_t** out, uint32_t* length) = 0;

protected:
    static uint32_t packColor(uint32_t r, uint32_t g, uint32_t b) {
        return 0xFF000000u | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
    }
    // Writes the bitmap as PNG (transparent background with PNG output on)
    // or else as JPEG, whatever the file name says.
    bool saveBitmapAsPicture(const draw::CBitmap& bitmap, const std::string& path);

    std::string m_text;
    int32_t m_bitmapWidth = 0;
    int32_t m_bitmapHeight = 0;
    int32_t m_canvasWidth = 0;
    int32_t m_canvasHeight = 0;
    std::string m_fontFile;
    uint32_t m_fontColor = 0xFFFFFFFF;
    uint32_t m_backColor = 0xFF000000;
    std::string m_picturePath;
    float m_fontSize = 0;
    float m_textSpace = 0;
    float m_strokeWidth = 0;
    uint8_t m_bold = 0;
    uint8_t m_italic = 0;
    uint8_t m_underline = 0;
    float m_transparent = 0;
    int32_t m_vertical = 0;
    int32_t m_align = 0;
    float m_originX = 0;
    float m_originY = 0;
    uint8_t m_pngOutput = 0;
};

class CSkia : public CGraphicProcessor {
public:
    CSkia();
    ~CSkia() override;

    bool drawToPicture(const std::string& path) override;
    void drawToMonoBitmap(uint8_t** out, uint32_t* length) override;
    void drawToRgbBitmap(uint8_t** out, uint32_t* length) override;
    bool savePicture(const std::string& path) override { return drawToPicture(path); }
    bool resizePictureFile(const std::string& source, int32_t width, int32_t height,
                           const std::string& destination) override;
    void getPictureSize(const std::string& path, int32_t& width, int32_t& height) override;
    void getBitmapSize(int32_t& width, int32_t& height) override {
        width = m_bitmapWidth;
        height = m_bitmapHeight;
    }
    void getCanvasSize(int32_t& width, int32_t& height) override {
        width = m_canvasWidth;
        height = m_canvasHeight;
    }
    void configPaint() override;
    float measureTextWidth() override;
    float measureTextHeight() override;
    void exportMonoBitmap(uint8_t** out, uint32_t* length) override;
    void exportRgbBitmap(uint8_t** out, uint32_t* length) override;

    // The bitmap the last drawing filled (tests).
    const draw::CBitmap& bitmap() const { return m_bitmap; }
    draw::CBitmap& bitmap() { return m_bitmap; }
    // The typeface configPaint chose (tests); null before configPaint.
    const std::shared_ptr<draw::CTypeface>& chosenTypeface() const { return m_font.typeface(); }

private:
    void drawCanvas();
    void drawBackground(draw::CCanvas& canvas);
    void drawTextToCanvas(draw::CCanvas& canvas);
    void computeTextOrigin();
    void drawHorizontalText(draw::CCanvas& canvas);
    void drawVerticalText(draw::CCanvas& canvas);
    void drawHorizontalUnderline(draw::CCanvas& canvas);
    void drawVerticalUnderline(draw::CCanvas& canvas);
    draw::SRect measureBounds(const char* text, size_t length) const;

    draw::SPaint m_paint;
    draw::CFont m_font;
    draw::CBitmap m_bitmap;
    std::shared_ptr<draw::CTypeface> m_defaultTypeface;
};

// Characters of a UTF-8 text walked by lead byte, as the renderer draws
// them (at most 3 bytes each; a truncated last character keeps only the
// bytes that are there).
int32_t countUtf8Chars(const std::string& text);
// Byte length of the character whose lead byte is b.
size_t utf8CharBytes(uint8_t b);

// The typeface of the font file, loaded once per path for the process; the
// default typeface when the path is empty or does not load (a failed load
// is tried again next time, so a font placed later is used at once).
std::shared_ptr<draw::CTypeface> cachedTypeface(const std::string& path);
// The device's own font under the data root, else the configured fallback.
std::shared_ptr<draw::CTypeface> defaultTypeface();
