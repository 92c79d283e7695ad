// Row 0x010100: the image-library peer's answers (JSON in the payload).
// Only the connection registered as object 15 is heard; the answers fill the
// image-library record on the loop thread, count awaited answers, or start
// a refresh. Nothing is answered.

#include "commands/device/DeviceTables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/JsonTeardown.h"

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "media/ImageLibOpHandle.h"
#include "model/state/BasicData.h"
#include "model/state/ImageLibInfo.h"
#include "util/Charset.h"
#include "util/ConfinedDir.h"

namespace {

using nlohmann::json;

constexpr const char* kClassName = "CHostToArmFrame010100";
constexpr int kPeerObject = 15;
// Equals 1024 * 1024 * 1024 bytes, 1 GiB. resImageLibInfo reports it as the total when the peer's
// totalStorageCapacity is absent or not an unsigned integer.
constexpr uint64_t kDefaultCapacity = 1073741824ull;

// Members of the wrong type count as absent.
std::optional<int64_t> intOf(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    // True for signed and unsigned integers but not for floats, so 5 is taken while 5.0 and "5"
    // count as absent.
    if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

std::optional<uint64_t> u64Of(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    // The parser stores an integer without a minus sign as unsigned, so -1 fails this test and the
    // caller keeps its default.
    if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
}

std::optional<std::string> textOf(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Returns a pointer into obj, valid only while that value lives and stays unchanged. Null means
// the member is missing or no array; that is logged here under the reader's name, and the callers
// then give up the whole answer.
const json* arrayOf(const json& obj, const char* key, const char* reader) {
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end() && it->is_array()) return &*it;
    }
    logging::error("{}/{} image vector is not array!\n", kClassName, reader);
    return nullptr;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xE4 would otherwise be negative,
// compare below 0x20 and get every non-ASCII name refused.
bool isControl(char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }

bool hasControl(const std::string& s) { return std::any_of(s.begin(), s.end(), isControl); }

// A file name the peer reports is joined to its directory when a host reads
// it: one plain name only.
bool safeFileName(const std::string& name) {
    // The test for ".." looks anywhere in the name, so "a..b.png" is refused as well as
    // "../b.png".
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos && !hasControl(name);
}

// A directory: absolute, without ".." or control characters.
bool safeDirectory(const std::string& dir) {
    return !dir.empty() && dir[0] == '/' && dir.find("..") == std::string::npos && dir.find('\\') == std::string::npos &&
           !hasControl(dir);
}

// A directory the peer reports is taken only inside the storage the device
// gives the library, compared by canonical path: the peer is a program on
// the device and keeps its pictures there.
std::optional<std::string> libraryDirectory(const json& data, const char* key) {
    std::optional<std::string> dir = textOf(data, key);
    // An absent member comes back as the empty optional without a log line; only a directory that
    // was named and refused is logged below. The caller treats both alike and leaves its path at
    // the default.
    if (!dir || (safeDirectory(*dir) && isInsideDirectory(*dir, SImageLibInfo::storageDir()))) return dir;
    std::string shown = *dir;
    // Control characters are masked in a copy for the log, so that a line break in the peer's text
    // cannot split the log line.
    std::replace_if(shown.begin(), shown.end(), isControl, '?');
    logging::error("{}/{}: {} \"{}\" is not inside the image library's storage, refused", kClassName, "resImageLibInfo",
                   key, shown);
    return std::nullopt;
}

// The file of an export is taken as the library's directories are: an
// absolute path of a plain name inside the library's storage, compared by
// canonical path. The backup opens it again with the same care.
bool isLibraryFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string storage = SImageLibInfo::storageDir();
    // The conditions run left to right, so the path is cut only once a slash is known to exist:
    // "/a/b/lib.zip" gives the directory "/a/b" and the name "lib.zip". The full path is checked
    // besides its directory because the last entry can itself be a link that leads elsewhere.
    return safeDirectory(path) && slash != std::string::npos && isPlainEntryName(path.substr(slash + 1)) &&
           isInsideDirectory(path.substr(0, slash), storage) && isInsideDirectory(path, storage);
}

// The field is zeroed first, so a shorter text leaves no old bytes behind. The cut is made after
// the conversion and counts GB2312 bytes, not characters; a text of 32 bytes or more fills the
// field with no terminator, so readers must stop at 32.
void putGb2312(char (&field)[32], const std::string& utf8) {
    const std::string gb = utf8StringToGb2312(utf8);
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, gb.data(), std::min(gb.size(), sizeof(field)));
}

// The job gets an all-zero head and a reply target naming channel 1, not the connection that sent
// the answer. A job that cannot be queued is only logged; what the caller has already put in the
// record stays.
void queueRefresh(CCommandCall& c) {
    auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdate, std::array<uint8_t, 12>{},
                                                   SReplyTarget{.channel = 1});
    if (!c.context.runJob(job)) logging::error("{}: the image library refresh was not queued", kClassName);
}

SImageLibInfo& libraryOf(CCommandCall& c) { return c.deviceRecord().getImageLibInfo(); }

// Everything is gathered in locals before the record is touched, so an answer without its list
// changes nothing. An empty list is accepted and hands over an empty set of pending ids.
void resImageLibInfo(CCommandCall& c, const json& data) {
    if (data.is_null()) return;
    const json* list = arrayOf(data, "imageIdList", "resImageLibInfo");
    if (list == nullptr) return;
    SImageLibState state;
    state.totalStorageCapacity = kDefaultCapacity;
    if (auto dir = libraryDirectory(data, "originImageDirPath")) state.originImageDirPath = *dir;
    if (auto dir = libraryDirectory(data, "thumbnailImageDirPath")) state.thumbnailImageDirPath = *dir;
    if (auto v = u64Of(data, "totalStorageCapacity")) state.totalStorageCapacity = *v;
    if (auto v = u64Of(data, "usedStorageCapacity")) state.usedStorageCapacity = *v;
    if (auto v = intOf(data, "originImageCount")) state.originImageCount = static_cast<uint16_t>(*v);
    std::vector<int32_t> ids;
    for (const json& id : *list) {
        // Entries that are not integers are skipped; the others keep the peer's order.
        if (id.is_number_integer()) ids.push_back(static_cast<int32_t>(id.get<int64_t>()));
    }
    SImageLibInfo& lib = libraryOf(c);
    lib.setLibInfo(state);
    lib.setPendingIds(ids);
    lib.setLibStatus(1);
    // The answer is counted last, and only when its list was accepted: the early returns above do
    // not count it.
    lib.addUpdateDone();
}

// Each object in the list becomes one image record; a number that is missing or of the wrong type
// becomes 0. The answer counts once as done, however many images it holds.
void resImageInfo(CCommandCall& c, const json& data) {
    if (data.is_null()) return;
    const json* list = arrayOf(data, "imageInfoList", "resImageInfo");
    if (list == nullptr) return;
    SImageLibInfo& lib = libraryOf(c);
    for (const json& e : *list) {
        if (!e.is_object()) continue;
        SImageLibImageInfo info;
        info.imageId = static_cast<int32_t>(intOf(e, "imageId").value_or(0));
        info.imageType = static_cast<uint8_t>(intOf(e, "imageType").value_or(0));
        info.width = static_cast<uint16_t>(intOf(e, "width").value_or(0));
        info.height = static_cast<uint16_t>(intOf(e, "height").value_or(0));
        info.size = static_cast<uint32_t>(intOf(e, "size").value_or(0));
        info.bitDepth = static_cast<uint8_t>(intOf(e, "bitDepth").value_or(0));
        info.colorSpace = static_cast<uint8_t>(intOf(e, "colorSpace").value_or(0));
        info.colorGamut = static_cast<uint8_t>(intOf(e, "colorGamut").value_or(0));
        // The peer sends UTF-8 while the record keeps GB2312, the form in which hosts also send
        // these texts.
        if (auto s = textOf(e, "remarks")) putGb2312(info.remarks, *s);
        if (auto s = textOf(e, "imageShowName")) putGb2312(info.imageShowName, *s);
        // A refused file name does not drop the image: it is added with the name left at its
        // default.
        if (auto s = textOf(e, "imageFileName"); s && safeFileName(*s)) info.imageFileName = *s;
        lib.addImageInfo(info.imageId, info);
    }
    lib.addUpdateDone();
}

// Tested in order, by substring: a name holding both "large" and "medium" gives 0, and one holding
// neither gives 2. The number tells setImageFileName which of the image's file names to set.
uint8_t thumbnailKind(const std::string& name) {
    if (name.find("large") != std::string::npos) return 0;
    if (name.find("medium") != std::string::npos) return 1;
    return 2;
}

void resThumbnailInfo(CCommandCall& c, const json& data) {
    if (data.is_null()) return;
    const json* list = arrayOf(data, "thumbnailInfoList", "resThumbnailInfo");
    if (list == nullptr) return;
    SImageLibInfo& lib = libraryOf(c);
    for (const json& e : *list) {
        const auto id = static_cast<int32_t>(intOf(e, "imageId").value_or(0));
        // The order of the tests matters: a const json must not be indexed with a key it lacks, so
        // contains comes before the brackets. An entry that is no object got id 0 on the line
        // above and is dropped here.
        if (!e.is_object() || !e.contains("thumbnailFileNameList") || !e["thumbnailFileNameList"].is_array()) continue;
        for (const json& n : e["thumbnailFileNameList"]) {
            if (!n.is_string()) continue;
            const std::string name = n.get<std::string>();
            if (!safeFileName(name)) {
                logging::error("{}/{}: thumbnail name of image {} refused", kClassName, "resThumbnailInfo", id);
                // Only this name is skipped; the image's other thumbnails are still taken.
                continue;
            }
            lib.setImageFileName(id, thumbnailKind(name), name);
        }
    }
    lib.addUpdateDone();
}

// Each object in the list adds one usage; a missing text becomes empty and a missing number 0.
void resUsageInfo(CCommandCall& c, const json& data) {
    if (data.is_null()) return;
    const json* list = arrayOf(data, "usageInfoList", "resUsageInfo");
    if (list == nullptr) return;
    SImageLibInfo& lib = libraryOf(c);
    for (const json& e : *list) {
        if (!e.is_object()) continue;
        SImageLibUsage usage;
        usage.imageId = static_cast<uint32_t>(intOf(e, "imageId").value_or(0));
        usage.usage = textOf(e, "usage").value_or("");
        usage.usageKey = static_cast<uint32_t>(intOf(e, "usageKey").value_or(0));
        lib.addUsage(usage);
    }
    lib.addUpdateDone();
}

void resImageOpResult(CCommandCall& c, const json& data) {
    if (data.is_null()) return;
    const std::string op = textOf(data, "operationSubCommand").value_or("");
    const int64_t id = intOf(data, "imageId").value_or(0);
    // Result codes differ between the readers: here 0 is success, in resImportImageResult 0 is
    // failure, and in resExportImageResult 1 is success and 255 means still running.
    const int64_t result = intOf(data, "operationResult").value_or(0);
    logging::info("{}/{} {}: id={}, result={}", kClassName, "resImageOpResult", op, id, result);
    if (result != 0) return;
    logging::info("update ImageLib");
    // The record is not edited from this answer; the queued refresh is what brings it up to date.
    libraryOf(c).setLibStatus(1);
    queueRefresh(c);
}

// Turns the peer's reason into the code kept for the imported file. Zero is never returned, since
// resAddImageResult stores 0 for success. A missing reason arrives as 0 and so becomes 0xFFFF.
int32_t failureCode(int64_t reason) {
    switch (reason) {
        case 1: case 2: case 5: case 6: return 1;
        case 3: return 3;
        case 4: return 12;
        default: return 0xFFFF;
    }
}

void resAddImageResult(CCommandCall& c, const json& data) {
    if (data.is_null()) return;
    const json* ok = arrayOf(data, "successImageList", "resAddImageResult");
    if (ok == nullptr) return;
    // Both lists are looked up before anything is stored, so an answer lacking either changes
    // nothing. Either may be empty.
    const json* failed = arrayOf(data, "failureImageList", "resAddImageResult");
    if (failed == nullptr) return;
    SImageLibInfo& lib = libraryOf(c);
    for (const json& e : *ok) {
        lib.addPendingId(static_cast<int32_t>(intOf(e, "imageId").value_or(0)));
        // Replaces the 255 that the import notice stored under the announced name, so the peer has
        // to report the same name for the entry to be found.
        lib.setImportFileId(textOf(e, "imageName").value_or(""), 0);
    }
    for (const json& e : *failed) {
        const std::string name = textOf(e, "imageName").value_or("");
        const int64_t reason = intOf(e, "reason").value_or(0);
        logging::info("{}/{} {} import fail! reason={}", kClassName, "resAddImageResult", name, reason);
        lib.setImportFileId(name, failureCode(reason));
    }
    // With failures alone the library has gained nothing and its status stays, but the answer
    // still counts as done.
    if (!ok->empty()) lib.setLibStatus(1);
    lib.addUpdateDone();
}

void resExportImageResult(CCommandCall& c, const json& data) {
    SImageLibInfo& lib = libraryOf(c);
    // State 1 is final here: a repeated or late answer can no longer change the path or the state.
    // Until then 255 may come any number of times.
    if (lib.getPackZipState() == 1) return;
    const int64_t result = intOf(data, "operationResult").value_or(0);
    if (result == 255) {
        logging::info("export image library executing");
        lib.setPackZipState(255);
    } else if (result == 1) {
        std::string path = textOf(data, "imgLibFilePath").value_or("");
        if (!path.empty() && !isLibraryFile(path)) {
            std::string shown = path;
            std::replace_if(shown.begin(), shown.end(), isControl, '?');
            logging::error("{}/{}: imgLibFilePath \"{}\" is not inside the image library's storage, refused",
                           kClassName, "resExportImageResult", shown);
            path.clear();  // as if the peer had named none: the backup goes without the library
        }
        // Stored before the state turns 1, so that state 1 implies the path of this answer is in
        // place, which may be empty.
        lib.setExportZipPath(path);
        logging::info("{} imageLibraryZipFilePath {}", "resExportImageResult", path);
        logging::info("export image library succeed");
        lib.setPackZipState(1);
    } else {
        logging::info("export image library failed");
        // Any other result becomes the state as it is; a missing one gives 0.
        lib.setPackZipState(static_cast<int32_t>(result));
    }
}

void resImportImageResult(CCommandCall& c, const json& data) {
    const std::optional<int64_t> result = intOf(data, "operationResult");
    // A missing result counts as failure, and nothing is stored or refreshed then. Past this test
    // data is known to be an object, since intOf found a member in it.
    if (!result || *result == 0) {
        logging::error("image library import failed");
        return;
    }
    SImageLibImportResult record;
    record.value = static_cast<uint32_t>(*result);
    record.state = static_cast<uint32_t>(intOf(data, "backupType").value_or(0));
    if (data.contains("idMapList") && data["idMapList"].is_array()) {
        for (const json& e : data["idMapList"]) {
            const auto src = intOf(e, "srcImgId");
            const auto dst = intOf(e, "destImgId");
            // A pair needs both ids: srcImgId 3 with destImgId 8 gives (3, 8), while an entry with
            // only one of them is left out.
            if (src && dst) record.idTable.emplace_back(static_cast<int32_t>(*src), static_cast<int32_t>(*dst));
        }
    }
    SImageLibInfo& lib = libraryOf(c);
    // The result and its id table are in the record before the refresh job is queued.
    lib.setImportResult(record);
    lib.setLibStatus(1);
    queueRefresh(c);
}

// Checks the sender first, then the JSON and its two command names, and only then picks a reader
// by subCommand. Each failed check logs and returns, leaving the record as it was.
void peerAnswer(CCommandCall& c) {
    logging::info("{} ImageLib start...", kClassName);
    // Only the registered peer speaks for the library; anyone else is ignored.
    if (!c.context.isCommunicationObject(c.request().route, kPeerObject)) {
        logging::error("{} ImageLib: not from the image library peer, ignored", kClassName);
        return;
    }
    // Takes no more than was received, even if the payload buffer is longer: filler bytes after
    // the JSON text would not belong to it.
    const std::string text(c.p.begin(), c.p.begin() + static_cast<std::ptrdiff_t>(std::min(c.p.size(), c.received())));
    logging::debug("{} ImageLib command context:{}", kClassName, text);
    json root;
    // Declared after root and so destroyed before it, on every return path, while root still
    // exists.
    const CJsonRelease rootGoes(root);
    if (!jsonteardown::parse(text, root) || !root.is_object()) {
        logging::error("{} ImageLib jsRoot.is_null()", kClassName);
        return;
    }
    const auto commandType = textOf(root, "commandType");
    const auto subCommand = textOf(root, "subCommand");
    if (!commandType || !subCommand) {
        logging::error("{} ImageLib jsRoot has not command", kClassName);
        return;
    }
    if (*commandType != "ImageLib") {
        logging::error("{} ImageLib jsRoot command is not \"ImageLib\"", kClassName);
        return;
    }
    logging::info("{} ImageLib command:{}", kClassName, *subCommand);
    // Without a "data" member this is null. Most readers return on null at once; the export and
    // import readers instead see a missing operationResult, which both take as failure.
    const json data = root.contains("data") ? root["data"] : json();
    using Reader = void (*)(CCommandCall&, const json&);
    static const std::pair<const char*, Reader> kReaders[] = {
        {"res_imageLib", resImageLibInfo},         {"res_imageInfo", resImageInfo},
        {"res_imageThumbnail", resThumbnailInfo},  {"res_usageInfo", resUsageInfo},
        {"res_imageOperation", resImageOpResult},  {"res_addImageList", resAddImageResult},
        {"res_exportImgLib", resExportImageResult}, {"res_importImgLib", resImportImageResult},
    };
    for (const auto& [name, reader] : kReaders) {
        // An unknown subCommand matches no entry and has no effect beyond the log line above.
        if (*subCommand == name) reader(c, data);
    }
}

}  // namespace

std::span<const SCommandRow> imageLibPeerAnswerRows() {
    // Static because the returned span only points at the rows and must not outlive them.
    static const SCommandRow kRows[] = {
        {.number = 0x010100, .payloadLen = kWholePayload, .handler = peerAnswer, .dump = EDump::None},
    };
    return kRows;
}
