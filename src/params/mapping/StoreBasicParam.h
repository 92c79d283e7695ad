#pragma once
// Maps the device parameter record (CBasicData) to the basic-parameter file
// and back: network, EDID, device name, modes, input binds and groups,
// backup schedule, IP sources, input hot backup, audio, function switches
// and netport groups. A load reads into a staging record and assigns it to
// the live one only when the whole document was read. Runs on the model's
// thread (see CBaseStoreParam).

#include "params/mapping/BaseStoreParam.h"
#include "params/json/ParamDom.h"
#include "params/json/ParamStaged.h"

#include <memory>

class CBasicData;
class IParamsServices;
class CParamJsonWriter;

class CStoreBasicParam : public CBaseStoreParam {
public:
    // isImport: leave the network settings out of the file / keep the live ones.
    // device: the live record storeParam reads and a load replaces.
    // services: where a load with a backup schedule plans the next automatic
    // backup (null: the unwired default).
    CStoreBasicParam(CBasicData& device, bool isImport, IParamsServices* services = nullptr)
        : m_device(&device), m_services(services), m_isImport(isImport) {}
    // Only the mapping on given records (storeFrom, storeText, loadInto):
    // without a live record the calls on it do nothing (logged).
    explicit CStoreBasicParam(bool isImport) : m_isImport(isImport) {}

    void storeParam(nlohmann::json& doc) override;
    bool loadParam(nlohmann::json& doc) override;

    // The same mapping on a given record (the live one by default above).
    void storeFrom(const CBasicData& data, nlohmann::json& doc) const;
    // The file's text for a given record: what dumpParamJson makes of
    // storeFrom's document, written without building it (the lists of the
    // record run to hundreds of thousands of values).
    void storeText(const CBasicData& data, std::string& out) const;
    // Fills staging from the document; throws the JSON library's type error.
    void loadInto(CParamValue doc, const CBasicData& live, CBasicData& staging) const;
    void loadInto(const nlohmann::json& doc, const CBasicData& live, CBasicData& staging) const;
    // loadParam on a parsed parameter file.
    bool loadDocument(CParamValue doc);
    // The reading of loadDocument for a load that is not an import, done
    // ahead on any thread: it touches no model.
    static std::unique_ptr<CParamStaged> stage(CParamValue doc);
    // The rest of loadDocument on what stage() read from doc.
    bool applyStaged(CParamStaged& staged, CParamValue doc);

    // Backup start time as the file writes it ("%Y-%m-%dT%H:%M:%S%z", local
    // time) and back; a text without a zone offset is read as local time.
    static std::string formatStartTime(int64_t seconds);
    static bool parseStartTime(const std::string& text, int64_t& seconds);

private:
    static void StoreNetwork(nlohmann::json& m, const CBasicData& d);
    static void StoreEDID(nlohmann::json& m, const CBasicData& d);
    static void StoreBasic(nlohmann::json& m, const CBasicData& d);
    static void StoreMisc(nlohmann::json& m, const CBasicData& d);
    static void StoreInputBind(CParamJsonWriter& w, const CBasicData& d);
    static void StoreInputGroup(CParamJsonWriter& w, const CBasicData& d);
    static void StoreBackUpData(nlohmann::json& m, const CBasicData& d);
    static void StoreIpcListData(CParamJsonWriter& w, const CBasicData& d);
    static void StoreInputHotBackup(nlohmann::json& m, const CBasicData& d);
    static void StoreAudioInfo(nlohmann::json& m, const CBasicData& d);
    static void StoreFuncSwitch(nlohmann::json& m, const CBasicData& d);
    static void StoreNetPortGroups(nlohmann::json& m, const CBasicData& d);

    static void LoadNetwork(CParamValue m, CBasicData& d);
    static void LoadEDID(CParamValue m, CBasicData& d);
    static void LoadBasic(CParamValue m, CBasicData& d);
    static void LoadMisc(CParamValue m, CBasicData& d);
    static void LoadInputBind(CParamValue m, CBasicData& d);
    static void LoadInputGroup(CParamValue m, CBasicData& d);
    static void LoadBackUpData(CParamValue m, CBasicData& d);
    static void LoadIpcListData(CParamValue m, CBasicData& d);
    static void LoadInputHotBackup(CParamValue m, CBasicData& d);
    static void LoadAudioInfo(CParamValue m, CBasicData& d);
    static void LoadFuncSwitch(CParamValue m, CBasicData& d);
    static void LoadNetPortGroups(CParamValue m, CBasicData& d);

    // The staging record read: the run-time state kept, then made live.
    void makeLive(CBasicData& live, CBasicData& staging) const;
    // The handed live record, or null (logged) when none was handed.
    CBasicData* liveRecord() const;

    CBasicData* m_device = nullptr;
    IParamsServices* m_services = nullptr;
    bool m_isImport;
};
