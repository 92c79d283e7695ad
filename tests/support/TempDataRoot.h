#pragma once
// A fresh data root for one test: TAMRIK_ROOT points at a new temporary
// directory for the object's life and the directory is removed afterwards.

#include <string>

namespace testsupport {

class TempDataRoot {
public:
    TempDataRoot();
    ~TempDataRoot();
    TempDataRoot(const TempDataRoot&) = delete;
    TempDataRoot& operator=(const TempDataRoot&) = delete;

    const std::string& path() const { return m_path; }
    // The data-root path of a device path ("/data/local/x" -> "<root>/data/local/x").
    std::string at(const std::string& devicePath) const;
    // Writes a file under the root (parent directories created).
    void writeFile(const std::string& devicePath, const std::string& content) const;
    std::string readFile(const std::string& devicePath) const;

private:
    std::string m_path;
    std::string m_previous;
    bool m_hadPrevious = false;
};

}  // namespace testsupport
