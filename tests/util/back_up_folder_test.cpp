// Reading a backup folder: what counts as a backup, which of two files with
// one idx is the backup, and what a file holds on disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "util/BackUpFolder.h"
#include "util/FileUtils.h"

namespace {

// Sets a file's modification time (seconds since the epoch).
void setModified(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

TEST(BackUpFolder, TheIdxEndsTheNameWithinTheBound) {
    const struct {
        const char* fileName;
        std::optional<uint32_t> idx;
        const char* name;
    } cases[] = {
        {"backup_idx4.zip", 4, "backup"},
        {"b1_idx0.zip", 0, "b1"},
        {"b1_imageLibrary_idx12.zip", 12, "b1_imageLibrary"},
        {"myidx5.zip_idx3.zip", 3, "myidx5.zip"},  // a name that itself looks like an idx
        {"a_idx7.zip_idx9.zip", 9, "a_idx7.zip"},
        {"b_idx007.zip", 7, "b"},
        {"b_idx999999999.zip", 999999999, "b"},   // the bound itself
        {"b_idx1000000000.zip", std::nullopt, ""},  // past the bound
        {"b_idx4294967295.zip", std::nullopt, ""},  // where a 32-bit idx would wrap
        {"b_idx99999999999.zip", std::nullopt, ""},
        {"noidx.zip", std::nullopt, ""},
        {"_idx3.zip", std::nullopt, ""},  // no name
        {"b_idx.zip", std::nullopt, ""},
        {"b_idx5.zipx", std::nullopt, ""},  // must end the name
        {"b_idx5.zip.old", std::nullopt, ""},
        {"b_idx5xzip", std::nullopt, ""},
        {"b_idx-5.zip", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        std::string name;
        EXPECT_EQ(backUpIdxOfName(c.fileName, &name), c.idx) << c.fileName;
        if (c.idx) {
            EXPECT_EQ(name, c.name) << c.fileName;
        }
    }
}

// What a host or another program may leave in the folder: a name past the
// bound, a second file of one idx, a link out of the data root, a directory,
// a sparse file, anything else. Only backups are read, of two files of an
// idx the one written first is the backup whatever their names or the
// folder's order, and the skipped are kept and said once.
TEST(BackUpFolder, OnlyRegularFilesWithAnIdxAreBackUpsAndTheFirstWrittenHoldsItsIdx) {
    testsupport::TempDataRoot root;
    const std::string dir = root.at("/backups");
    root.writeFile("/backups/b_idx1.zip", "second of idx 1");
    root.writeFile("/backups/a_idx1.zip", "first of idx 1");
    setModified(dir + "/a_idx1.zip", 1000);
    setModified(dir + "/b_idx1.zip", 2000);
    root.writeFile("/backups/x_idx4294967295.zip", "past the bound");
    root.writeFile("/backups/notes.txt", "not a backup");
    root.writeFile("/backups/.tmp-1-2", "a copy under way");
    root.writeFile("/outside/settings.zip", "outside the folder");
    ASSERT_EQ(::symlink(root.at("/outside/settings.zip").c_str(), (dir + "/link_idx2.zip").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/dir_idx3.zip").c_str(), 0755), 0);
    // 3 GiB long, nothing written.
    const std::string sparse = dir + "/sparse_idx5.zip";
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
    ::close(fd);

    testsupport::LogCapture log;
    for (int read = 0; read < 2; ++read) {
        const BackUpFiles backUps = readBackUpFolder(dir).value();
        std::vector<uint32_t> idxs;
        for (const auto& [idx, file] : backUps) idxs.push_back(idx);
        EXPECT_EQ(idxs, (std::vector<uint32_t>{1, 5}));
        EXPECT_EQ(backUps.at(1).fileName, "a_idx1.zip");
        EXPECT_EQ(backUps.at(1).path, dir + "/a_idx1.zip");
        EXPECT_EQ(backUps.at(1).name, "a");
        EXPECT_LT(backUps.at(5).diskBytes, 1u << 20);
    }
    EXPECT_LT(backUpFolderDiskBytes(dir).value(), 1u << 20);
    for (const char* skipped : {"b_idx1.zip", "x_idx4294967295.zip", "notes.txt", "link_idx2.zip", "dir_idx3.zip"}) {
        EXPECT_EQ(log.count(dir + "/" + skipped + " is not a backup"), 1u) << skipped;
        EXPECT_EQ(::access((dir + "/" + skipped).c_str(), F_OK), 0) << skipped << " kept";
    }
    EXPECT_EQ(log.count(".tmp-1-2"), 0u);
    // Not made yet: no backups, and no failure.
    ASSERT_TRUE(readBackUpFolder(root.at("/missing")).has_value());
    EXPECT_TRUE(readBackUpFolder(root.at("/missing"))->empty());
}

// Two files of one idx only come from a person; renaming the listed one
// (the rename keeps the idx) leaves it the listed one, whatever its new
// name sorts to, so a host that renamed it can still restore or delete it.
TEST(BackUpFolder, RenamingTheListedFileOfASharedIdxKeepsItListed) {
    testsupport::TempDataRoot root;
    const std::string dir = root.at("/backups");
    root.writeFile("/backups/a_idx3.zip", "the service's backup");
    root.writeFile("/backups/m_idx3.zip", "a copy a person put there");
    setModified(dir + "/a_idx3.zip", 1000);
    setModified(dir + "/m_idx3.zip", 2000);
    ASSERT_EQ(readBackUpFolder(dir).value().at(3).fileName, "a_idx3.zip");
    ASSERT_EQ(::rename((dir + "/a_idx3.zip").c_str(), (dir + "/z_idx3.zip").c_str()), 0);
    const BackUpFiles after = readBackUpFolder(dir).value();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at(3).fileName, "z_idx3.zip");
    EXPECT_EQ(after.at(3).name, "z");
}

// A folder that cannot be read is a failure, never an empty folder: each
// fault the listing can meet is told apart from "no backups".
TEST(BackUpFolder, AFolderThatCannotBeReadIsNotAnEmptyFolder) {
    testsupport::TempDataRoot root;
    const std::string dir = root.at("/backups");
    root.writeFile("/backups/m0_idx0.zip", "a backup");
    for (const int error : {EIO, EMFILE, EACCES}) {
        setFileStepHook([&](EFileStep step, const std::string& path) {
            return step == EFileStep::List && path == dir ? error : 0;
        });
        testsupport::LogCapture log;
        const std::optional<BackUpFiles> backUps = readBackUpFolder(dir);
        const std::optional<uint64_t> bytes = backUpFolderDiskBytes(dir);
        setFileStepHook(nullptr);
        EXPECT_FALSE(backUps.has_value()) << error;
        EXPECT_FALSE(bytes.has_value()) << error;
        EXPECT_TRUE(log.contains(dir + " could not be read")) << error;
    }
    EXPECT_EQ(readBackUpFolder(dir).value().size(), 1u);
}
