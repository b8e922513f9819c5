#pragma once

// The contact model's way to the signed-in user's protocol client (for its .cpp files only: it
// brings in the client's header).

#include <memory>

#include "model/contacts/ZuBMRemote.h"
#include "model/entity/ZuBMDTOImp.h"
#include "model/entity/ZuBMObject.h"
#include "model/persons/PersonServiceAgents.h"
#include "model/protocol/ZUIMSClient.h"

namespace quenda::contact_client {

// The module of a namespace, looked up at call time; `keep` holds the client (and so the module)
// for the call. None without a client or module.
template <class Module>
Module* moduleOf(const ClientSource& source, const char* family,
                 std::shared_ptr<ZUIMSClient>& keep) {
    keep = source ? source() : nullptr;
    return keep ? dynamic_cast<Module*>(keep->moduleForNamespace(family)) : nullptr;
}

inline ErrorPtr noClient() {
    return makeError(kLibraryErrorDomain, -1, "no protocol client");
}

// One result record of the named class per item, with the item's values of `keys` (all when
// empty) under the names of the key map; none without a DTO creator.
ObjectResults convertAll(const std::weak_ptr<ZuBMDTOImp>& dto, const std::string& className,
                         const std::vector<std::shared_ptr<ZuBMObject>>& items,
                         const std::vector<std::string>& keys,
                         const ZuBMDTOImp::KeyMap& (ZuBMDTOImp::*map)());

}  // namespace quenda::contact_client
