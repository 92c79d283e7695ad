#pragma once
// The archive readers of the development-mode shell ("tar zxvf", "busybox
// unzip -o"), on the project's own tar.gz and ZIP readers. The composition
// root installs them; tests install them for a scope. Thread-safe.

#include "platform/ShellStandIn.h"

class CShellArchiveTools : public platform::IShellArchiveTools {
public:
    // 0, or 2 as tar exits after a bad or refused entry.
    int extractTarGz(const std::string& archive, const std::string& targetDir) override;
    // 0, or 1 as unzip exits after any failure.
    int extractZip(const std::string& archive, const std::string& targetDir) override;
};

// Installs readers of its own for the object's life; the previous ones come
// back after.
class CScopedShellArchiveTools {
public:
    CScopedShellArchiveTools() : m_previous(platform::installShellArchiveTools(&m_tools)) {}
    ~CScopedShellArchiveTools() { platform::installShellArchiveTools(m_previous); }
    CScopedShellArchiveTools(const CScopedShellArchiveTools&) = delete;
    CScopedShellArchiveTools& operator=(const CScopedShellArchiveTools&) = delete;

private:
    CShellArchiveTools m_tools;
    platform::IShellArchiveTools* m_previous;
};
