#pragma once
// Install the front board's and the preview board's Android programs: the
// package program (a gzip tar) is unpacked under the board's folder and its
// update.sh run in the same shell line. One pool thread per upgrade, plus
// its progress thread while the script runs.

#include <string>

#include "upgrade/FwUpgradeBase.h"

// What tells the two boards apart.
struct SRkBoardProfile {
    const char* name;            // class name of the log lines
    const char* boardDir;
    const char* unpackDir;
    const char* archive;
    const char* createFailedLine;  // null: none
    const char* successLine;
    const char* failureLine;       // with the exit code
    const char* completionLine;    // null: none
};

class CRKBoardUpgrade : public CFwUpgradeBase {
public:
    CRKBoardUpgrade(const SRkBoardProfile& profile, std::vector<UpgradeChipKey> chips, const SFwChipProgram* program,
        uint16_t requestId, const SFrameRoute& route, CJobCreator creator);

    void upgrade() override;
    void lockIO(bool lock) override;

private:
    const SRkBoardProfile& m_profile;
};

class CRKFrontBoardUpgrade : public CRKBoardUpgrade {
public:
    static const SRkBoardProfile kProfile;
    CRKFrontBoardUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const SFrameRoute& route, CJobCreator creator);
};

class CRKPreviewBoardUpgrade : public CRKBoardUpgrade {
public:
    static const SRkBoardProfile kProfile;
    CRKPreviewBoardUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const SFrameRoute& route, CJobCreator creator);
};
