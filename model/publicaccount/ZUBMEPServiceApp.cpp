/*
 * Turns an enterprise app into a stored character row and back. toDAOCharacter puts the id, order,
 * relation and type into the row's own columns and the app's details into a JSON object, leaving
 * out texts that are absent; updateWithDAOCharacter reads them back into the same fields. The two
 * methods must agree on the JSON keys, so a field that should survive storage is added to both.
 * The install type and version are not written to the row.
 */
#include "model/publicaccount/ZUBMEPServiceApp.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "model/entity/EntityJson.h"

#include "model/store/ZuBMDAOCharacter.h"

namespace quenda {

ZUBMEPServiceApp::ZUBMEPServiceApp(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMBaseCharacter(std::move(bizFacadeImp)) {
    setType(ZuBMCharacterType::EnterpriseApp);
}

std::string ZUBMEPServiceApp::appKey(int64_t agentId, int64_t corpId) {
    // appKey(12, 3) gives "12_3" and appKey(1, 23) gives "1_23"; without the separator both would
    // be "123".
    return std::to_string(agentId) + "_" + std::to_string(corpId);
}

std::optional<std::string> ZUBMEPServiceApp::displayName() const {
    auto name = appName();
    // An empty name counts as no name. An app with uid 42 and no name shows as "42", so the result
    // has a value in either case.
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
    // For this one uid the row keeps the record's own default time stamp; the app's time still
    // goes into the JSON below.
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
    // Stores the derived name, so an unnamed app's row has its uid as "name" and no "appName".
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
    // Missing or non-object data reads as an empty object. The static object lets both branches
    // bind by reference without copying the JSON.
    const nlohmann::json& data =
        record->data && record->data->is_object() ? *record->data : kNoData;
    setUid(record->characterId);
    setDisplayName(rowTextAt(data, "name"));
    setAppName(rowTextAt(data, "appName"));
    // Relation and order come from the row's columns, not from the copies in the JSON, so a change
    // to the columns alone takes effect.
    setRelation(record->characterRelation);
    setOrderValue(record->orderValue);
    setStatusType(1);
    setIsExisting(rowInt64At(data, "isExisting") != 0);
    setAppDescription(rowTextAt(data, "appDescription"));
    setLogo(rowTextAt(data, "logo"));
    setHeadPic(rowTextAt(data, "headPic"));
    setPic_url(rowTextAt(data, "pic_url"));
    setMobileUrl(rowTextAt(data, "mobileUrl"));
    setWebUrl(rowTextAt(data, "webUrl"));
    setFrameType(static_cast<int32_t>(rowInt64At(data, "frameType")));
    setFrameVer(static_cast<int32_t>(rowInt64At(data, "frameVer")));
    setFrameUrl(rowTextAt(data, "frameUrl"));
    setLastUpdateTime(rowInt64At(data, "lastUpdateTime"));
    setJsPermission(static_cast<int32_t>(rowInt64At(data, "jsPermission")));
    setFunc(rowTextAt(data, "func"));
    setPubId(rowInt64At(data, "pubId"));
    setType(ZuBMCharacterType::EnterpriseApp);
    setAppType(static_cast<int32_t>(rowInt64At(data, "appType")));
    setAppAgentId(rowInt64At(data, "appAgentId"));
    setLastEventRead(rowInt64At(data, "lastEventRead"));
    setLastEventUpdate(rowInt64At(data, "lastEventUpdate"));
    setTipCount(static_cast<int32_t>(rowInt64At(data, "tipCount")));
    setAgentId(rowInt64At(data, "agentId"));
    setCorpId(rowInt64At(data, "corpId"));
    // Organisation 0 marks the app as existing whatever the row says. This has to follow setCorpId
    // and the earlier setIsExisting, which would overwrite it.
    if (corpId() == 0) {
        setIsExisting(true);
    }
}

}  // namespace quenda
