#pragma once
// The service's fixed directories and files. A small value object created
// where needed; most getters create a missing directory before returning
// it. Every path goes through the data root (platform::resolvePath), so
// development runs and tests stay inside it. Thread-safe (no state).

#include <cstdint>
#include <string>

class CConfigure {
public:
    CConfigure();
    ~CConfigure();

    // True when the path exists (any file type); otherwise whether creating
    // it with every missing parent succeeded. Never throws.
    static bool ensureDir(const std::string& path);

    std::string getLogDir();
    std::string getUpdateDir();
    std::string getSaveParamTmpDir();
    std::string getSaveParamDir();
    std::string getTmpDir();
    std::string getBackUpDataDir();
    std::string getBackUpDataTmpDir();
    std::string getBackUpImageLibraryDir();
    std::string getExportTmpDir();
    std::string getManualBackUpDir();
    std::string getAutoBackUpDir();
    std::string getMasterControlBackupImportDir();
    std::string getWebBackupImportDir();
    std::string getMasterControlBackupExportDir();
    std::string getWebUpgradeDir();
    std::string getThumbnailDir();
    std::string getOsdDir();
    std::string getOsdGroupDir(uint8_t groupIdx);
    std::string getOsdItemDir(uint8_t groupIdx, uint16_t itemId);
    std::string getOsdDrawDir(uint8_t groupIdx);
    std::string getSystemFontDir();
    std::string getWebFontDir();
    std::string getSystemDynamicPartitionFile();
    std::string getSystemExtDynamicPartitionFile();
    std::string getMasterControlWebBackupImportDir();
    std::string getWebBackupExportDir();

private:
    std::string m_reserved;
    std::string m_name;
};
