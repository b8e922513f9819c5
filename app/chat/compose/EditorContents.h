#pragma once

#include <QString>
#include <vector>

#include "model/message/ZuBMMessageContent.h"

namespace quenda::app {

// The message contents of a typed text in order: text runs and links (URLs with a scheme,
// "www." hosts as http, e-mail addresses as mailto; the text of a mailto link is the address).
// Empty text runs are left out.
std::vector<ZuBMMessageContentPtr> contentsOfText(const QString& text);

}  // namespace quenda::app
