#include "model/publicaccount/ZUBMEPServiceApp.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "model/store/ZuBMDAOCharacter.h"

namespace quenda {

namespace {

int64_t int64At(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end())
        return 0;
    if (it->is_number_unsigned())
        return static_cast<int64_t>(it->get<uint64_t>());
    if (it->is_number())
        return it->get<int64_t>();
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    return 0;
}

std::optional<std::string> textAt(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    return std::string();  // null
}

}  // namespace

ZUBMEPServiceApp::ZUBMEPServiceApp(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMBaseCharacter(std::move(bizFacadeImp)) {
    setType(ZuBMCharacterType::EnterpriseApp);
}

std::string ZUBMEPServiceApp::appKey(int64_t agentId, int64_t corpId) {
    return std::to_string(agentId) + "_" + std::to_string(corpId);
}

std::optional<std::string> ZUBMEPServiceApp::displayName() const {
    auto name = appName();
    if (name && !name->empty())
        return name;
    return std::to_string(uid());
}

ZuBMDAOCharacter ZUBMEPServiceApp::toDAOCharacter() const {
    ZuBMDAOCharacter record;
    record.characterId = uid();
    record.orderValue = orderValue();
    record.characterRelation = relation();
    record.characterType = 9;
    if (record.characterId != std::numeric_limits<int64_t>::max()) {
        record.timeStamp = lastUpdateTime();
    }
    nlohmann::json data = nlohmann::json::object();
    auto putText = [&](const char* key, const std::optional<std::string>& value) {
        if (value)
            data[key] = *value;
    };
    data["corpId"] = corpId();
    data["pubId"] = pubId();
    data["agentId"] = agentId();
    data["appType"] = appType();
    data["relation"] = static_cast<uint32_t>(relation());
    data["orderValue"] = orderValue();
    putText("name", displayName());
    putText("appName", appName());
    data["isExisting"] = isExisting();
    putText("appDescription", appDescription());
    putText("logo", logo());
    putText("headPic", headPic());
    putText("pic_url", pic_url());
    putText("mobileUrl", mobileUrl());
    putText("webUrl", webUrl());
    data["frameType"] = frameType();
    data["frameVer"] = frameVer();
    putText("frameUrl", frameUrl());
    data["lastUpdateTime"] = lastUpdateTime();
    data["jsPermission"] = jsPermission();
    putText("func", func());
    data["appAgentId"] = appAgentId();
    data["lastEventRead"] = lastEventRead();
    data["lastEventUpdate"] = lastEventUpdate();
    data["tipCount"] = tipCount();
    record.data = std::move(data);
    return record;
}

void ZUBMEPServiceApp::updateWithDAOCharacter(const std::optional<ZuBMDAOCharacter>& record) {
    if (!record) {
        return;
    }
    static const nlohmann::json kNoData = nlohmann::json::object();
    const nlohmann::json& data =
        record->data && record->data->is_object() ? *record->data : kNoData;
    setUid(record->characterId);
    setDisplayName(textAt(data, "name"));
    setAppName(textAt(data, "appName"));
    setRelation(record->characterRelation);
    setOrderValue(record->orderValue);
    setStatusType(1);
    setIsExisting(int64At(data, "isExisting") != 0);
    setAppDescription(textAt(data, "appDescription"));
    setLogo(textAt(data, "logo"));
    setHeadPic(textAt(data, "headPic"));
    setPic_url(textAt(data, "pic_url"));
    setMobileUrl(textAt(data, "mobileUrl"));
    setWebUrl(textAt(data, "webUrl"));
    setFrameType(static_cast<int32_t>(int64At(data, "frameType")));
    setFrameVer(static_cast<int32_t>(int64At(data, "frameVer")));
    setFrameUrl(textAt(data, "frameUrl"));
    setLastUpdateTime(int64At(data, "lastUpdateTime"));
    setJsPermission(static_cast<int32_t>(int64At(data, "jsPermission")));
    setFunc(textAt(data, "func"));
    setPubId(int64At(data, "pubId"));
    setType(ZuBMCharacterType::EnterpriseApp);
    setAppType(static_cast<int32_t>(int64At(data, "appType")));
    setAppAgentId(int64At(data, "appAgentId"));
    setLastEventRead(int64At(data, "lastEventRead"));
    setLastEventUpdate(int64At(data, "lastEventUpdate"));
    setTipCount(static_cast<int32_t>(int64At(data, "tipCount")));
    setAgentId(int64At(data, "agentId"));
    setCorpId(int64At(data, "corpId"));
    if (corpId() == 0) {
        setIsExisting(true);
    }
}

}  // namespace quenda
