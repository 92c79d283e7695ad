#include "util/Uuid.h"

#include <uuid/uuid.h>

UuidValue generateUuid() {
    UuidValue value{};
    uuid_generate(value.data());
    return value;
}

std::string uuidToString(const UuidValue& uuid, const std::string& separator, int upperCase) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    const char* digits = (upperCase & 1) ? kUpper : kLower;
    std::string text;
    text.reserve(32 + 4 * separator.size());
    for (size_t i = 0; i < uuid.size(); ++i) {
        text.push_back(digits[uuid[i] >> 4]);
        text.push_back(digits[uuid[i] & 0x0F]);
        if (i == 3 || i == 5 || i == 7 || i == 9) text += separator;
    }
    return text;
}
