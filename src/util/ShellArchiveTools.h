#pragma once
// The archive readers of the development-mode shell ("tar zxvf", "busybox
// unzip -o"), on the project's own tar.gz and ZIP readers. The composition
// root builds them and hands them to what runs unpacking lines; a test hands
// its own to what it builds. Thread-safe.

#include "platform/ShellStandIn.h"

class CShellArchiveTools : public platform::IShellArchiveTools {
public:
    // 0, or 2 as tar exits after a bad or refused entry.
    int extractTarGz(const std::string& archive, const std::string& targetDir) override;
    // 0, or 1 as unzip exits after any failure.
    int extractZip(const std::string& archive, const std::string& targetDir) override;
};
