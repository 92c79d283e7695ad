#include "util/Aes.h"

#include <cstdio>
#include <cstring>

namespace {

const char kAesKey[] = "9053917260481935";

const uint8_t kSBox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// The inverse S-box, derived once from the forward one.
struct InverseSBox {
    uint8_t table[256];
    InverseSBox() {
        for (int i = 0; i < 256; ++i) table[kSBox[i]] = static_cast<uint8_t>(i);
    }
};
const InverseSBox kS1Box;

// Products in the field by the MixColumns factors, built once from GFMul2 so
// that the rounds use table lookups instead of repeated doubling.
struct MulTables {
    uint8_t by[15][256];
    MulTables() {
        for (int v = 0; v < 256; ++v) {
            const int x2 = ((v << 1) ^ ((v & 0x80) ? 0x11B : 0)) & 0xFF;
            const int x4 = ((x2 << 1) ^ ((x2 & 0x80) ? 0x11B : 0)) & 0xFF;
            const int x8 = ((x4 << 1) ^ ((x4 & 0x80) ? 0x11B : 0)) & 0xFF;
            for (auto& row : by) row[v] = 0;
            by[1][v] = static_cast<uint8_t>(v);
            by[2][v] = static_cast<uint8_t>(x2);
            by[3][v] = static_cast<uint8_t>(x2 ^ v);
            by[4][v] = static_cast<uint8_t>(x4);
            by[8][v] = static_cast<uint8_t>(x8);
            by[9][v] = static_cast<uint8_t>(x8 ^ v);
            by[11][v] = static_cast<uint8_t>(x8 ^ x2 ^ v);
            by[12][v] = static_cast<uint8_t>(x8 ^ x4);
            by[13][v] = static_cast<uint8_t>(x8 ^ x4 ^ v);
            by[14][v] = static_cast<uint8_t>(x8 ^ x4 ^ x2);
        }
    }
};
const MulTables kMul;

const uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                            0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};

}  // namespace

CAES::CAES() { std::memcpy(m_key, kAesKey, sizeof(m_key)); }

CAES::~CAES() = default;

bool CAES::checkKeyLen(int len) { return len == 16; }

int CAES::getIntFromChar(char c) { return static_cast<unsigned char>(c); }

int CAES::getLeft4Bit(int num) { return (num & 0xF0) >> 4; }

int CAES::getRight4Bit(int num) { return num & 0x0F; }

int CAES::getNumFromSBox(int index) { return kSBox[getLeft4Bit(index) * 16 + getRight4Bit(index)]; }

int CAES::getNumFromS1Box(int index) { return kS1Box.table[getLeft4Bit(index) * 16 + getRight4Bit(index)]; }

uint32_t CAES::getWordFromStr(const uint8_t* str) {
    return (uint32_t(str[0]) << 24) | (uint32_t(str[1]) << 16) | (uint32_t(str[2]) << 8) | uint32_t(str[3]);
}

void CAES::splitIntToArray(uint32_t num, int array[4]) {
    array[0] = int((num >> 24) & 0xFF);
    array[1] = int((num >> 16) & 0xFF);
    array[2] = int((num >> 8) & 0xFF);
    array[3] = int(num & 0xFF);
}

uint32_t CAES::mergeArrayToInt(const int array[4]) {
    return (uint32_t(array[0] & 0xFF) << 24) | (uint32_t(array[1] & 0xFF) << 16) |
           (uint32_t(array[2] & 0xFF) << 8) | uint32_t(array[3] & 0xFF);
}

uint32_t CAES::T(uint32_t num, int round) {
    int numArray[4];
    splitIntToArray(num, numArray);
    leftLoop4int(numArray, 1);
    for (int& b : numArray) b = getNumFromSBox(b);
    return mergeArrayToInt(numArray) ^ kRcon[round];
}

void CAES::extendKey(uint32_t w[44]) const {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(getIntFromChar(m_key[i]));
    for (int i = 0; i < 4; ++i) w[i] = getWordFromStr(key + i * 4);
    for (int i = 4, j = 0; i < 44; ++i) {
        if (i % 4 == 0) {
            w[i] = w[i - 4] ^ T(w[i - 1], j);
            ++j;
        } else {
            w[i] = w[i - 4] ^ w[i - 1];
        }
    }
}

void CAES::convertToIntArray(const uint8_t* str, State pa) {
    for (int i = 0; i < 16; ++i) pa[i % 4][i / 4] = str[i];
}

void CAES::convertArrayToStr(const State pa, uint8_t* str) {
    for (int i = 0; i < 16; ++i) str[i] = static_cast<uint8_t>(pa[i % 4][i / 4]);
}

void CAES::subBytes(State array) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) array[i][j] = getNumFromSBox(array[i][j]);
}

void CAES::deSubBytes(State array) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) array[i][j] = getNumFromS1Box(array[i][j]);
}

void CAES::leftLoop4int(int array[4], int step) {
    int temp[4];
    for (int i = 0; i < 4; ++i) temp[i] = array[(i + step) % 4];
    for (int i = 0; i < 4; ++i) array[i] = temp[i];
}

void CAES::rightLoop4int(int array[4], int step) {
    int temp[4];
    for (int i = 0; i < 4; ++i) temp[(i + step) % 4] = array[i];
    for (int i = 0; i < 4; ++i) array[i] = temp[i];
}

void CAES::shiftRows(State array) {
    for (int r = 1; r < 4; ++r) leftLoop4int(array[r], r);
}

void CAES::deShiftRows(State array) {
    for (int r = 1; r < 4; ++r) rightLoop4int(array[r], r);
}

int CAES::GFMul2(int s) { return kMul.by[2][s & 0xFF]; }
int CAES::GFMul3(int s) { return kMul.by[3][s & 0xFF]; }
int CAES::GFMul4(int s) { return kMul.by[4][s & 0xFF]; }
int CAES::GFMul8(int s) { return kMul.by[8][s & 0xFF]; }
int CAES::GFMul9(int s) { return kMul.by[9][s & 0xFF]; }
int CAES::GFMul11(int s) { return kMul.by[11][s & 0xFF]; }
int CAES::GFMul12(int s) { return kMul.by[12][s & 0xFF]; }
int CAES::GFMul13(int s) { return kMul.by[13][s & 0xFF]; }
int CAES::GFMul14(int s) { return kMul.by[14][s & 0xFF]; }

int CAES::GFMul(int n, int s) { return (n >= 1 && n <= 14) ? kMul.by[n][s & 0xFF] : 0; }

void CAES::mixColumns(State array) {
    static const int kColM[4][4] = {{2, 3, 1, 1}, {1, 2, 3, 1}, {1, 1, 2, 3}, {3, 1, 1, 2}};
    int temp[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) temp[i][j] = array[i][j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            array[i][j] = GFMul(kColM[i][0], temp[0][j]) ^ GFMul(kColM[i][1], temp[1][j]) ^
                          GFMul(kColM[i][2], temp[2][j]) ^ GFMul(kColM[i][3], temp[3][j]);
}

void CAES::deMixColumns(State array) {
    static const int kDeColM[4][4] = {{14, 11, 13, 9}, {9, 14, 11, 13}, {13, 9, 14, 11}, {11, 13, 9, 14}};
    int temp[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) temp[i][j] = array[i][j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            array[i][j] = GFMul(kDeColM[i][0], temp[0][j]) ^ GFMul(kDeColM[i][1], temp[1][j]) ^
                          GFMul(kDeColM[i][2], temp[2][j]) ^ GFMul(kDeColM[i][3], temp[3][j]);
}

void CAES::getArrayFrom4W(const uint32_t* w, int round, State array) {
    for (int col = 0; col < 4; ++col) {
        int column[4];
        splitIntToArray(w[round * 4 + col], column);
        for (int row = 0; row < 4; ++row) array[row][col] = column[row];
    }
}

void CAES::addRoundTowArray(State aArray, const State bArray) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) aArray[i][j] ^= bArray[i][j];
}

void CAES::addRoundKey(State array, const uint32_t* w, int round) {
    int warray[4][4];
    getArrayFrom4W(w, round, warray);
    addRoundTowArray(array, warray);
}

void CAES::Aes(uint8_t* buf, int len) const {
    if (len <= 0 || len % 16 != 0) {
        std::printf("The length of the plaintext character must be a multiple of 16,now len = %d", len);
        std::fflush(stdout);
        return;
    }
    uint32_t w[44];
    extendKey(w);
    for (int k = 0; k < len; k += 16) {
        int pArray[4][4];
        convertToIntArray(buf + k, pArray);
        addRoundKey(pArray, w, 0);
        for (int i = 1; i < 10; ++i) {
            subBytes(pArray);
            shiftRows(pArray);
            mixColumns(pArray);
            addRoundKey(pArray, w, i);
        }
        subBytes(pArray);
        shiftRows(pArray);
        addRoundKey(pArray, w, 10);
        convertArrayToStr(pArray, buf + k);
    }
}

void CAES::DeAes(uint8_t* buf, int len) const {
    if (len <= 0 || len % 16 != 0) {
        std::printf("The length of the ciphertext character must be a multiple of 16,now len = %d", len);
        std::fflush(stdout);
        return;
    }
    uint32_t w[44];
    extendKey(w);
    for (int k = 0; k < len; k += 16) {
        int cArray[4][4];
        convertToIntArray(buf + k, cArray);
        addRoundKey(cArray, w, 10);
        for (int i = 9; i >= 1; --i) {
            deSubBytes(cArray);
            deShiftRows(cArray);
            addRoundKey(cArray, w, i);
            deMixColumns(cArray);
        }
        deSubBytes(cArray);
        deShiftRows(cArray);
        addRoundKey(cArray, w, 0);
        convertArrayToStr(cArray, buf + k);
    }
}
