#pragma once
// The one wire vocabulary: bounds-checked little-endian reads and writes over
// byte spans, and packed-record helpers with size checks. Every frame, block
// and record layout in the service is read and written through these; no
// private little-endian helpers elsewhere. A write or read that would pass
// the end does nothing (a read yields 0) and sets the overflow flag, which the
// caller tests once at the end. put16be is the one big-endian write, for the
// few fields that travel most significant byte first. Plain values; not
// thread-safe.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "packed wire records are laid out for a little-endian target");

namespace wire {

// Unchecked loads and stores for callers that already checked the bounds
// (a record of known size); prefer ByteReader/ByteWriter.
inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t load64(const uint8_t* p) {
    return static_cast<uint64_t>(load32(p)) | (static_cast<uint64_t>(load32(p + 4)) << 32);
}
inline void store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store64(uint8_t* p, uint64_t v) {
    store32(p, static_cast<uint32_t>(v));
    store32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Big-endian 16-bit store, for the few fields that travel most significant
// byte first.
inline void store16be(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Writes into a fixed buffer. Positional writes (put*) take an absolute
// offset and leave the cursor alone; sequential writes (u8, u16, ...) append
// at the cursor. A write that does not fit writes nothing and sets overflow().
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::span<uint8_t> buffer) : m_data(buffer.data()), m_size(buffer.size()) {}
    ByteWriter(uint8_t* data, size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    size_t capacity() const { return m_size; }
    size_t pos() const { return m_pos; }
    // Moves the cursor; past the end sets overflow and leaves it.
    void seek(size_t offset) {
        if (offset > m_size) {
            m_overflow = true;
            return;
        }
        m_pos = offset;
    }
    bool overflow() const { return m_overflow; }
    bool ok() const { return !m_overflow; }
    bool fits(size_t offset, size_t size) const { return offset <= m_size && size <= m_size - offset; }
    uint8_t* data() const { return m_data; }

    // Positional.
    void put8(size_t offset, uint8_t v) { putBytes(offset, &v, 1); }
    void put16(size_t offset, uint16_t v) {
        uint8_t b[2];
        store16(b, v);
        putBytes(offset, b, 2);
    }
    void put16be(size_t offset, uint16_t v) {
        uint8_t b[2];
        store16be(b, v);
        putBytes(offset, b, 2);
    }
    void put32(size_t offset, uint32_t v) {
        uint8_t b[4];
        store32(b, v);
        putBytes(offset, b, 4);
    }
    void put64(size_t offset, uint64_t v) {
        uint8_t b[8];
        store64(b, v);
        putBytes(offset, b, 8);
    }
    void putBytes(size_t offset, const void* bytes, size_t size) {
        if (size == 0) return;
        if (bytes == nullptr || !fits(offset, size)) {
            m_overflow = true;
            return;
        }
        std::memcpy(m_data + offset, bytes, size);
    }
    void fill(size_t offset, uint8_t value, size_t size) {
        if (size == 0) return;
        if (!fits(offset, size)) {
            m_overflow = true;
            return;
        }
        std::memset(m_data + offset, value, size);
    }
    // A text cut at width and zero-padded to it.
    void putText(size_t offset, const char* text, size_t width) {
        if (!fits(offset, width)) {
            m_overflow = true;
            return;
        }
        size_t n = text != nullptr ? ::strnlen(text, width) : 0;
        std::memcpy(m_data + offset, text, n);
        std::memset(m_data + offset + n, 0, width - n);
    }
    template <typename T>
    void putRecord(size_t offset, const T& record) {
        static_assert(std::is_trivially_copyable_v<T>, "records are plain packed structs");
        putBytes(offset, &record, sizeof(T));
    }

    // Sequential.
    ByteWriter& u8(uint8_t v) { return advance(1, [&] { put8(m_pos, v); }); }
    ByteWriter& u16(uint16_t v) { return advance(2, [&] { put16(m_pos, v); }); }
    ByteWriter& u32(uint32_t v) { return advance(4, [&] { put32(m_pos, v); }); }
    ByteWriter& u64(uint64_t v) { return advance(8, [&] { put64(m_pos, v); }); }
    ByteWriter& bytes(const void* p, size_t n) { return advance(n, [&] { putBytes(m_pos, p, n); }); }
    ByteWriter& zeros(size_t n) { return advance(n, [&] { fill(m_pos, 0, n); }); }
    ByteWriter& text(const char* t, size_t width) { return advance(width, [&] { putText(m_pos, t, width); }); }
    template <typename T>
    ByteWriter& record(const T& r) {
        return advance(sizeof(T), [&] { putRecord(m_pos, r); });
    }

private:
    template <typename F>
    ByteWriter& advance(size_t n, F&& write) {
        if (!fits(m_pos, n)) {
            m_overflow = true;
            return *this;
        }
        write();
        m_pos += n;
        return *this;
    }

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    bool m_overflow = false;
};

// Reads from a byte span. A read past the end yields 0 (or leaves the
// destination zeroed) and sets overflow().
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : m_data(bytes.data()), m_size(bytes.size()) {}
    ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

    size_t size() const { return m_size; }
    size_t pos() const { return m_pos; }
    size_t remaining() const { return m_size - m_pos; }
    bool overflow() const { return m_overflow; }
    bool ok() const { return !m_overflow; }
    bool has(size_t offset, size_t size) const { return offset <= m_size && size <= m_size - offset; }
    const uint8_t* data() const { return m_data; }
    void seek(size_t offset) {
        if (offset > m_size) {
            m_overflow = true;
            return;
        }
        m_pos = offset;
    }
    void skip(size_t n) {
        if (!has(m_pos, n)) {
            m_overflow = true;
            m_pos = m_size;
            return;
        }
        m_pos += n;
    }

    // Positional.
    uint8_t get8(size_t offset) { return has(offset, 1) ? m_data[offset] : fail<uint8_t>(); }
    uint16_t get16(size_t offset) { return has(offset, 2) ? load16(m_data + offset) : fail<uint16_t>(); }
    uint32_t get32(size_t offset) { return has(offset, 4) ? load32(m_data + offset) : fail<uint32_t>(); }
    uint64_t get64(size_t offset) { return has(offset, 8) ? load64(m_data + offset) : fail<uint64_t>(); }
    bool getBytes(size_t offset, void* out, size_t n) {
        if (n == 0) return true;
        if (!has(offset, n)) {
            std::memset(out, 0, n);
            m_overflow = true;
            return false;
        }
        std::memcpy(out, m_data + offset, n);
        return true;
    }
    template <typename T>
    bool getRecord(size_t offset, T& out) {
        static_assert(std::is_trivially_copyable_v<T>, "records are plain packed structs");
        return getBytes(offset, &out, sizeof(T));
    }
    // Reads in which bytes past the end count as zero (request selectors
    // whose trailing bytes a host may leave out); they never set overflow.
    uint8_t padded8(size_t offset, size_t i = 0) const {
        return offset < m_size && i < m_size - offset ? m_data[offset + i] : 0;
    }
    uint16_t padded16(size_t offset) const {
        const uint8_t b[2] = {padded8(offset), padded8(offset, 1)};
        return load16(b);
    }
    uint32_t padded32(size_t offset) const {
        const uint8_t b[4] = {padded8(offset), padded8(offset, 1), padded8(offset, 2), padded8(offset, 3)};
        return load32(b);
    }

    // A sub-span, empty (and overflow) when it does not fit.
    std::span<const uint8_t> sub(size_t offset, size_t n) {
        if (!has(offset, n)) {
            m_overflow = true;
            return {};
        }
        return {m_data + offset, n};
    }

    // Sequential.
    uint8_t u8() { return step(1, get8(m_pos)); }
    uint16_t u16() { return step(2, get16(m_pos)); }
    uint32_t u32() { return step(4, get32(m_pos)); }
    uint64_t u64() { return step(8, get64(m_pos)); }
    bool bytes(void* out, size_t n) {
        const bool good = getBytes(m_pos, out, n);
        if (good) m_pos += n;
        else m_pos = m_size;
        return good;
    }
    template <typename T>
    bool record(T& out) {
        return bytes(&out, sizeof(T));
    }

private:
    template <typename T>
    T fail() {
        m_overflow = true;
        return T{};
    }
    template <typename T>
    T step(size_t n, T value) {
        if (has(m_pos, n)) m_pos += n;
        else m_pos = m_size;
        return value;
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    bool m_overflow = false;
};

// A packed record at an offset of a span, with the size check.
template <typename T>
bool loadRecord(std::span<const uint8_t> bytes, size_t offset, T& out) {
    ByteReader r(bytes);
    return r.getRecord(offset, out);
}
template <typename T>
bool storeRecord(std::span<uint8_t> bytes, size_t offset, const T& record) {
    ByteWriter w(bytes);
    w.putRecord(offset, record);
    return w.ok();
}

}  // namespace wire
