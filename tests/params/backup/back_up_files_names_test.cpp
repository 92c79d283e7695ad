// The host-name rule for backups, placing a backup file and the web
// database script runner.

#include <gtest/gtest.h>

#include <string>

#include "params/backup/BackUpFiles.h"
#include "params/package/WebDatabaseScript.h"
#include "platform/Platform.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "util/FileUtils.h"

TEST(BackUpNames, HostNamesMeetTheRule) {
    // Exactly 64 bytes is the longest accepted name; the case with one more byte must be refused.
    const std::string longest(64, 'n');
    // Separators, "..", control bytes and 0x7f are refused wherever they stand, while a single
    // dot, spaces and bytes above 0x7f pass. The explicit length in the NUL case keeps the bytes
    // after the NUL in the name.
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"b1", true},
        {"myidx5.zip", true},
        {"Stage left 2", true},
        {"\xe5\xa4\x87\xe4\xbb\xbd", true},  // UTF-8 text
        {longest, true},
        {longest + "x", false},
        {"", false},
        {"../x", false},
        {"/abs", false},
        {"a/b", false},
        {"a\\b", false},
        {"..", false},
        {"a..b", false},
        {std::string("a\0b", 3), false},
        {"tab\there", false},
        {"new\nline", false},
        {"del\x7f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSafeBackUpName(c.name), c.safe) << c.name;
}

// The same source file goes through two refusals and then a success, so the order matters: each
// refusal must leave it in place for the next step, and only the success takes it away.
TEST(BackUpNames, PlacingNeverReplacesAndKeepsTheSourceOnFailure) {
    testsupport::TempDataRoot root;
    root.writeFile("/src/a.bin", "12345");
    root.writeFile("/dst/taken.bin", "old");
    const std::string src = root.at("/src/a.bin");
    EXPECT_FALSE(placeBackUpFile(src, root.at("/dst"), "taken.bin", EBackUpPlaceCheck::SameSize));
    EXPECT_EQ(root.readFile("/dst/taken.bin"), "old");
    EXPECT_TRUE(isRegularFile(src));
    // Not a parameter package: placed, found wanting, taken out again.
    EXPECT_FALSE(placeBackUpFile(src, root.at("/dst"), "p.zip", EBackUpPlaceCheck::Package));
    EXPECT_FALSE(isRegularFile(root.at("/dst/p.zip")));
    EXPECT_TRUE(isRegularFile(src));
    EXPECT_TRUE(placeBackUpFile(src, root.at("/dst"), "new.bin", EBackUpPlaceCheck::SameSize));
    EXPECT_EQ(root.readFile("/dst/new.bin"), "12345");
    EXPECT_FALSE(isRegularFile(src));
    // The two entries are taken.bin and new.bin.
    EXPECT_EQ(listDirectory(root.at("/dst")).size(), 2u);  // no temporary left
}

// Codes 9 and -1 have no message of their own and get the general one.
TEST(WebDatabaseScript, ExitCodesBecomeMessages) {
    const struct {
        int code;
        const char* message;
    } cases[] = {{0, "Success"},
                 {1, "Databases version mismatch"},
                 {2, "Can not find import dir"},
                 {3, "Can not find databases dir"},
                 {4, "Can not find screenParam dir"},
                 {5, "Can not find fonts dir"},
                 {6, "Invalid option"},
                 {7, "Copy file Failed"},
                 {9, "Unknown error occurred"},
                 {-1, "Unknown error occurred"}};
    for (const auto& c : cases) EXPECT_EQ(getWeb2BackupScriptError(c.code), c.message) << c.code;
}

TEST(WebDatabaseScript, RunsTheScriptAndLogsAFailure) {
    testsupport::TempDataRoot root;
    // Each line of the codes file pairs an exit code with the script arguments it applies to. The
    // last case sets a code for -p while the import runs -i, so the import still succeeds.
    const struct {
        const char* codes;  // the exit codes the test sets
        bool (*run)();
        bool ok;
        const char* logged;
    } cases[] = {
        {"", checkIsImport, true, nullptr},
        {"1 -p databases_fonts\n", checkIsImport, false,
         "web2_backup.sh  -p databases_fonts error : Databases version mismatch"},
        {"9 -i databases_fonts\n", importWebDatabase, false,
         "web2_backup.sh  -i databases_fonts error : Unknown error occurred"},
        {"1 -p databases_fonts\n", importWebDatabase, true, nullptr},
    };
    for (const auto& c : cases) {
        root.writeFile("/shell-exit-codes.txt", c.codes);
        // A fresh capture for each case, so an error line logged by an earlier case cannot satisfy
        // or spoil this one.
        testsupport::LogCapture log;
        EXPECT_EQ(c.run(), c.ok) << c.codes;
        if (c.logged != nullptr) EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        else EXPECT_FALSE(log.contains(" error : "));
    }
    const auto commands = platform::recordedShellCommands();
    ASSERT_FALSE(commands.empty());
    // The front entry comes from the first case, the import check, which runs the script with -p.
    EXPECT_EQ(commands.front(), "sh " + root.at("/system/web/jetty/webapps/ROOT/web2_backup.sh") + " -p databases_fonts");
}

TEST(WebDatabaseScript, ExportLeavesAnIJettyDirectoryAndRemovesTheExportDirectory) {
    testsupport::TempDataRoot root;
    root.writeFile("/shell-exit-codes.txt", "3 -e databases_fonts\n");  // ignored by the export
    const std::string out = root.at("/out");
    // No export directory exists yet: the export still succeeds and leaves an iJetty directory.
    EXPECT_TRUE(exportWebDatabase(out));
    EXPECT_TRUE(isDirectory(out + "/iJetty"));
    EXPECT_FALSE(isDirectory(root.at("/data/local/web/webBackup/export")));
    // Stands in for what the script would have exported. The second export must bring it to the
    // same relative path under iJetty, db/site.db, and then remove the export directory.
    root.writeFile("/data/local/web/webBackup/export/db/site.db", "rows");
    EXPECT_TRUE(exportWebDatabase(out));
    EXPECT_EQ(root.readFile("/out/iJetty/db/site.db"), "rows");
    EXPECT_FALSE(isDirectory(root.at("/data/local/web/webBackup/export")));
}
