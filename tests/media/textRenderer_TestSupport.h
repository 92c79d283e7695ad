#pragma once
// Shared by the renderer, canvas and OSD job tests: the font the build
// machine installs and small file helpers.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace textrender {

inline constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace textrender
