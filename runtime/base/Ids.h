#pragma once

#include <cstdint>

#include "platform/foundation/StrongId.h"

namespace quenda {

// Ids that are easy to mix up where they cross from one folder to another. Their stored and wire
// forms stay the plain integers (value()).

struct UserIdTag;
struct GroupIdTag;
struct TopicIdTag;
struct MessageIdTag;
struct ServerMessageIdTag;
struct PublicAccountIdTag;
struct TeamIdTag;

// A person's or the signed-in user's uid (imid).
using UserId = StrongId<UserIdTag, int64_t>;
using GroupId = StrongId<GroupIdTag, int64_t>;
using TopicId = StrongId<TopicIdTag, int64_t>;
// The local (client) base message id of a message and its parts ("sbasemsgid").
using MessageId = StrongId<MessageIdTag, uint64_t>;
// The id the server gives a message ("s_msgid").
using ServerMessageId = StrongId<ServerMessageIdTag, uint64_t>;
// A service ("public") account's uid: the sender of its messages, never a person.
using PublicAccountId = StrongId<PublicAccountIdTag, int64_t>;
// A team: one of the user's friend teams (0: the default team) or a department of the
// organisation's directory.
using TeamId = StrongId<TeamIdTag, int64_t>;

}  // namespace quenda
