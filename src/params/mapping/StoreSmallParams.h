#pragma once
// Three small mappings: the preview board (echo and web-play switches and
// each output port's display and preview-preset settings), the package
// profile, and the security record's serial number and custom product type.
// A load reads the whole document first and changes its part only when
// every value had its type. Model thread (see CBaseStoreParam).

#include "params/mapping/BaseStoreParam.h"

class CDeviceSimulator;
class SSecurityInfo;

class CStorePreviewBoardParam : public CBaseStoreParam {
public:
    // tree: the board tree that holds the preview board.
    explicit CStorePreviewBoardParam(CDeviceSimulator& tree) : m_tree(tree) {}
    // Leaves doc untouched (null) when there is no valid preview board.
    void storeParam(nlohmann::json& doc) override;
    bool loadParam(nlohmann::json& doc) override;

private:
    CDeviceSimulator& m_tree;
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
    // security: the record stored and loaded.
    explicit CStoreSecuityParam(SSecurityInfo& security) : m_security(security) {}
    void storeParam(nlohmann::json& doc) override;
    bool loadParam(nlohmann::json& doc) override;

private:
    SSecurityInfo& m_security;
};
