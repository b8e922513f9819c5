// Census of the wire schema: the generated descriptors hold exactly the files, messages, enums,
// fields and payloads of the wire schema, and every family keeps the common shape.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/schema/krim.pb.h"

namespace pb = google::protobuf;

namespace {

// Counted from the schema's tables, one row per file. Messages count the file's top-level
// message and everything nested in it; fields count every field of those messages; payloads
// are the MethodType values other than DEFAULT.
struct FileCensus {
    const char* file;
    const char* message;
    int messages;
    int enums;
    int fields;
    int payloads;
};

// Row order matters. Row 0 is the envelope, and rows 1 to 11 follow the numbers of the envelope's
// FamilyType, because the import test indexes this table by enum number: MSG is 9, and row 9 is
// krim_family_msg.proto. A new family goes at the position of its number, not at a convenient
// place.
constexpr FileCensus kSchema[] = {
    {"krim.proto", "KRIMProtocol", 1, 1, 14, 0},
    {"krim_family_timestamp.proto", "FamilyTimestamp", 6, 1, 15, 2},
    {"krim_family_user.proto", "FamilyUser", 23, 3, 117, 8},
    {"krim_family_query.proto", "FamilyQuery", 48, 1, 191, 17},
    {"krim_family_friend.proto", "FamilyFriend", 15, 1, 40, 6},
    {"krim_family_group.proto", "FamilyGroup", 17, 1, 48, 6},
    {"krim_family_contact.proto", "FamilyContact", 13, 2, 103, 3},
    {"krim_family_topic.proto", "FamilyTopic", 78, 1, 197, 28},
    {"krim_family_config.proto", "FamilyConfig", 15, 1, 40, 2},
    {"krim_family_msg.proto", "FamilyMsg", 140, 1, 939, 11},
    {"krim_family_cm.proto", "FamilyCm", 5, 1, 12, 2},
    {"krim_family_conntest.proto", "FamilyConntest", 3, 1, 5, 1},
};
// The totals are written out rather than summed from the rows, so a changed row that is not
// matched by a changed total fails the first test.
constexpr int kTotalMessages = 364;
constexpr int kTotalEnums = 15;
constexpr int kTotalFields = 1721;
constexpr int kTotalPayloads = 86;

// message() puts this in front of each name it looks up, and the first test compares it with the
// package of each file.
constexpr const char* kPackage = "quenda.schema";

// Running counts over a tree of messages. tally() adds to what is already there, so a new count
// needs a fresh Tally.
struct Tally {
    int messages = 0;
    int enums = 0;
    int fields = 0;
};

// Counts the message itself and then recurses into the types declared inside it. A family with one
// payload and that payload's Header gives 3 messages, as in the FamilyConntest row. Enums declared
// at file level would not be seen here.
void tally(const pb::Descriptor* message, Tally& t) {
    ++t.messages;
    t.enums += message->enum_type_count();
    t.fields += message->field_count();
    for (int i = 0; i < message->nested_type_count(); ++i) {
        tally(message->nested_type(i), t);
    }
}

// Visits a message before the types nested in it, passing the same callable down by reference, so
// a visitor can gather results in variables it captures.
template <typename F>
void forEachMessage(const pb::Descriptor* message, const F& visit) {
    visit(message);
    for (int i = 0; i < message->nested_type_count(); ++i) {
        forEachMessage(message->nested_type(i), visit);
    }
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for a negative char other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// "GET_OP_LIST_REQ" and "GetOpListReq" name the same payload.
std::string squash(const std::string& s) {
    // Both spellings come out as "getoplistreq". Case and underscores are lost, so the result
    // serves for comparing names and not for looking them up.
    std::string out;
    for (char c : s) {
        if (c != '_') {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// Looks in the pool of descriptors compiled into the program, under the name by which the file is
// imported. The result is null for an unknown file, and the pool owns the descriptor.
const pb::FileDescriptor* file(const char* name) {
    return pb::DescriptorPool::generated_pool()->FindFileByName(name);
}

// Takes the path below the package, with dots between nesting levels: "FamilyMsg.MsgNotify.Msg" is
// looked up as "quenda.schema.FamilyMsg.MsgNotify.Msg". An unknown name gives null.
const pb::Descriptor* message(const std::string& fullName) {
    return pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(kPackage) + "." +
                                                                       fullName);
}

}  // namespace

TEST(SchemaCensus, FilesMessagesEnumsFieldsAndPayloadsMatchTheSchema) {
    Tally total;
    int totalPayloads = 0;
    // Sums of the table are kept apart from sums of the descriptors, so a failure at the end shows
    // which of the two has left the fixed totals.
    int tableMessages = 0, tableEnums = 0, tableFields = 0, tablePayloads = 0;
    for (const auto& row : kSchema) {
        SCOPED_TRACE(row.file);
        const pb::FileDescriptor* f = file(row.file);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->package(), kPackage);
        EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
        EXPECT_EQ(f->service_count(), 0);
        EXPECT_EQ(f->extension_count(), 0);
        // The count below starts from a single top-level message. Enums at file level or a second
        // top-level message would escape it, so both are ruled out first.
        EXPECT_EQ(f->enum_type_count(), 0);
        // This has to be an ASSERT, since message_type(0) is out of range in a file without
        // messages.
        ASSERT_EQ(f->message_type_count(), 1);
        const pb::Descriptor* top = f->message_type(0);
        EXPECT_EQ(top->name(), row.message);

        Tally t;
        tally(top, t);
        EXPECT_EQ(t.messages, row.messages);
        EXPECT_EQ(t.enums, row.enums);
        EXPECT_EQ(t.fields, row.fields);
        int payloads = 0;
        // One is taken off for DEFAULT, which carries no payload. The envelope has FamilyType
        // instead of MethodType, so its count stays 0 as its row says.
        if (const pb::EnumDescriptor* methods = top->FindEnumTypeByName("MethodType")) {
            payloads = methods->value_count() - 1;
        }
        EXPECT_EQ(payloads, row.payloads);

        total.messages += t.messages;
        total.enums += t.enums;
        total.fields += t.fields;
        totalPayloads += payloads;
        tableMessages += row.messages;
        tableEnums += row.enums;
        tableFields += row.fields;
        tablePayloads += row.payloads;
    }
    // The per-file rows add up to the schema's totals, and so do the descriptors.
    EXPECT_EQ(tableMessages, kTotalMessages);
    EXPECT_EQ(tableEnums, kTotalEnums);
    EXPECT_EQ(tableFields, kTotalFields);
    EXPECT_EQ(tablePayloads, kTotalPayloads);
    EXPECT_EQ(total.messages, kTotalMessages);
    EXPECT_EQ(total.enums, kTotalEnums);
    EXPECT_EQ(total.fields, kTotalFields);
    EXPECT_EQ(totalPayloads, kTotalPayloads);
}

TEST(SchemaCensus, EnvelopeImportsTheFamiliesInFamilyTypeOrder) {
    const pb::FileDescriptor* envelope = file("krim.proto");
    ASSERT_NE(envelope, nullptr);
    // The loop reads dependencies 0 to 10, so the count must hold before it starts.
    ASSERT_EQ(envelope->dependency_count(), 11);
    for (int i = 0; i < 11; ++i) {
        // Dependencies come in the order of the import statements, and i + 1 steps over the
        // envelope's own row. The second check keeps the family files free of imports, including
        // imports of each other.
        EXPECT_EQ(envelope->dependency(i)->name(), kSchema[i + 1].file);
        EXPECT_EQ(envelope->dependency(i)->dependency_count(), 0) << kSchema[i + 1].file;
    }

    const pb::Descriptor* protocol = quenda::schema::KRIMProtocol::descriptor();
    const pb::EnumDescriptor* families = protocol->FindEnumTypeByName("FamilyType");
    ASSERT_NE(families, nullptr);
    // DEFAULT and the 11 families.
    ASSERT_EQ(families->value_count(), 12);
    EXPECT_EQ(families->value(0)->name(), "DEFAULT");
    EXPECT_EQ(protocol->field(0)->name(), "family_type");
    // Descriptors are unique within a pool, so equal pointers mean the same enum and not just one
    // that looks alike.
    EXPECT_EQ(protocol->field(0)->enum_type(), families);
    EXPECT_EQ(protocol->FindFieldByName("seq_id")->type(), pb::FieldDescriptor::TYPE_UINT32);
    EXPECT_EQ(protocol->FindFieldByName("version")->type(), pb::FieldDescriptor::TYPE_STRING);
    for (int v = 1; v < families->value_count(); ++v) {
        const std::string name = families->FindValueByNumber(v)->name();
        SCOPED_TRACE(name);
        // Numbers 1 to 3 belong to family_type, seq_id and version, so family v sits at v + 3. MSG
        // is 9, its field family_msg is number 12, and its message is named in row 9.
        const pb::FieldDescriptor* field = protocol->FindFieldByNumber(v + 3);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->name(), "family_" + lower(name));
        ASSERT_EQ(field->type(), pb::FieldDescriptor::TYPE_MESSAGE);
        EXPECT_EQ(field->message_type()->name(), kSchema[v].message);
    }
}

TEST(SchemaCensus, EveryFamilyHasTheCommonShape) {
    for (const auto& row : kSchema) {
        if (row.payloads == 0) {
            continue;  // the envelope
        }
        SCOPED_TRACE(row.message);
        const pb::Descriptor* family = file(row.file)->message_type(0);
        const pb::EnumDescriptor* methods = family->FindEnumTypeByName("MethodType");
        ASSERT_NE(methods, nullptr);
        EXPECT_EQ(methods->value(0)->name(), "DEFAULT");
        EXPECT_EQ(methods->value(0)->number(), 0);
        // The counts match because method_type takes the place of DEFAULT: FamilyMsg has 11
        // payloads, hence 12 enum values and 12 fields.
        EXPECT_EQ(family->field_count(), methods->value_count());
        const pb::FieldDescriptor* method = family->FindFieldByNumber(1);
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->name(), "method_type");
        EXPECT_EQ(method->enum_type(), methods);

        for (int i = 1; i < methods->value_count(); ++i) {
            const pb::EnumValueDescriptor* value = methods->value(i);
            SCOPED_TRACE(value->name());
            EXPECT_EQ(value->number(), i);  // numbered from 1 without gaps
            // Number 1 is method_type, so each payload sits one above its method value.
            // MSG_REQUEST_REQ is 5 and its field is number 6.
            const pb::FieldDescriptor* payload = family->FindFieldByNumber(i + 1);
            ASSERT_NE(payload, nullptr);
            EXPECT_EQ(payload->name(), lower(value->name()));
            EXPECT_TRUE(payload->is_optional());
            ASSERT_EQ(payload->type(), pb::FieldDescriptor::TYPE_MESSAGE);
            const pb::Descriptor* type = payload->message_type();
            // The payload type must be declared inside its own family, just as its Header below
            // must be declared inside the payload. Headers therefore share a name but not a type.
            EXPECT_EQ(type->containing_type(), family);
            EXPECT_EQ(squash(type->name()), squash(value->name()));

            const pb::FieldDescriptor* header = type->FindFieldByNumber(1);
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header->name(), "header");
            ASSERT_EQ(header->type(), pb::FieldDescriptor::TYPE_MESSAGE);
            EXPECT_EQ(header->message_type()->name(), "Header");
            EXPECT_EQ(header->message_type()->containing_type(), type);

            // An ack answers with its code: a uint32 at number 1, or 2 in the op-list ack.
            const std::string& kind = type->name();
            // The size test comes first because size() - 3 would wrap around for a shorter name
            // and make compare throw. Matching the ending alone leaves out names such as
            // MsgReadAckReq.
            if (kind.size() > 3 && kind.compare(kind.size() - 3, 3, "Ack") == 0) {
                const pb::FieldDescriptor* code = header->message_type()->FindFieldByName("code");
                ASSERT_NE(code, nullptr);
                EXPECT_EQ(code->type(), pb::FieldDescriptor::TYPE_UINT32);
                EXPECT_EQ(code->number(),
                          type->full_name() == "quenda.schema.FamilyQuery.GetOpListAck" ? 2 : 1);
            }
        }
    }
}

TEST(SchemaCensus, ConventionsHoldInEveryMessage) {
    // Collects the full names of required fields across the files. One missing required field
    // makes a normal parse fail, so adding or dropping one has to show up here.
    std::set<std::string> required;
    for (const auto& row : kSchema) {
        forEachMessage(file(row.file)->message_type(0), [&](const pb::Descriptor* m) {
            for (int i = 0; i < m->field_count(); ++i) {
                const pb::FieldDescriptor* field = m->field(i);
                SCOPED_TRACE(field->full_name());
                EXPECT_EQ(field->number(), i + 1);  // from 1, in order of declaration, no gaps
                EXPECT_FALSE(field->has_default_value());
                // Repeated scalars are thus written with one tag per element, which the golden
                // bytes in the wire test rely on.
                EXPECT_FALSE(field->is_packed());
                if (field->is_required()) {
                    required.insert(field->full_name());
                }
            }
            for (int i = 0; i < m->enum_type_count(); ++i) {
                // An unset proto2 enum field without an explicit default reads as the first
                // declared value, so this makes unset read as 0.
                EXPECT_EQ(m->enum_type(i)->value(0)->number(), 0) << m->enum_type(i)->full_name();
            }
        });
    }
    const std::set<std::string> expected = {
        "quenda.schema.FamilyTopic.DeleteMemberReq.Header.uid",
        "quenda.schema.FamilyTopic.DeleteMemberReq.Header.topic_id",
        "quenda.schema.FamilyTopic.DeleteMemberReq.Member.imid",
    };
    EXPECT_EQ(required, expected);
}

TEST(SchemaCensus, EnumsOfOneFamilyDoNotShareValueNames) {
    // Protobuf scopes enum values beside their enum and not inside it, so two enums in one message
    // cannot both have a value called DEFAULT. MethodType already uses that name, hence the longer
    // names here. The lookup by value name searches the enums of the message.
    EXPECT_NE(message("FamilyUser")->FindEnumValueByName("DEFAULT_FIELD_TYPE"), nullptr);
    EXPECT_NE(message("FamilyUser")->FindEnumValueByName("DEFAULT_DATA_FIELD_TYPE"), nullptr);
    EXPECT_NE(message("FamilyContact")->FindEnumValueByName("DEFAULT_FIELD_TYPE"), nullptr);
    EXPECT_EQ(message("FamilyUser")->FindEnumTypeByName("FieldType")->value_count(), 37);
    EXPECT_EQ(message("FamilyUser")->FindEnumTypeByName("DataFieldType")->value_count(), 7);
    EXPECT_EQ(message("FamilyContact")->FindEnumTypeByName("FieldType")->value_count(), 29);
}

namespace {

using FieldShape =
    std::tuple<std::string, int, int, int, std::string>;  // path, no, label, type, msg

// Flattens a message tree into comparable rows, a message's own fields first and then its nested
// types. Paths start from the caller's root name, so trees declared in different places can come
// out equal. The recursion follows declarations and not field types, so it ends even if a type
// refers to itself.
void shape(const pb::Descriptor* m, const std::string& path, std::vector<FieldShape>& out) {
    for (int i = 0; i < m->field_count(); ++i) {
        const pb::FieldDescriptor* f = m->field(i);
        std::string type;
        if (f->message_type() != nullptr) {
            // The short name is used because the full name contains the enclosing message and
            // would differ between the copies. Fields that are not messages leave this empty.
            type = f->message_type()->name();
        }
        out.emplace_back(path + "." + f->name(), f->number(), f->label(), f->type(), type);
    }
    for (int i = 0; i < m->nested_type_count(); ++i) {
        shape(m->nested_type(i), path + "." + m->nested_type(i)->name(), out);
    }
}

}  // namespace

// The body tree is declared three times, as distinct types with identical fields.
TEST(SchemaCensus, TheThreeMessageBodiesAreDistinctTypesWithIdenticalFields) {
    const pb::Descriptor* request = message("FamilyMsg.MsgRequestReq.Msg");
    const pb::Descriptor* sync = message("FamilyMsg.MsgSyncNotify.Msg");
    const pb::Descriptor* notify = message("FamilyMsg.MsgNotify.Msg");
    ASSERT_NE(request, nullptr);
    ASSERT_NE(sync, nullptr);
    ASSERT_NE(notify, nullptr);
    EXPECT_NE(request, sync);
    EXPECT_NE(request, notify);

    std::vector<FieldShape> a, b, c;
    shape(request, "Msg", a);
    shape(sync, "Msg", b);
    shape(notify, "Msg", c);
    // Comparing vectors also compares order, so the copies must declare their fields and nested
    // types in the same sequence.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    Tally t;
    tally(request, t);
    // The count includes Msg itself. The three copies make up 111 of the 140 messages in the
    // FamilyMsg row, so a type added to the body raises that row by 3.
    EXPECT_EQ(t.messages, 37);
}
