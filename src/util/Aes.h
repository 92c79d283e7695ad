#pragma once
// AES-128 in ECB mode over whole 16-byte blocks, in place, with the fixed key
// of the host payload cipher. Objects are cheap and made per use; the round
// keys live on the stack of each call, so one object may be used from several
// threads at once (no member is written after construction).

#include <cstdint>

class CAES {
public:
    CAES();
    ~CAES();

    // Encrypts / decrypts len bytes in place. A length that is not a positive
    // multiple of 16 prints a notice to standard output and leaves the buffer
    // unchanged.
    void Aes(uint8_t* buf, int len) const;
    void DeAes(uint8_t* buf, int len) const;

private:
    using State = int[4][4];

    static bool checkKeyLen(int len);
    static int getIntFromChar(char c);
    static int getLeft4Bit(int num);
    static int getRight4Bit(int num);
    static int getNumFromSBox(int index);
    static int getNumFromS1Box(int index);

    static uint32_t getWordFromStr(const uint8_t* str);
    static void splitIntToArray(uint32_t num, int array[4]);
    static uint32_t mergeArrayToInt(const int array[4]);
    static uint32_t T(uint32_t num, int round);
    void extendKey(uint32_t w[44]) const;

    static void convertToIntArray(const uint8_t* str, State pa);
    static void convertArrayToStr(const State pa, uint8_t* str);

    static void subBytes(State array);
    static void deSubBytes(State array);
    static void leftLoop4int(int array[4], int step);
    static void rightLoop4int(int array[4], int step);
    static void shiftRows(State array);
    static void deShiftRows(State array);

    static int GFMul2(int s);
    static int GFMul3(int s);
    static int GFMul4(int s);
    static int GFMul8(int s);
    static int GFMul9(int s);
    static int GFMul11(int s);
    static int GFMul12(int s);
    static int GFMul13(int s);
    static int GFMul14(int s);
    static int GFMul(int n, int s);
    static void mixColumns(State array);
    static void deMixColumns(State array);

    static void getArrayFrom4W(const uint32_t* w, int round, State array);
    static void addRoundTowArray(State aArray, const State bArray);
    static void addRoundKey(State array, const uint32_t* w, int round);

    char m_key[17];
};
