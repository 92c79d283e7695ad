#pragma once
// Three small mappings: the preview board (echo and web-play switches and
// each output port's display and preview-preset settings), the package
// profile, and the security record's serial number and custom product type.
// A load reads the whole document first and changes the model only when
// every value had its type. Model thread (see CBaseStoreParam).

#include "params/mapping/BaseStoreParam.h"

class CDeviceSimulatorHelper;

class CStorePreviewBoardParam : public CBaseStoreParam {
public:
    // model: the one whose board tree holds the preview board.
    explicit CStorePreviewBoardParam(CDeviceSimulatorHelper& model) : m_model(model) {}
    // Leaves doc untouched (null) when there is no valid preview board.
    void storeParam(nlohmann::json& doc) override;
    bool loadParam(nlohmann::json& doc) override;

private:
    CDeviceSimulatorHelper& m_model;
};

class CStoreProfile : public CBaseStoreParam {
public:
    static constexpr int kProcessorType = 34;

    void storeParam(nlohmann::json& doc) override;
    // The profile check: processor type 34 and file type "paramFile".
    bool loadParam(nlohmann::json& doc) override;
};

class CStoreSecuityParam : public CBaseStoreParam {
public:
    // model: the one whose security record is stored and loaded.
    explicit CStoreSecuityParam(CDeviceSimulatorHelper& model) : m_model(model) {}
    void storeParam(nlohmann::json& doc) override;
    bool loadParam(nlohmann::json& doc) override;

private:
    CDeviceSimulatorHelper& m_model;
};
