#pragma once
// The web pages' database script of the system image: export into a package
// being written, check and import the copy a loaded package carries, and the
// exit-code messages. The arguments are fixed texts of this system (never
// host text). Blocks the calling thread until the script ends; no state.

#include <string>

// Runs the script with arguments (which begin with a blank); true when it
// exited with 0. Otherwise logs "web2_backup.sh {} error : {}" at err level.
bool runWeb2BackupScript(const std::string& arguments);
// The message of a script exit code.
std::string getWeb2BackupScriptError(int code);
// Exports the databases and fonts into dir + "/iJetty" (an empty directory
// when the script wrote nothing); always true.
bool exportWebDatabase(const std::string& dir);
// Checks / imports the copy placed in the web import directory.
bool checkIsImport();
bool importWebDatabase();
