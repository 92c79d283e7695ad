#pragma once
// Stages the device's web pages from a package program: a zip whose top
// folder "package" holds global.config, upgrade.config and upgrade.sh. The
// package's settings gain every installed setting they do not define. One
// pool thread per upgrade, plus its progress thread while unpacking.

#include <string>

#include "upgrade/FwUpgradeBase.h"

class CWEBUpgrade : public CFwUpgradeBase {
public:
    static constexpr const char* kWebDir = "/data/local/web/";
    static constexpr const char* kArchive = "/data/local/web/webUpdate.zip";
    static constexpr const char* kPackageDir = "/data/local/web/package";
    static constexpr const char* kNewSettings = "/data/local/web/package/global.config";
    static constexpr const char* kDescription = "/data/local/web/package/upgrade.config";
    static constexpr const char* kScript = "/data/local/web/package/upgrade.sh";
    static constexpr const char* kInstalledSettings = "/system/web/jetty/webapps/ROOT/global.config";

    CWEBUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const SFrameRoute& route, CJobCreator creator);

    void upgrade() override;
    void lockIO(bool lock) override;

private:
    bool upgradeZip(const std::string& path);
    // The package is for this kind of device.
    bool compareProductType();
    // Writes the merged settings; false when either file is unreadable or
    // not a settings object, or the write fails.
    bool renewWebVersionInfo();
    void failAndReport();
};
