#pragma once
// What a model reaction or setter asks to follow once it has changed the
// model: uploads to the hosts, FPGA parameter writes, board-change notices,
// board parameter loads, quick-file releases, the automatic-brightness
// broadcast, the fan duty and the pause and resume of preset cycling. The
// model returns this value and never calls a service itself; the caller
// above the model hands it to carryOutModelEffects (model/ModelServices.h)
// on the thread the effects belong to. The effects keep the order in which
// they were added, since the hosts and the FPGA see them in that order.
// Plain value, any thread.

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/FpgaParamWrite.h"
#include "core/UploadRequest.h"

struct [[nodiscard]] SModelEffects {
    // Monitoring's board-change notice, with its three bytes.
    struct SBoardChange {
        uint8_t a = 0;
        uint8_t b = 0;
        uint8_t c = 0;
    };
    // The stored parameters of a hot-plugged board, from the saved-parameter
    // directory (asked for once per carrying out).
    struct SBoardParamLoad {
        enum EKind : uint8_t { Input, Output, Preview } kind = Input;
        uint16_t slot = 0;
        uint8_t boardType = 0;
    };
    struct SQuickFileRelease {
        uint8_t groupIdx = 0;
    };
    // The effects that carry no value.
    enum class ESignal : uint8_t { AutoBright, FanDuty, PauseCycling, ResumeCycling };

    using Effect = std::variant<SUploadRequest, SFpgaParamWrite, SBoardChange, SBoardParamLoad, SQuickFileRelease,
                                ESignal>;
    std::vector<Effect> list;

    void upload(SUploadRequest request) { list.emplace_back(std::move(request)); }
    void writeFpga(SFpgaParamWrite write) { list.emplace_back(std::move(write)); }
    void publishBoardChange(uint8_t a, uint8_t b, uint8_t c) { list.emplace_back(SBoardChange{a, b, c}); }
    void loadBoardParam(SBoardParamLoad load) { list.emplace_back(load); }
    void releaseQuickFile(uint8_t groupIdx) { list.emplace_back(SQuickFileRelease{groupIdx}); }
    void signal(ESignal s) { list.emplace_back(s); }

    // Adds another reaction's effects after these, in their order.
    SModelEffects& append(SModelEffects other) {
        if (list.empty()) {
            list = std::move(other.list);
        } else {
            for (Effect& e : other.list) list.push_back(std::move(e));
        }
        return *this;
    }
    bool empty() const { return list.empty(); }

    // The effects of one kind, in their order (tests read them this way).
    template <typename T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const Effect& e : list)
            if (const T* v = std::get_if<T>(&e)) out.push_back(*v);
        return out;
    }
};
