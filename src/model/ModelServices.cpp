/*
 * Carries out a list of model effects by visiting each entry with one runner, whose overloads turn
 * an effect type into its service call. The runner lives for a single list, so nothing it caches
 * reaches the next one. Code that was handed no services gets one shared unwired default, which
 * reports through a counter that is also shared by the whole process.
 */
#include "model/ModelServices.h"

#include <string>
#include <variant>

#include "platform/Log.h"

// Created at the first call and never deleted, so code that runs during static destruction can
// still use it.
service::CUnwired& unwiredModelServices() {
    static auto* log = new service::CUnwired("model");
    return *log;
}

CUnwiredModelServices& unwiredModelServiceDefaults() {
    static auto* services = new CUnwiredModelServices();  // never destroyed: used until exit
    return *services;
}

IModelServices& handedModelServices(IModelServices* handed) {
    return handed != nullptr ? *handed : unwiredModelServiceDefaults();
}

namespace {

// One overload per type in the Effect variant: a new effect type without one here does not compile
// in the visit below.
struct CEffectRunner {
    IModelServices& services;
    std::string paramDir;
    bool paramDirRead = false;

    // Asks for the directory at the first board load only: three loads in a list make one call, a
    // list without loads makes none. The flag records that it was asked, so an empty answer is
    // kept as well.
    const std::string& dir() {
        if (!paramDirRead) {
            paramDir = services.saveParamTmpDir();
            paramDirRead = true;
        }
        return paramDir;
    }
    void operator()(const SUploadRequest& r) { services.requestUpload(r); }
    void operator()(const SFpgaParamWrite& w) { services.writeFpgaParams(w); }
    void operator()(const SModelEffects::SBoardChange& c) { services.publishBoardChange(c.a, c.b, c.c); }
    void operator()(const SModelEffects::SBoardParamLoad& l) {
        switch (l.kind) {
            // Each board's line follows its load: a reader of the log may
            // take the line as the load's end.
            case SModelEffects::SBoardParamLoad::Input:
                services.loadInputBoardParam(dir(), l.slot, l.boardType);
                logging::info("{}: input board hot plug ,load param. slot={}, boardType={}", "hotPlugLoadParam",
                              l.slot, l.boardType);
                break;
            case SModelEffects::SBoardParamLoad::Output:
                services.loadOutputBoardParam(dir(), l.slot, l.boardType);
                logging::info("{}: output board hot plug ,load param. slot={}, boardType={}", "hotPlugLoadParam",
                              l.slot, l.boardType);
                break;
            case SModelEffects::SBoardParamLoad::Preview: services.loadPreviewBoardParam(dir()); break;
        }
    }
    void operator()(const SModelEffects::SQuickFileRelease& q) { services.releaseQuickFile(q.groupIdx); }
    void operator()(SModelEffects::ESignal s) {
        switch (s) {
            case SModelEffects::ESignal::AutoBright: services.sendAutoBright(); break;
            case SModelEffects::ESignal::FanDuty: services.setFanPwm(); break;
            case SModelEffects::ESignal::PauseCycling: services.pausePresetCycling(); break;
            case SModelEffects::ESignal::ResumeCycling: services.resumePresetCycling(); break;
        }
    }
};

}  // namespace

void carryOutModelEffects(IModelServices& services, const SModelEffects& effects) {
    if (effects.empty()) return;
    CEffectRunner runner{services, {}, false};
    // The runner is visited as an lvalue, so a directory read for one effect is still there for
    // the next.
    for (const SModelEffects::Effect& e : effects.list) std::visit(runner, e);
}
