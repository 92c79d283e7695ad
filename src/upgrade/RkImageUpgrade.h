#pragma once
// Replace the image-library application in "/system_ext" from a package
// program, or hand a whole system image to the platform's update service.
// Each runs on one pool thread; the image-library one adds its progress
// thread while the copy runs.

#include <string>

#include "upgrade/FwUpgradeBase.h"

class CRKImageLibUpgrade : public CFwUpgradeBase {
public:
    static constexpr const char* kWorkDir = "/data/local/android/ImageLib";
    static constexpr const char* kPackage = "/data/local/android/ImageLib/ImageLibrary.apk";
    static constexpr const char* kInstalled = "/system_ext/priv-app/ImageLibrary/ImageLibrary.apk";

    CRKImageLibUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const SFrameRoute& route, CJobCreator creator);

    void upgrade() override;
    void lockIO(bool lock) override;
};

// An upgrade job (type 7) that reports nothing of its own: the update
// service reboots the device.
class CRKImgFwUpgrade : public CFwUpgradeBase {
public:
    static constexpr int32_t kImageJobType = EJobType_BoardImage;
    static constexpr const char* kImagePath = "/data/local/frontBoardImageUpgrade/RkImg.zip";

    CRKImgFwUpgrade(const std::string& path, uint16_t requestId, const SFrameRoute& route, CJobCreator creator);

    void upgrade() override;
    void lockIO(bool lock) override;

private:
    std::string m_name = "CRKImgFwUpgrade";
};
