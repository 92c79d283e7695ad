#include "upgrade/RkMainFwUpgrade.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/Platform.h"
#include "upgrade/FwFileUnpack.h"
#include "util/FileUtils.h"

namespace rkstaging {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The second word of the `file` tool's description (at most 128 bytes).
std::string fileTypeWord(const std::string& devicePath) {
    std::string out = platform::runShellCapture("file " + devicePath + " | awk -F \" \" '{print $2}'");
    if (out.size() > 128) out.resize(128);
    const size_t zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    return out;
}

}  // namespace

std::string createUpgradeFile(const SFwChipProgram* program, const SUpgradeFileTarget& target,
                              const std::function<std::string(const std::string& path)>& onMissing) {
    createDirectories(platform::resolvePath(target.directory));
    const std::string local = platform::resolvePath(target.file);
    FilePtr in(program != nullptr ? std::fopen(program->path.c_str(), "rb") : nullptr);
    FilePtr out(in ? std::fopen(local.c_str(), "wb") : nullptr);
    if (!in || !out) {
        logging::error("Failed to open files");
        return {};
    }
    std::vector<char> buffer(target.chunk);
    int64_t length = static_cast<int64_t>(program->dataEnd) - static_cast<int64_t>(program->dataStart);
    bool positioned = std::fseek(in.get(), static_cast<long>(program->dataStart), SEEK_SET) == 0;
    while (length > 0) {
        std::fill(buffer.begin(), buffer.end(), 0);
        const size_t n = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(target.chunk)));
        if (positioned) positioned = std::fread(buffer.data(), 1, n, in.get()) == n;
        if (std::fwrite(buffer.data(), 1, n, out.get()) != n) break;
        length -= static_cast<int64_t>(n);
    }
    in.reset();
    out.reset();
    if (!isRegularFile(local)) return onMissing(target.file);
    return target.file;
}

bool isGzipFile(const std::string& devicePath) { return fileTypeWord(devicePath).find("gzip") != std::string::npos; }

bool isZipFile(const std::string& devicePath) { return fileTypeWord(devicePath).find("Zip") != std::string::npos; }

bool upgradeGzip(CFwUpgradeBase& upgrader, const std::string& path, const SUnpackStep& step) {
    logging::info("upgradeGzip : {}", path);
    std::thread progress([&upgrader] { upgrader.fakeProgress(); });
    if (step.before) step.before();
    const bool succeeded = upgrader.runShellCommand(step.command, step.final);
    if (step.outcome) step.outcome(succeeded);
    progress.join();
    if (step.after) step.after();
    platform::runShellCommand("sync");
    upgrader.setUpgradePercent(10000);
    upgrader.reportUpgradeStatus();
    if (upgrader.result() == 0 && step.completionLine != nullptr) logging::info("{}", step.completionLine);
    return true;
}

}  // namespace rkstaging

CRKMainFwUpgrade::CRKMainFwUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const UploadRoute& route, CEventCreator* creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {
    logging::debug("CRKMainFwUpgrade constructed");
}

void CRKMainFwUpgrade::lockIO(bool lock) { logging::info("CRKMainFwUpgrade lockIO: {}", lock); }

void CRKMainFwUpgrade::upgrade() {
    static constexpr rkstaging::SUpgradeFileTarget kTarget{kUpdateDir, kArchive, 10485760};
    const std::string path = rkstaging::createUpgradeFile(m_program, kTarget, [this](const std::string& file) {
        logging::error("CRKMainFwUpgrade error : create upgrade file failed");
        removeRegularFile(platform::resolvePath(file));
        setUpgradeResult(2);
        setUpgradePercent(10000);
        reportUpgradeStatus();
        return file;
    });
    if (rkstaging::isGzipFile(path)) {
        rkstaging::SUnpackStep step;
        step.command = std::string("cd ") + kWorkDir + "/" + " && tar zxvf update.tar.gz -C " + kUpdateDir;
        step.final = false;
        step.outcome = [this](bool succeeded) {
            if (!succeeded) {
                logging::error("unzip rk Upgrade file failed");
                return;
            }
            logging::info("unzip rk Upgrade file success");
            afterUnpack();
        };
        step.completionLine = "CRKMainFwUpgrade upgrade succeed";
        rkstaging::upgradeGzip(*this, path, step);
        return;
    }
    logging::error("CRKMainFwUpgrade error : upgrade file format not supported");
    removeRegularFile(platform::resolvePath(kArchive));
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}

void CRKMainFwUpgrade::afterUnpack() {
    if (!isRegularFile(platform::resolvePath(kScript))) {
        logging::error("upgradeGzip : upgrade script not exists");
        setUpgradeResult(2);
        removeRegularFile(platform::resolvePath(kArchive));
        return;
    }
    switch (isBinValid()) {
        case EProgramCheck::Valid: setUpgradeResult(0); break;
        case EProgramCheck::Invalid:
            logging::error("upgradeGzip : upgrade file not valid");
            removeRegularFile(platform::resolvePath(kArchive));
            setUpgradeResult(1);
            break;
        case EProgramCheck::Unreadable:
            removeRegularFile(platform::resolvePath(kArchive));
            setUpgradeResult(2);
            break;
    }
}

CRKMainFwUpgrade::EProgramCheck CRKMainFwUpgrade::isBinValid() {
    namespace fs = std::filesystem;
    const std::string dir = std::string(kUpdateDir) + "/program";
    logging::info("file dir {}", dir);
    std::error_code ec;
    fs::directory_iterator it(platform::resolvePath(dir), ec);
    if (ec) {
        // An archive without a program folder cannot be judged: refused.
        logging::error("upgradeGzip : cannot list {}: {}", dir, ec.message());
        return EProgramCheck::Unreadable;
    }
    std::string program;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string full = dir + "/" + it->path().filename().string();
        logging::info("first file name:{}", full);
        if (full.find(".bin") != std::string::npos) {
            program = full;
            break;
        }
    }
    if (ec) {
        logging::error("upgradeGzip : cannot list {}: {}", dir, ec.message());
        return EProgramCheck::Unreadable;
    }
    if (program.empty()) return EProgramCheck::Valid;

    const std::string local = platform::resolvePath(program);
    const int64_t size = getFileSize(local);
    // A file shorter than its trailer holds no trailer at all.
    if (size < static_cast<int64_t>(sizeof(SArmVerInfo))) {
        logging::error("CRKMainFwUpgrade::isBinValid file {} fileLen = {}", program, size);
        return EProgramCheck::Invalid;
    }
    uint8_t trailer[sizeof(SArmVerInfo)] = {};
    std::ifstream in(local, std::ios::binary);
    in.seekg(size - static_cast<int64_t>(sizeof(trailer)));
    in.read(reinterpret_cast<char*>(trailer), sizeof(trailer));
    if (!in || in.gcount() != static_cast<std::streamsize>(sizeof(trailer))) {
        logging::error("CRKMainFwUpgrade::isBinValid cannot read {}", program);
        return EProgramCheck::Invalid;
    }
    if (!checkMainBoardProgramValidity(trailer, sizeof(trailer))) return EProgramCheck::Invalid;
    logging::info("MainBoardProgram valid");
    return EProgramCheck::Valid;
}

bool CRKMainFwUpgrade::checkMainBoardProgramValidity(const uint8_t* trailer, uint32_t length) {
    constexpr uint8_t kVideoProcessorType = 0x22;
    constexpr uint8_t kPcbCompatibleSetNum = 1;
    constexpr uint8_t kProgramType = 2;
    constexpr uint8_t kChipIdx = 0;
    constexpr uint8_t kProductType = 0;
    if (trailer == nullptr || (length & 0xFF) < sizeof(SArmVerInfo)) return false;
    SArmVerInfo info;
    std::memcpy(&info, trailer, sizeof(info));
    if (std::memcmp(info.ArmHead, "ARM:", 4) != 0) {
        logging::error("checkMainBoardProgramValidity Failed pVerInfo->ArmHead error");
        return false;
    }
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < sizeof(SArmVerInfo); ++i) sum = static_cast<uint8_t>(sum + trailer[i]);
    if (sum != info.checkSum) {
        logging::error("checkMainBoardProgramValidity Failed checkSum = {},pVerInfo->checkSum = {}", sum, info.checkSum);
        return false;
    }
    if (info.senderType != kVideoProcessorType) {
        logging::error("checkMainBoardProgramValidity Failed VIDEO_PROCESSOR_TYPE = {},pVerInfo->senderType = {}",
                       kVideoProcessorType, info.senderType);
        return false;
    }
    if (info.deviceType != kProductType) {
        logging::error("checkMainBoardProgramValidity Failed PRODUCT_TYPE = {},pVerInfo->deviceType= {}", kProductType,
                       info.deviceType);
        return false;
    }
    if (info.chipSerialNumber != kChipIdx) {
        logging::error("checkMainBoardProgramValidity Failed CHIP_IDX = {},pVerInfo->chipSerialNumber= {}", kChipIdx,
                       info.chipSerialNumber);
        return false;
    }
    if (info.armProgramType != kProgramType) {
        logging::error("checkMainBoardProgramValidity Failed PROGRAM_TYPE = {},pVerInfo->armProgramType= {}",
                       kProgramType, info.armProgramType);
        return false;
    }
    if (info.pcbCompatibleSetNum != kPcbCompatibleSetNum) {
        logging::error(
            "checkMainBoardProgramValidity Failed PCB_COMPATIBLE_SET_NUM = {},pVerInfo->pcbCompatibleSetNum = {}",
            kPcbCompatibleSetNum, info.pcbCompatibleSetNum);
        return false;
    }
    return true;
}
