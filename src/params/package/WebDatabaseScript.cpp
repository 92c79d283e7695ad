/*
 * Drives one shell script of the system image, whose argument text selects export, check or
 * import. Every mode passes through runWeb2BackupScript, which blocks, turns the wait status into
 * a bool and logs a failure's message.
 */
#include "params/package/WebDatabaseScript.h"

#include <sys/wait.h>

#include "platform/Log.h"

#include "platform/Platform.h"
#include "util/Configure.h"
#include "util/FileUtils.h"

namespace {
constexpr const char* kScript = "/system/web/jetty/webapps/ROOT/web2_backup.sh";
}

std::string getWeb2BackupScriptError(int code) {
    switch (code) {
        case 0: return "Success";
        case 1: return "Databases version mismatch";
        case 2: return "Can not find import dir";
        case 3: return "Can not find databases dir";
        case 4: return "Can not find screenParam dir";
        case 5: return "Can not find fonts dir";
        case 6: return "Invalid option";
        case 7: return "Copy file Failed";
        // Also catches the -1 that runWeb2BackupScript passes when no exit code exists.
        default: return "Unknown error occurred";
    }
}

bool runWeb2BackupScript(const std::string& arguments) {
    const int status = platform::runShellCommand("sh " + platform::resolvePath(kScript) + arguments);
    // The status is in wait form: exit code 3 arrives as 768, and WEXITSTATUS below turns it back
    // into 3.
    if (status == 0) return true;
    // A script that did not exit normally has no code of its own.
    const int code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    logging::error("web2_backup.sh {} error : {}", arguments, getWeb2BackupScriptError(code));
    return false;
}

bool exportWebDatabase(const std::string& dir) {
    runWeb2BackupScript(" -e databases_fonts");
    const std::string exportDir = CConfigure().getWebBackupExportDir();
    const std::string target = dir + "/iJetty";
    if (isDirectory(exportDir) && !copyDirTree(exportDir, target)) {
        logging::error("{}: copying {} to {} failed", "exportWebDatabase", exportDir, target);
    }
    // Covers the case where nothing was copied and the target may not exist yet.
    createDirectories(target);
    // Must follow the copy, which reads from this directory.
    removeDirTree(exportDir);
    return true;
}

bool checkIsImport() { return runWeb2BackupScript(" -p databases_fonts"); }

bool importWebDatabase() { return runWeb2BackupScript(" -i databases_fonts"); }
