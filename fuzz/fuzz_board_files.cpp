// The board files as a load applies them to the model holding the default
// chassis: the bytes parsed as JSON and handed to the input-board,
// output-board and preview-board mappings (each file's header names its
// board). A value of the wrong type must end as a failed load, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "params/mapping/StoreInputBoardParam.h"
#include "params/mapping/StoreOutputBoardParam.h"
#include "params/mapping/StoreSmallParams.h"
#include "model/DeviceModel.h"
#include "support/ProcessModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(board_files) {
    static bool ready = (fuzzsupport::dataRoot(), fuzzsupport::quietLogging(), fuzzsupport::installDefaultChassis(),
                         true);
    (void)ready;
    const nlohmann::json doc =
        nlohmann::json::parse(data, data + size, nullptr, false);
    if (doc.is_discarded()) return 0;
    nlohmann::json input = doc;
    CStoreInputBoardParam(testsupport::processTree(), 0, 0).loadParam(input);
    nlohmann::json output = doc;
    CStoreOutputBoardParam(testsupport::processTree(), 0, 0).loadParam(output);
    nlohmann::json preview = doc;
    CStorePreviewBoardParam(testsupport::processTree()).loadParam(preview);
    return 0;
}
