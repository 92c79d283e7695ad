#pragma once
// Every operation on a parameter directory: category paths, finding, listing
// and removing category files, the numbers carried in file names, the CRC-32
// of a file and the MD5 of a whole directory, and the atomic file write that
// every writer uses. Stateless: any thread may call any operation; keeping
// two users off one directory is the callers' concern.
//
// Names are matched and parsed only below the directory given (or on the
// last path components), so a data root whose path happens to hold "og",
// "crc", "md5", "idx" or "json" never changes a result.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class COpProcessorParamFile {
public:
    COpProcessorParamFile() = default;
    virtual ~COpProcessorParamFile() = default;

    // Name parsers; a missing marker or a malformed number gives 0 / "".
    static uint32_t parseFileCrc(const std::string& path);
    static uint32_t parseFileIdx(const std::string& path);
    // A package's index: the number after "idx" (0 without one). False when
    // it does not fit below 2^32-1 (kMaxPackageIdx is the highest a package
    // of this service has): such a file is no package of ours.
    static constexpr uint32_t kMaxPackageIdx = 0xFFFFFFFEu;
    static bool parsePackageIdx(const std::string& path, uint32_t& idx);
    static uint8_t parseOutputGroupIdx(const std::string& path);
    static std::string parseFileMd5(const std::string& path);

    // CRC-32 of a file's bytes (zlib's crc32); 0 when it cannot be read.
    static uint32_t getFileCrc(const std::string& path);
    // MD5 over the contents of every regular file under dir, in bytewise
    // order of the paths relative to dir. With extraName set, extraBytes
    // enter as if they were a file of that relative path (the profile being
    // named after the digest). A missing directory hashes as empty input.
    static std::string getDirMd5(const std::string& dir, const std::string& extraName = "",
                                 const std::string* extraBytes = nullptr);
    // The regular files under dir (every depth), relative paths sorted bytewise.
    static std::vector<std::string> listRegularFilesSorted(const std::string& dir);

    // Listing: nameText and typeText must both occur in the path below dir
    // (an empty text matches all); descend adds the immediate subdirectories.
    static std::vector<std::string> listFilesMatching(const std::string& nameText, const std::string& typeText,
                                                      const std::string& dir, bool descend);
    static std::vector<std::string> listFiles(const std::string& nameText, const std::string& typeText,
                                              const std::string& dir) {
        return listFilesMatching(nameText, typeText, dir, false);
    }
    static std::vector<std::string> listFilesOfTypeWithSubdirs(const std::string& typeText, const std::string& dir) {
        return listFilesMatching("", typeText, dir, true);
    }
    static std::vector<std::string> listJsonFiles(const std::string& dir) {
        return listFilesMatching("", "json", dir, false);
    }
    // The files of one category of dir: named nameText, "_" and the rest
    // of the name ("_crc<n>.json", "_md5..."); temporary names are none.
    static std::vector<std::string> listCategoryFiles(const std::string& nameText, const std::string& dir);
    static std::string findJsonFile(const std::string& nameText, const std::string& dir);
    // Removes the category's files, except keep (a full path) when given.
    // False (errno set) when one of them could not be removed.
    static bool removeJsonFiles(const std::string& nameText, const std::string& dir, const std::string& keep = "");
    static std::vector<std::string> listDirsMatching(const std::string& text, const std::string& dir);
    static std::string findDir(const std::string& text, const std::string& dir);
    // False (errno set) when one of them could not be removed.
    static bool removeDirsMatching(const std::string& text, const std::string& dir);

    // The category of one file a file of a parameter directory belongs to
    // (path relative to the directory), or "" for any other file:
    // "basicParam", "secureParam", "monitorParam", "profile",
    // "previewBoard/previewBoardParam", "inputBoard/s3b16param",
    // "outputBoard/…", "outputGroup/og1/ogParam", "outputGroup/og1/presetParam"
    // (one group's files, whatever the position in their directory's name).
    static std::string oneFileCategory(const std::string& relativePath);
    // The files (relative paths, sorted) of dir that share a category of one
    // file, each such set with the file the later save wrote first (the
    // newer modification time; of equal times the greater name).
    static std::vector<std::vector<std::string>> filesSharingACategory(const std::string& dir);

    // Category paths (the bare path a file is named from).
    static std::string getProfilePath(const std::string& dir) { return dir + "/profile"; }
    static void removeProfileFiles(const std::string& dir, const std::string& keep = "") {
        removeJsonFiles("profile", dir, keep);
    }
    static std::string makeImageLibDir(const std::string& dir);
    static std::string getImageLibDir(const std::string& dir) { return dir + "/imageLib"; }
    static std::string getBasicParamPath(const std::string& dir) { return dir + "/basicParam"; }
    static std::string findBasicParamFile(const std::string& dir) { return findJsonFile("basicParam", dir); }
    static std::string getSecureParamPath(const std::string& dir) { return dir + "/secureParam"; }
    static std::string findSecureParamFile(const std::string& dir) { return findJsonFile("secureParam", dir); }
    static std::string getMonitorParamPath(const std::string& dir) { return dir + "/monitorParam"; }
    static std::string findMonitorParamFile(const std::string& dir) { return findJsonFile("monitorParam", dir); }
    static std::string getPreviewBoardDir(const std::string& dir);
    static std::string getPreviewBoardParamPath(const std::string& dir) {
        return dir + "/previewBoard/previewBoardParam";
    }
    static std::string findPreviewBoardParamFile(const std::string& dir) {
        return findJsonFile("previewBoardParam", getPreviewBoardDir(dir));
    }
    static std::string boardName(int slot, int boardType);
    static std::string getInputBoardDir(const std::string& dir);
    static std::string findInputBoardParamFile(int slot, int boardType, const std::string& dir) {
        return findJsonFile(boardName(slot, boardType), getInputBoardDir(dir));
    }
    static std::string getOutputBoardDir(const std::string& dir);
    static std::string findOutputBoardParamFile(int slot, int boardType, const std::string& dir) {
        return findJsonFile(boardName(slot, boardType), getOutputBoardDir(dir));
    }
    static std::string getOutputGroupDir(const std::string& dir);
    static std::string getOutputGroupParamDir(int position, int groupIdx, const std::string& dir);
    static std::string getOgParamPath(int position, int groupIdx, const std::string& dir) {
        return getOutputGroupParamDir(position, groupIdx, dir) + "/ogParam";
    }
    static std::string getPresetParamPath(int position, int groupIdx, const std::string& dir) {
        return getOutputGroupParamDir(position, groupIdx, dir) + "/presetParam";
    }
    static std::string findOgParamFile(int groupIdx, const std::string& dir);
    static bool removeOutputGroupDirs(int groupIdx, const std::string& dir);
    static bool removeOutputGroupRoot(const std::string& dir) { return removeDirsMatching("outputGroup", dir); }
    static std::vector<std::pair<uint8_t, std::string>> listOgParamFiles(const std::string& dir);
    static std::map<uint8_t, std::string> listPresetParamFiles(const std::string& dir);

    // The category name with its CRC: bare + "_crc" + crc + ".json".
    static std::string crcName(const std::string& barePath, uint32_t crc) {
        return barePath + "_crc" + std::to_string(crc) + ".json";
    }

    // The whole file as text (one read into a buffer of the file's size, with
    // room after it for a parameter document to parse it in place); false
    // when it cannot be opened or read.
    static bool readTextFile(const std::string& path, std::string& out);

    // Writes bytes to path atomically: a unique temporary name in the same
    // directory (never a category or package name), checked write, fsync,
    // close, rename, directory fsync. On failure the previous file stays,
    // the temporary is removed and false is returned, errno telling the
    // first step that failed.
    static bool writeFileAtomic(const std::string& path, const std::string& bytes);
    // The text of an errno for a log line ("no system error" for 0).
    static std::string errorText(int error);
    // A unique temporary name in dir, marked so that no listing of category
    // files or packages takes it and the batch start can sweep it.
    static std::string makeTempPath(const std::string& dir);
    static bool isTempName(const std::string& name);
    // Removes temporary files left by an interrupted write in dir and its
    // subdirectories (any depth).
    static void removeStaleTempFiles(const std::string& dir);
    static bool syncDir(const std::string& dir);
    // The directory sync after a rename that put a file in place: the file
    // stands whatever the sync says, so a failure is logged and the sync
    // tried again, never reported as a failure of what is already done.
    static void syncDirAfterRename(const std::string& dir);
};
