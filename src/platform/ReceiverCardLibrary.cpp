/*
 * Answers receiver-card queries from a JSON description under the data root, and turns a parameter
 * file into send and save commands. A search loads the description into m_description; port
 * counts, card records and port marks are then served from it. Separately,
 * KeskReceiverRcvParamInitFromFile loads m_file, which the two command getters cut into pieces, or
 * replace with scripted answers when the file starts with "#rcvsim". One mutex covers both states.
 * Callers search before asking for ports or cards, and load a parameter file before asking for
 * commands.
 */
#include "platform/ReceiverCardLibrary.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <fstream>
#include <map>
#include "platform/Locks.h"
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/Platform.h"

namespace platform {
namespace {

using rcvlib_json = nlohmann::json;

enum class ERcvFieldType { I32, U32, F32, U8, U16 };

// Ties a JSON key to a byte offset and a type in the card record. A new field needs only a new row
// in the table below.
struct RcvFieldSpec {
    const char* name;
    size_t offset;
    ERcvFieldType type;
};

// The record layout the service reads; every other byte stays zero.
constexpr RcvFieldSpec kRcvFields[] = {
    {"absPortIndex", 8, ERcvFieldType::I32},      {"recvIndex", 12, ERcvFieldType::I32},
    {"model", 16, ERcvFieldType::I32},            {"armMajorVersion", 28, ERcvFieldType::I32},
    {"armMinorVersion", 32, ERcvFieldType::I32},  {"x", 56, ERcvFieldType::I32},
    {"y", 60, ERcvFieldType::I32},                {"width", 64, ERcvFieldType::I32},
    {"height", 68, ERcvFieldType::I32},           {"temperature", 92, ERcvFieldType::F32},
    {"humidity", 100, ERcvFieldType::F32},        {"runTime", 104, ERcvFieldType::U32},
    {"voltage", 112, ERcvFieldType::F32},         {"externalVoltage1", 116, ERcvFieldType::F32},
    {"externalVoltage2", 120, ERcvFieldType::F32}, {"batteryVoltage", 124, ERcvFieldType::F32},
    {"smokeDetected", 128, ERcvFieldType::U8},    {"fan1On", 129, ERcvFieldType::U8},
    {"fan2On", 130, ERcvFieldType::U8},           {"powerBits", 136, ERcvFieldType::U8},
    {"networkPackets", 156, ERcvFieldType::U32},  {"errorPackets", 160, ERcvFieldType::U32},
    {"boardTemperature", 168, ERcvFieldType::F32}, {"fan1Speed", 254, ERcvFieldType::U16},
    {"fan2Speed", 256, ERcvFieldType::U16},       {"avatarDoorLock", 5884, ERcvFieldType::U8},
    {"qlDoorLock", 5885, ERcvFieldType::U8},
};

// Copies the value in the machine's byte order, and memcpy works at any alignment. Nothing checks
// the range, so offset plus sizeof(V) must stay within kRcvCardInfoBytes.
template <class V>
void rcvPut(std::array<uint8_t, kRcvCardInfoBytes>& bytes, size_t offset, V value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(V));
}

// Numbers only; anything else leaves the field zero.
void rcvFillField(std::array<uint8_t, kRcvCardInfoBytes>& bytes, const RcvFieldSpec& spec, const rcvlib_json& v) {
    // JSON true is not a number, so a flag such as smokeDetected has to be written as 1. Integer
    // fields drop fractions and keep the low bits: 300 in a U8 field becomes 44.
    if (!v.is_number()) return;
    switch (spec.type) {
        case ERcvFieldType::I32: rcvPut<int32_t>(bytes, spec.offset, static_cast<int32_t>(v.get<int64_t>())); break;
        case ERcvFieldType::U32: rcvPut<uint32_t>(bytes, spec.offset, static_cast<uint32_t>(v.get<int64_t>())); break;
        case ERcvFieldType::F32: rcvPut<float>(bytes, spec.offset, v.get<float>()); break;
        case ERcvFieldType::U8: rcvPut<uint8_t>(bytes, spec.offset, static_cast<uint8_t>(v.get<int64_t>())); break;
        case ERcvFieldType::U16: rcvPut<uint16_t>(bytes, spec.offset, static_cast<uint16_t>(v.get<int64_t>())); break;
    }
}

struct RcvMark {
    int32_t boardId = 0;
    int32_t boardType = 0;
    int32_t interfaceId = 0;
};

struct RcvDescription {
    int devices = 0;
    // Per port, the cards up to the first gap.
    std::vector<std::vector<std::array<uint8_t, kRcvCardInfoBytes>>> ports;
    // Keyed by absolute port index. Marks are independent of the ports list, so a mark may exist
    // for a port that list lacks.
    std::map<int, RcvMark> marks;
};

// A missing key, a string or a number with a fraction part, even 2.0, gives 0.
int32_t rcvIntOf(const rcvlib_json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? static_cast<int32_t>(it->get<int64_t>()) : 0;
}

RcvDescription rcvLoadDescription() {
    RcvDescription description;
    std::ifstream in(dataRoot() + "/receiving-cards.json");
    if (!in) {
        // A development machine without description: a device without
        // output ports, so that an idle run stays quiet.
        description.devices = 1;
        return description;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON comes back as a discarded value. The description is
    // then empty with 0 devices, unlike the missing file above, which gives 1.
    const rcvlib_json doc = rcvlib_json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return description;
    description.devices = rcvIntOf(doc, "devices");
    auto ports = doc.find("ports");
    if (ports != doc.end() && ports->is_array()) {
        for (size_t p = 0; p < ports->size(); ++p) {
            std::vector<std::array<uint8_t, kRcvCardInfoBytes>> cards;
            const rcvlib_json& list = (*ports)[p];
            if (list.is_array()) {
                for (const rcvlib_json& card : list) {
                    // The first entry that is not an object ends the port: [{...}, null, {...}]
                    // yields one card. No more than 128 cards are taken per port.
                    if (!card.is_object() || cards.size() >= 128) break;
                    std::array<uint8_t, kRcvCardInfoBytes> bytes{};
                    // Port and card position are filled in first, so absPortIndex and recvIndex in
                    // the description can override them.
                    rcvPut<int32_t>(bytes, 8, static_cast<int32_t>(p));
                    rcvPut<int32_t>(bytes, 12, static_cast<int32_t>(cards.size()));
                    for (const RcvFieldSpec& spec : kRcvFields) {
                        auto it = card.find(spec.name);
                        if (it != card.end()) rcvFillField(bytes, spec, *it);
                    }
                    cards.push_back(bytes);
                }
            }
            // An entry that is not an array still adds an empty port; skipping it would shift the
            // index of the ports after it.
            description.ports.push_back(std::move(cards));
        }
    }
    auto marks = doc.find("marks");
    if (marks != doc.end() && marks->is_object()) {
        for (auto& [key, value] : marks->items()) {
            if (!value.is_object()) continue;
            char* end = nullptr;
            const long index = std::strtol(key.c_str(), &end, 10);
            // The whole key must be a decimal number: "3" is taken, while "3a" and an empty key
            // are skipped.
            if (end == key.c_str() || *end != '\0') continue;
            description.marks[static_cast<int>(index)] =
                RcvMark{rcvIntOf(value, "boardId"), rcvIntOf(value, "boardType"), rcvIntOf(value, "interfaceId")};
        }
    }
    return description;
}

// A loaded parameter file: its bytes, or what its "#rcvsim" line asks for.
struct RcvSimFile {
    bool loaded = false;
    std::vector<uint8_t> bytes;
    bool scripted = false;
    int sendResult = 0;
    int saveResult = 0;
    std::optional<long long> count;   // reported count; none: from the bytes
    std::optional<long long> length;  // reported length; none: 8 bytes
    int delay = 0;
    int port = 0xFFFF;
};

constexpr const char* kRcvSimMark = "#rcvsim";

// Reads the words of a "#rcvsim" line; returns the init result.
int rcvSimParse(const std::string& line, RcvSimFile& file) {
    int initResult = 0;
    std::istringstream words(line.substr(std::strlen(kRcvSimMark)));
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq);
        const long long value = std::strtoll(word.c_str() + eq + 1, nullptr, 10);
        if (key == "init") initResult = static_cast<int>(value);
        else if (key == "send") file.sendResult = static_cast<int>(value);
        else if (key == "save") file.saveResult = static_cast<int>(value);
        else if (key == "count") file.count = value;
        else if (key == "length") file.length = value;
        else if (key == "delay") file.delay = static_cast<int>(value);
        else if (key == "port") file.port = static_cast<int>(value);
    }
    return initResult;
}

// How many pieces of up to `room` bytes the file gives, and the size of each.
long long rcvSimCount(const RcvSimFile& file, int32_t room) {
    if (file.count) return *file.count;
    if (file.scripted) return 1;
    // Division rounded up: 250 bytes with a room of 100 give (250 + 99) / 100 = 3 pieces, and an
    // empty file gives none. room must be above 0.
    return static_cast<long long>((file.bytes.size() + static_cast<size_t>(room) - 1) / static_cast<size_t>(room));
}

// Fills piece i (at most `room` bytes written) and returns its reported length.
int32_t rcvSimPiece(const RcvSimFile& file, long long i, uint8_t* out, int32_t room) {
    if (file.scripted) {
        // A recognisable pattern: the piece's index in its first bytes.
        const long long reported = file.length.value_or(8);
        // Only the bytes written are limited to the room; the returned length is the scripted one.
        // With length=-1 nothing is written and -1 is returned.
        const int32_t n = static_cast<int32_t>(std::clamp<long long>(reported, 0, room));
        // Each group of four bytes holds the index, low byte first, with the group number added to
        // each byte. Piece 258 starts 2, 1, 0, 0, then 3, 2, 1, 1.
        for (int32_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>((i >> (8 * (k % 4))) + k / 4);
        return static_cast<int32_t>(std::clamp<long long>(reported, INT32_MIN, INT32_MAX));
    }
    // i must be below rcvSimCount, or the subtraction in the next line would wrap around. For 250
    // bytes and a room of 100, piece 2 starts at 200 and has 50 bytes.
    const size_t at = static_cast<size_t>(i) * static_cast<size_t>(room);
    const size_t n = std::min(file.bytes.size() - at, static_cast<size_t>(room));
    std::memcpy(out, file.bytes.data() + at, n);
    return static_cast<int32_t>(n);
}

// The simulated library; on the device, where the maker's library is not
// part of this build, the same object finds no description and so no device.
class SimulatedReceiverCardLibrary : public IReceiverCardLibrary {
public:
    int KeskSetIsUseLoopbackIP(int) override { return 0; }
    int KeskSearchAllDeviceWithObject(int) override {
        platform::LockGuard lock(m_mutex);
        // Replaces the whole description, which ends the life of record pointers handed out
        // earlier.
        m_description = isDevelopmentMode() ? rcvLoadDescription() : RcvDescription{};
        return m_description.devices;
    }
    int KeskGetDeviceCounts() override {
        platform::LockGuard lock(m_mutex);
        return m_description.devices;
    }
    int KeskProcessorVDetectBoardCountInfo(int) override { return 0; }
    int KeskProcessorVDetectAllOutputPortInfo(int) override { return 0; }
    int KeskProcessorVGetPortCount(int device, int) override {
        platform::LockGuard lock(m_mutex);
        if (isDevelopmentMode()) {
            RcvDescription fresh = rcvLoadDescription();
            // The ports found by the last search stay; their cards and marks
            // are read anew.
            const int devices = m_description.devices;
            // Only the device count survives from the last search; the port list itself is also
            // the fresh one. Before any search that count is 0, so the result is 0 whatever the
            // file lists.
            m_description = std::move(fresh);
            m_description.devices = devices;
        }
        if (device != 0 || m_description.devices < 1) return 0;
        return static_cast<int>(m_description.ports.size());
    }
    // The record is not copied: the pointer leads into m_description and lasts until the next
    // search or port count replaces it. The mutex is released on return, so the caller must keep
    // those calls away while it reads. On failure a non-null record is set to null.
    int KeskReceiverDetectOneFast(int device, int port, int receiver, const uint8_t** record) override {
        platform::LockGuard lock(m_mutex);
        if (record == nullptr) return -1;
        *record = nullptr;
        if (device != 0 || m_description.devices < 1 || port < 0 || receiver < 0) return -1;
        if (static_cast<size_t>(port) >= m_description.ports.size()) return -1;
        const auto& cards = m_description.ports[static_cast<size_t>(port)];
        if (static_cast<size_t>(receiver) >= cards.size()) return -1;
        *record = cards[static_cast<size_t>(receiver)].data();
        return 0;
    }
    int KeskProcessorVGetPortMarkByAbsPortIndex(int device, int absPortIndex, uint8_t* mark) override {
        platform::LockGuard lock(m_mutex);
        if (device != 0 || mark == nullptr) return -1;
        auto it = m_description.marks.find(absPortIndex);
        if (it == m_description.marks.end()) return -2;
        // The caller's buffer must hold 20 bytes: boardId at 0, boardType at 4, interfaceId at 12,
        // and zeros at 8 and 16. A port without a mark gives -2, a bad argument -1.
        int32_t words[5] = {it->second.boardId, it->second.boardType, 0, it->second.interfaceId, 0};
        std::memcpy(mark, words, sizeof(words));
        return 0;
    }

    int KeskReceiverRcvParamInitFromFile(const char* path) override {
        platform::LockGuard lock(m_mutex);
        // Clearing first means a failed load leaves nothing from the previous file, and the
        // getters then return -1.
        m_file = RcvSimFile{};
        if (!isDevelopmentMode() || path == nullptr) return -1;
        // The path is opened as given; the data root is not put in front of it here.
        std::ifstream in(path, std::ios::binary);
        if (!in) return -2;
        m_file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string head(m_file.bytes.begin(),
                               std::find(m_file.bytes.begin(), m_file.bytes.end(), static_cast<uint8_t>('\n')));
        int result = 0;
        if (head.rfind(kRcvSimMark, 0) == 0) {
            m_file.scripted = true;
            result = rcvSimParse(head, m_file);
        }
        // A scripted init=-5 returns -5 and leaves the file unloaded, while init=5 returns 5 and
        // counts as loaded.
        m_file.loaded = result >= 0;
        return result;
    }
    int KeskReceiverGetSendCMDData(SRcvSendCmdData* data) override {
        platform::LockGuard lock(m_mutex);
        if (data == nullptr || data->commands == nullptr || data->lengths == nullptr || !m_file.loaded) return -1;
        if (m_file.sendResult < 0) return m_file.sendResult;
        const long long count = rcvSimCount(m_file, kRcvSendCmdBytes);
        const long long room = std::clamp<long long>(data->capacity, 0, kRcvCmdCapacity);
        // Writing stops at the caller's capacity, but the count reported below is the full one.
        // With capacity 2 and count=5, at most two pieces are filled and count is 5, so a caller
        // must bound its own loop by the capacity.
        for (long long i = 0; i < std::clamp(count, 0LL, room); ++i) {
            data->lengths[i] = rcvSimPiece(m_file, i, data->commands[i], kRcvSendCmdBytes);
        }
        data->count = static_cast<int32_t>(std::clamp<long long>(count, INT32_MIN, INT32_MAX));
        return 0;
    }
    int KeskReceiverGetSaveCMDData(SRcvSaveCmdData* data) override {
        platform::LockGuard lock(m_mutex);
        if (data == nullptr || data->items == nullptr || !m_file.loaded) return -1;
        // A negative scripted result returns before data is touched. Zero or a positive one goes
        // on to fill it and returns 0.
        if (m_file.saveResult < 0) return m_file.saveResult;
        const long long count = rcvSimCount(m_file, kRcvSaveCmdBytes);
        const long long room = std::clamp<long long>(data->capacity, 0, kRcvCmdCapacity);
        for (long long i = 0; i < std::clamp(count, 0LL, room); ++i) {
            SRcvSaveCmdItem& item = data->items[i];
            item.length = rcvSimPiece(m_file, i, item.data, kRcvSaveCmdBytes);
            // The same delay goes into each item; it is 0 unless the "#rcvsim" line sets one.
            item.delayMs = m_file.delay;
        }
        data->portIndex = m_file.port;
        data->count = static_cast<int32_t>(std::clamp<long long>(count, INT32_MIN, INT32_MAX));
        return 0;
    }

private:
    platform::Mutex m_mutex;
    RcvDescription m_description;
    RcvSimFile m_file;
};

}  // namespace

IReceiverCardLibrary& receiverCardLibrary() {
    // Built at the first call, which the language makes safe between threads. All callers share
    // this one object, so a search or file load by one changes what the others see.
    static SimulatedReceiverCardLibrary library;
    return library;
}

}  // namespace platform
