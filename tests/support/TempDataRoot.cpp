/*
 * Saves the earlier value of TAMRIK_ROOT before replacing it, so the destructor can put it back or
 * unset it. The variable belongs to the whole process, so roots that overlap must be destroyed in
 * reverse order of creation.
 */
#include "support/TempDataRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDataRoot::TempDataRoot() {
    if (const char* prev = std::getenv("TAMRIK_ROOT")) {
        m_hadPrevious = true;
        m_previous = prev;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamrik-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real path only after this call.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
    ::setenv("TAMRIK_ROOT", m_path.c_str(), 1);
}

TempDataRoot::~TempDataRoot() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
    if (m_hadPrevious)
        ::setenv("TAMRIK_ROOT", m_previous.c_str(), 1);
    else
        ::unsetenv("TAMRIK_ROOT");
}

std::string TempDataRoot::at(const std::string& devicePath) const {
    if (!devicePath.empty() && devicePath.front() == '/') return m_path + devicePath;
    return m_path + "/" + devicePath;
}

void TempDataRoot::writeFile(const std::string& devicePath, const std::string& content) const {
    std::filesystem::path p(at(devicePath));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempDataRoot::readFile(const std::string& devicePath) const {
    // A file that can't be opened reads as an empty string.
    std::ifstream in(at(devicePath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testsupport
