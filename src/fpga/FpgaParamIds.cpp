#include "fpga/FpgaParamIds.h"

OGParamIdSet getStartUpParamIds() {
    return {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28,
            30, 31, 32, 40, 41, 42, 43, 44, 45, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65};
}

OGParamIdSet getAllParamIds() {
    return {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  12, 13, 15, 16, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32,
            37, 39, 40, 41, 42, 43, 44, 45, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70};
}

OGParamIdSet getDeleteOGParamIds() { return {0, 1, 2, 4, 15, 19, 23, 27, 29, 30, 31, 32, 41, 42, 43, 44}; }

OGParamIdSet getOutputPortAreaParamIds() { return {19}; }

OGParamIdSet getPresetLoadParamIds(int flag, int) {
    OGParamIdSet ids{15, 23, 44, 72};
    if ((flag & 1) != 0) ids.insert({27, 28, 45});
    return ids;
}

OGParamIdSet getCanvasSwitchParamIds(int fadeFlag, int waitFlag) {
    OGParamIdSet ids{0, 4, 15, 18, 23, 27, 28, 45, 72};
    ids.insert((fadeFlag & 1) != 0 ? 46 : 44);
    if ((waitFlag & 1) != 0) ids.insert(47);
    return ids;
}
