// The image-library peer's answers (0x010100, through the real command
// table) followed by hosts' thumbnail reads and image imports, against a
// library storage under the data root that holds links leading out of it.
// Whatever the peer reports, nothing outside the storage is read or written:
// every thumbnail sent is a regular file inside the storage, and the files
// outside (beside the storage and behind its links) stay as they were.
//
// Input: records separated by a zero byte, at most 16. 'A' + JSON: a peer
// answer, where "@LIB@" stands for the storage and "@ROOT@" for the data
// root. 'T' + kind (modulo 3: no zero byte needed) + image id: a thumbnail
// read. 'I' + flags + name + '\n' + bytes: an import of the bytes under the
// name, with their right CRC when flags bit 0 is set.

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FuzzFrames.h"
#include "FuzzSupport.h"
#include "commands/base/HostCommand.h"
#include "commands/device/DeviceCommandRegistration.h"
#include "core/router/FrameParser.h"
#include "core/loop/LoopDoor.h"
#include "core/output/OutputFrame.h"
#include "media/ImageLibOpHandle.h"
#include "model/DeviceModel.h"
#include "support/ProcessModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/ImageLibInfo.h"
#include "protocol/ProtocolRegistration.h"
#include "support/FakeCoreServices.h"
#include "support/HandedLinks.h"
#include "support/HostFrameBuilder.h"
#include "util/ConfinedDir.h"
#include "util/Crc32.h"
#include "FuzzTarget.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "OUTSIDE-THE-LIBRARY";

// Every request is the peer's; jobs the answers start are not run.
class CPeerContext : public fuzzsupport::CProcessModelContext {
public:
    bool runJob(const std::shared_ptr<CBaseEvent>&) override { return false; }
    bool isCommunicationObject(const SFrameRoute&, int object) override { return object == 15; }
};

std::string storage() { return SImageLibInfo::storageDir(); }
std::string outside() { return fuzzsupport::dataRoot() + "/outside"; }

// The library as the peer left it, with links that lead out: to a file, to
// a directory, and a directory of the storage's own name beside it.
void makeLibrary() {
    std::error_code ec;
    fs::remove_all(storage(), ec);
    fs::create_directories(storage() + "/thumbs");
    fs::create_directories(storage() + "/origin");
    std::ofstream(storage() + "/thumbs/t1_large.png") << "thumbnail 1";
    std::ofstream(storage() + "/origin/a.jpg") << "picture a";
    fs::create_symlink(outside() + "/secret", storage() + "/thumbs/leak_large.png");
    fs::create_symlink(outside() + "/secret", storage() + "/origin/leak.jpg");
    fs::create_symlink(outside(), storage() + "/out");
}

// What lies outside the storage: every path under the data root with its
// size, and the secret's bytes.
std::map<std::string, uintmax_t> outsideState() {
    std::map<std::string, uintmax_t> state;
    const std::string lib = fs::weakly_canonical(storage()).string();
    for (auto it = fs::recursive_directory_iterator(fuzzsupport::dataRoot()); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        if (path == lib || path.rfind(lib + "/", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code ec;
        state[path] = it->is_regular_file(ec) ? it->file_size(ec) : 0;
    }
    return state;
}

void setUp() {
    fuzzsupport::dataRoot();
    fuzzsupport::quietLogging();
    registerProtocolFrameClasses();
    registerDeviceCommandClasses();
    fs::create_directories(outside());
    std::ofstream(outside() + "/secret") << kSecret;
    testsupport::processModel();
}

std::string substituted(std::string text) {
    const std::pair<std::string, std::string> marks[] = {{"@LIB@", storage()}, {"@ROOT@", fuzzsupport::dataRoot()}};
    for (const auto& [mark, value] : marks) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

void peerAnswer(CHtaParser& parser, const std::string& json) {
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0101;
    spec.subCmdNum = 0x00;
    const std::string text = substituted(json);
    if (text.size() > 60000) return;
    const std::vector<uint8_t> bytes = testsupport::buildHostFrame(spec, std::vector<uint8_t>(text.begin(), text.end()));
    auto frame = std::make_shared<_stFrameWrapper>(true);
    frame->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    frame->channelType = FrameChannelType_HTA_LAN;
    parser.parse(frame);
}

// The jobs read the library the peer's answers filled and send through the
// case's core, as the media workers hand them.
SMediaLinks jobLinks(testsupport::FakeCoreServices& core) {
    static CInlineLoopDoor loop;
    SMediaLinks links = testsupport::withHandedLinksOnModel<SMediaLinks>({.core = &core}, testsupport::processModel(), loop);
    links.output = &core;
    return links;
}

// A thumbnail sent must be a regular file inside the storage, byte for byte.
void checkThumbnails(testsupport::FakeCoreServices& core, const std::string& dir) {
    for (const auto& output : core.outputFrames) {
        std::string block;
        for (const FrameWrapperPtr& w : output->getFrameWrappers()) {
            if (w->bufferSize > 26) block.append(reinterpret_cast<const char*>(w->data) + 26, w->bufferSize - 26);
        }
        if (block.size() < 88) std::abort();
        const std::string name(block.data() + 24, strnlen(block.data() + 24, 64));
        const std::string bytes = block.substr(88);
        if (bytes.find(kSecret) != std::string::npos || !isInsideDirectory(dir, storage())) std::abort();
        struct stat st {};
        if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
        std::ifstream in(dir + "/" + name, std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(in), {}) != bytes) std::abort();
    }
    core.outputFrames.clear();
}

void thumbnailRead(testsupport::FakeCoreServices& core, uint8_t kind, uint8_t imageId) {
    std::array<uint8_t, 12> request{};
    request[7] = kind;
    request[8] = imageId;
    SImageLibInfo& lib = testsupport::processModel().getDeviceParam().getImageLibInfo();
    lib.setImageInUse(1, imageId);
    CImageLibOpHandle job(CImageLibOpHandle::kReadFile, request,
        SReplyTarget{.channel = FrameChannelType_HTA_LAN, .requestId = 1});
    job.setLinks(jobLinks(core));
    job.readFile();
    checkThumbnails(core, lib.getThumbnailDirPath());
}

void import(testsupport::FakeCoreServices& core, const std::string& record) {
    if (record.size() < 2) return;
    const size_t end = record.find('\n', 1);
    const std::string name = record.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    const std::string bytes = end == std::string::npos ? std::string() : record.substr(end + 1);
    const uint32_t crc = (static_cast<uint8_t>(record[0]) & 1) != 0
                             ? CCrc32().update(bytes.data(), static_cast<uint32_t>(bytes.size()), true)
                             : 0x12345678u;
    std::vector<uint8_t> piece(20, 0);
    for (int i = 0; i < 4; ++i) piece[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
    SImageLibImport collected;
    collected.fileName = name;
    collected.length = static_cast<uint32_t>(bytes.size());
    collected.buffer.reset(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), collected.buffer.get());
    CImageLibOpHandle job(CImageLibOpHandle::kOpImportFile, {},
        SReplyTarget{.channel = FrameChannelType_HTA_LAN, .requestId = 1});
    job.setLinks(jobLinks(core));
    job.setImport(piece, std::move(collected));
    job.importFile();
    core.jobs.clear();
}

}  // namespace

TAMRIK_FUZZ_TARGET(image_lib_peer) {
    static const bool ready = (setUp(), true);
    (void)ready;
    static CPeerContext context;
    static CHtaParser parser;
    static const bool handing = (fuzzsupport::handFrames(parser, context), true);
    (void)handing;
    testsupport::FakeCoreServices core;
    core.onSendRaw = fuzzsupport::touchAnswer;  // answers sent to it are read through
    SImageLibInfo& lib = testsupport::processModel().getDeviceParam().getImageLibInfo();
    lib.clear();
    makeLibrary();
    const std::map<std::string, uintmax_t> before = outsideState();

    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    for (int count = 0; count < 16 && at < input.size(); ++count) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos) end = input.size();
        const std::string record = input.substr(at, end - at);
        at = end + 1;
        if (record.empty()) continue;
        const std::string body = record.substr(1);
        switch (record[0]) {
            case 'A': peerAnswer(parser, body); break;
            case 'T':
                if (body.size() >= 2) thumbnailRead(core, static_cast<uint8_t>(body[0]) % 3, static_cast<uint8_t>(body[1]));
                break;
            case 'I': import(core, body); break;
            default: break;
        }
    }
    std::ifstream secret(outside() + "/secret", std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(secret), {}) != kSecret || outsideState() != before) std::abort();
    lib.clear();
    lib.setImageInUse(0, 0);
    return 0;
}
