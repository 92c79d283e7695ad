#pragma once
// Writes the front panel's font library (flash address 1 MiB) or logo
// picture (3 MiB) into the flash of its chip: erase, 256-byte pages, CRC
// check, each sent as a front-panel flash-operation frame. The panel's
// other frames are held back for the whole job (isFrontPanelLocked).
// Progress and result go to the status table under the all-zero chip key.
// Runs on a pool thread; the chip's flash flags it polls are written by the
// board-status handling on other threads.

#include <cstdint>
#include <string>
#include <vector>

#include "upgrade/FwUpgradeBase.h"
#include "upgrade/LogoBmp.h"

class CFrontPanelFlashUpgrade : public CFwUpgradeBase {
public:
    static constexpr uint32_t kFontAddress = 1048576;
    static constexpr uint32_t kLogoAddress = 3145728;
    // The font area ends where the logo begins.
    static constexpr uint64_t kFontMaxBytes = kLogoAddress - kFontAddress;
    // The panel's chip that holds both areas, as the model keeps it.
    static constexpr uint8_t kChipType = 2;
    static constexpr uint8_t kChipIdx = 0;

    CFrontPanelFlashUpgrade(const std::string& path, uint16_t requestId, const SFrameRoute& route,
                            CJobCreator creator);

    bool isFrontPanelLocked() override { return true; }
    void lockIO(bool lock) override;

    void eraseFlash(uint32_t address);
    void writeFlash(uint32_t address, const uint8_t* data, uint32_t length);
    void logoOrFontLibFlashCrcCheck(uint32_t address, uint32_t length, uint32_t crc);
    void sendFlashOperation(uint8_t operation, uint32_t address, uint32_t length, const uint8_t* data, uint32_t crc);

protected:
    // Step 2 of both jobs: false (reported, unlocked) when the path names no file.
    bool fileExists();
    // Result `result`, report, unlock: the end of a refused job.
    void refuse(uint8_t result);
    bool frontPanelPresent() const;
    // Writes the area from `address` with `bytes`: erase, write, CRC check.
    void flashArea(uint32_t address, const std::vector<uint8_t>& bytes);

    std::string m_path;
};

class CFrontPanelFontUpgrade : public CFrontPanelFlashUpgrade {
public:
    CFrontPanelFontUpgrade(const std::string& path, uint16_t requestId, const SFrameRoute& route,
                           CJobCreator creator);

    void upgrade() override;
};

class CFrontPanelLogoUpgrade : public CFrontPanelFlashUpgrade {
public:
    CFrontPanelLogoUpgrade(const std::string& path, uint16_t requestId, const SFrameRoute& route,
                           CJobCreator creator);

    void upgrade() override;
    // The picture of a BMP file; false with the reason for a file that is no
    // usable picture.
    static bool readBmp(const std::string& path, SBmpPicture& picture, std::string& why);
};
