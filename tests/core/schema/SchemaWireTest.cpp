// Wire bytes of the schema: golden encodings, the irregular field numbers, required fields,
// the envelope's edge cases, and an independent decode of a golden envelope by protoc.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/schema/DebugText.h"
#include "core/schema/krim.pb.h"
#include "tests/support/TempDir.h"

// POSIX leaves this declaration to the program. run() hands it to posix_spawn so that the child
// gets this process's environment.
extern char** environ;

namespace pb = google::protobuf;
using namespace quenda::schema;

namespace {

// Writes upper-case pairs with one space between them and none at the ends, exactly the form of
// the golden strings, since the two are compared as text. Empty input gives an empty string.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Reading as unsigned char keeps bytes from 80 up positive. A negative value would index
    // outside the digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The reverse of hex(). Any white space separates the bytes, and an empty text gives no bytes,
// which the absent-header case needs. std::stoi throws on a word that does not start as a hex
// number.
std::string unhex(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) {
        out += static_cast<char>(std::stoi(byte, nullptr, 16));
    }
    return out;
}

// One expected encoding. The message comes from a factory returning the base class, so cases of
// different message types fit in one vector. The two pointers refer to string literals and are not
// owned.
struct GoldenCase {
    const char* name;
    std::function<std::unique_ptr<pb::Message>()> build;
    const char* bytes;
};

// Each message encodes to the given bytes, and the bytes decode back to an equal message.
void expectGolden(const std::vector<GoldenCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<pb::Message> built = c.build();
        // Comparing hex text instead of raw bytes makes a mismatch readable in the test output.
        EXPECT_EQ(hex(built->SerializeAsString()), c.bytes);
        // New() gives an empty message of the same concrete type, though only the base class is
        // known here. It is filled from the golden text and not from the bytes just written, so
        // decoding is tested apart from encoding.
        std::unique_ptr<pb::Message> parsed(built->New());
        // A failed ASSERT leaves this function, skipping the cases after it, but the calling test
        // goes on.
        ASSERT_TRUE(parsed->ParseFromString(unhex(c.bytes)));
        EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*built, *parsed));
    }
}

// Makes a case for message type M from a callable that fills it in. The callable is captured by
// copy because the factory runs later, after golden() has returned.
template <typename M, typename F>
GoldenCase golden(const char* name, F fill, const char* bytes) {
    return {name,
            [fill] {
                auto m = std::make_unique<M>();
                fill(*m);
                return std::unique_ptr<pb::Message>(std::move(m));
            },
            bytes};
}

}  // namespace

TEST(SchemaWire, GoldenEncodingsOfHeadersAndIds) {
    // A tag is the field number times 8 plus the wire type: 10 is number 2 as a varint, 0D is
    // number 1 as fixed32. Varints hold 7 bits per byte, lowest first, so C8 01 is 72 + 128 = 200.
    // Fixed32 is four bytes, lowest first. A zigzag -1 becomes 1, while -1 in a plain int32 is
    // extended to 64 bits and takes ten bytes.
    expectGolden({
        golden<FamilyQuery::GetOpListAck::Header>(
            "op-list ack code sits at number 2", [](auto& m) { m.set_code(200); }, "10 C8 01"),
        golden<FamilyMsg::MsgRequestAck::Header>(
            "message ack code at number 1", [](auto& m) { m.set_code(200); }, "08 C8 01"),
        golden<FamilyQuery::GetDiffMsgsAck::Header>(
            "zigzag chat type", [](auto& m) { m.set_type(-1); }, "18 01"),
        golden<FamilyQuery::BatchGetDiffMsgsAck::Contact>(
            "zigzag chat type in a contact", [](auto& m) { m.set_chat_type(-1); }, "08 01"),
        golden<FamilyMsg::MsgReadAckReq>(
            "present empty header", [](auto& m) { m.mutable_header(); }, "0A 00"),
        golden<FamilyMsg::MsgReadAckReq>(
            "absent header", [](auto&) {}, ""),
        golden<FamilyMsg::MsgCancelReq::Header>(
            "platform is text", [](auto& m) { m.set_platform("4"); }, "0A 01 34"),
        golden<FamilyMsg::MsgAckNotifyNotify::Header>(
            "fixed32 user id", [](auto& m) { m.set_from(1); }, "0D 01 00 00 00"),
        golden<FamilyMsg::MsgReadAckNotify::Ack>(
            "varint user id", [](auto& m) { m.set_from(1); }, "28 01"),
        golden<FamilyMsg::MsgRequestAck::Header>(
            "fixed32 peer in the ack", [](auto& m) { m.set_to(0x01020304); }, "2D 04 03 02 01"),
        golden<FamilyMsg::MsgRequestReq::Header>(
            "64-bit varint peer in the request", [](auto& m) { m.set_to(0x100000000ULL); },
            "20 80 80 80 80 10"),
        golden<FamilyMsg::MsgRequestReq::Header>(
            "repeated scalars are unpacked, in order",
            [](auto& m) {
                // Number 17 as a varint has the tag 88 01, and number 18 as fixed32 has 95 01. The
                // second tag appears twice, once per element, and 2 stays ahead of 1 because lists
                // keep the order of adding.
                m.add_ack2(5);
                m.add_at_uids(2);
                m.add_at_uids(1);
            },
            "88 01 05 95 01 02 00 00 00 95 01 01 00 00 00"),
        golden<FamilyTopic::DeleteMemberNotify::DeleteMember>(
            "manager ids are varints",
            [](auto& m) {
                // 300 is 44 + 2 * 128, hence AC 02. A fixed32 field would need four bytes for it.
                m.set_manager(300);
                m.set_manager_lid(1);
            },
            "10 AC 02 18 01"),
        golden<FamilyContact::QueryAck::Contact>(
            "a record's code is a signed int32", [](auto& m) { m.set_code(-1); },
            "18 FF FF FF FF FF FF FF FF FF 01"),
    });
}

TEST(SchemaWire, IrregularFieldNumbersOfTheMessageHeadersAndMarkers) {
    // flag and is_cancel differ between the three message headers.
    expectGolden({
        golden<FamilyMsg::MsgRequestReq::Header>(
            "request flag is 20", [](auto& m) { m.set_flag(1); }, "A0 01 01"),
        golden<FamilyMsg::MsgSyncNotify::Header>(
            "sync flag is 25", [](auto& m) { m.set_flag(1); }, "C8 01 01"),
        golden<FamilyMsg::MsgNotify::Header>(
            "notify flag is 21", [](auto& m) { m.set_flag(1); }, "A8 01 01"),
        golden<FamilyMsg::MsgSyncNotify::Header>(
            "sync is_cancel is 24", [](auto& m) { m.set_is_cancel(1); }, "C0 01 01"),
        golden<FamilyMsg::MsgNotify::Header>(
            "notify is_cancel is 20", [](auto& m) { m.set_is_cancel(1); }, "A0 01 01"),
        // Url numbers cf after cf2..cf4 and t; Cface sits two higher than Face.
        golden<FamilyMsg::MsgNotify::Msg::Url>(
            "url cf is 13", [](auto& m) { m.set_cf("1"); }, "6A 01 31"),
        golden<FamilyMsg::MsgNotify::Msg::Url>(
            "url cf2 is 5", [](auto& m) { m.set_cf2("1"); }, "2A 01 31"),
        golden<FamilyMsg::MsgRequestReq::Msg::Cface>(
            "cface cf is 11", [](auto& m) { m.set_cf("1"); }, "5A 01 31"),
        golden<FamilyMsg::MsgRequestReq::Msg::Face>(
            "face cf is 9", [](auto& m) { m.set_cf("1"); }, "4A 01 31"),
        golden<FamilyMsg::MsgSyncNotify::Msg::Text>(
            "a mention: text c and cf5 wrapping at",
            [](auto& m) {
                // The tags are 0A for c at 1, 5A for cf5 at 11 and BA 01 for at at 23 (23 * 8 + 2
                // = 186). The nested message has length 5: one tag byte and a four-byte imid.
                m.set_c("Ann");
                m.set_cf5("1");
                m.mutable_at()->set_imid(7);
            },
            "0A 03 41 6E 6E 5A 01 31 BA 01 05 0D 07 00 00 00"),
    });

    // The three arrays run in parallel. Number 20 is flag in the request header but is_cancel in
    // the notify header, so bytes of one header parsed as the other would give a wrong meaning
    // without an error.
    const char* headers[] = {"MsgRequestReq", "MsgSyncNotify", "MsgNotify"};
    const int flags[] = {20, 25, 21};
    // 0 stands for a header without the field. It cannot clash with a real number, since field
    // numbers start at 1.
    const int cancels[] = {0, 24, 20};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(headers[i]);
        // The headers are unrelated C++ types, so the loop reaches them by name through the
        // descriptor pool.
        const pb::Descriptor* header = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
            std::string("quenda.schema.FamilyMsg.") + headers[i] + ".Header");
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->FindFieldByName("flag")->number(), flags[i]);
        const pb::FieldDescriptor* isCancel = header->FindFieldByName("is_cancel");
        EXPECT_EQ(isCancel == nullptr ? 0 : isCancel->number(), cancels[i]);
        EXPECT_EQ(header->FindFieldByName("korvaid")->number(), 19);  // 1 to 19 are shared
    }
}

TEST(SchemaWire, TheTwoFriendRequestsNumberAlikeFieldsDifferently) {
    expectGolden({
        golden<FamilyFriend::GetMultiFriendReq::Header>(
            "multi-friend: page 2, pagesize 3, tid 4 (uint32)",
            [](auto& m) {
                // Here page is number 2 and tid is number 4, the reverse of the friend request in
                // the next case. The bytes 10 02 18 03 20 04 would parse as that request too, but
                // with tid 2 and page 4.
                m.set_uid(1);
                m.set_page(2);
                m.set_pagesize(3);
                m.set_tid(4);
            },
            "0D 01 00 00 00 10 02 18 03 20 04"),
        golden<FamilyFriend::GetFriendReq::Header>(
            "friend: tid 2 (uint64), pagesize 3, page 4, timestamp 5",
            [](auto& m) {
                // The setters run in another order than the bytes: fields are written by number,
                // so tid with value 4 comes out before page with value 2.
                m.set_uid(1);
                m.set_page(2);
                m.set_pagesize(3);
                m.set_tid(4);
                m.set_timestamp(5);
            },
            "0D 01 00 00 00 10 04 18 03 20 02 28 05"),
        golden<FamilyFriend::GetFriendReq::Header>(
            "a team id above 32 bits fits the friend request",
            [](auto& m) { m.set_tid(0x100000000ULL); }, "10 80 80 80 80 10"),
        golden<FamilyFriend::GetMultiFriendAck::Friend>(
            "multi-friend record: team 2, validated 3",
            [](auto& m) {
                // Both values are 1, so the tags alone tell the records apart. Number 2 is team in
                // this one and validated in the other.
                m.set_team(1);
                m.set_validated(1);
            },
            "10 01 18 01"),
        golden<FamilyFriend::GetFriendAck::Friend>(
            "friend record: validated 2, team 4",
            [](auto& m) {
                m.set_team(1);
                m.set_validated(1);
            },
            "10 01 20 01"),
    });
    // Small values encode alike as uint32 and uint64, so the golden bytes for tid 4 cannot show
    // the width. The descriptors can.
    EXPECT_EQ(FamilyFriend::GetMultiFriendReq::Header::descriptor()->FindFieldByName("tid")->type(),
              pb::FieldDescriptor::TYPE_UINT32);
    EXPECT_EQ(FamilyFriend::GetFriendReq::Header::descriptor()->FindFieldByName("tid")->type(),
              pb::FieldDescriptor::TYPE_UINT64);
}

TEST(SchemaWire, TopicDeleteMemberRequestNeedsItsRequiredFields) {
    // The check for required fields goes down only into submessages that are present. Without a
    // header there is nothing that could lack its uid or topic_id.
    FamilyTopic::DeleteMemberReq request;
    EXPECT_TRUE(request.IsInitialized()) << "the header itself is optional";

    // Setting uid creates the header, and from then on its other required field is missed. The
    // error string names the missing field by its path from the message being checked.
    request.mutable_header()->set_uid(1);
    EXPECT_FALSE(request.IsInitialized());
    EXPECT_EQ(request.InitializationErrorString(), "header.topic_id");

    request.mutable_header()->set_topic_id(2);
    EXPECT_TRUE(request.IsInitialized()) << "an empty member list is complete";

    // An added element counts as present although it is empty, so its imid is missed at once. The
    // path gives the element's index.
    request.add_delete_member();
    EXPECT_FALSE(request.IsInitialized());
    EXPECT_EQ(request.InitializationErrorString(), "delete_member[0].imid");
    request.mutable_delete_member(0)->set_imid(3);
    EXPECT_TRUE(request.IsInitialized());

    // Inside an envelope: an incomplete request makes the envelope incomplete, and its bytes
    // (written without the check) do not parse.
    KRIMProtocol envelope;
    envelope.set_family_type(KRIMProtocol::TOPIC);
    FamilyTopic* topic = envelope.mutable_family_topic();
    topic->set_method_type(FamilyTopic::DELETE_MEMBER_REQ);
    *topic->mutable_delete_member_req() = request;
    EXPECT_TRUE(envelope.IsInitialized());
    KRIMProtocol parsed;
    EXPECT_TRUE(parsed.ParseFromString(envelope.SerializeAsString()));

    // This changes the copy held by the envelope, not request. The gap lies three levels down, and
    // the path in the error string runs through each level.
    topic->mutable_delete_member_req()->mutable_header()->clear_uid();
    EXPECT_FALSE(envelope.IsInitialized());
    EXPECT_EQ(envelope.InitializationErrorString(), "family_topic.delete_member_req.header.uid");
    // The partial form skips the check for required fields, which is the way to get bytes of an
    // incomplete message.
    const std::string partial = envelope.SerializePartialAsString();
    {
        // The silencer works as long as it lives, so the inner block limits it to the parse that
        // is meant to fail.
        pb::LogSilencer quiet;  // the runtime logs the refused parse
        EXPECT_FALSE(parsed.ParseFromString(partial));
    }
    // The same bytes pass without the check, so the refusal came from the missing field and not
    // from malformed input.
    EXPECT_TRUE(parsed.ParsePartialFromString(partial));
}

TEST(SchemaWire, EnvelopeEdgeCases) {
    KRIMProtocol envelope;
    // No bytes at all is a valid message with each field absent. Parsing clears the message first,
    // so one envelope can serve the cases below.
    ASSERT_TRUE(envelope.ParseFromString(""));
    EXPECT_FALSE(envelope.has_family_type());
    EXPECT_EQ(envelope.family_type(), KRIMProtocol::DEFAULT);

    // A family type outside the enum is kept as an unknown field, not as the family type.
    ASSERT_TRUE(envelope.ParseFromString(unhex("08 0C")));
    // The bytes are field 1 with value 12, one above the highest family. A handler therefore
    // cannot tell an unknown family from an absent one by family_type() alone. The value is still
    // written out again.
    EXPECT_FALSE(envelope.has_family_type());
    EXPECT_FALSE(KRIMProtocol_FamilyType_IsValid(12));
    EXPECT_EQ(hex(envelope.SerializeAsString()), "08 0C");

    // The named family is absent: its method type reads DEFAULT.
    ASSERT_TRUE(envelope.ParseFromString(unhex("08 02")));
    EXPECT_EQ(envelope.family_type(), KRIMProtocol::USER);
    EXPECT_FALSE(envelope.has_family_user());
    // Reading an absent submessage returns a shared default instance and does not create the
    // field. That makes the read valid, but has_family_user() is what tells absent from empty.
    EXPECT_EQ(envelope.family_user().method_type(), FamilyUser::DEFAULT);

    // A method type outside the enum is kept as unknown; the family reads DEFAULT.
    FamilyMsg family;
    // FamilyMsg has 11 payloads, so 12 is the first method value outside its enum.
    ASSERT_TRUE(family.ParseFromString(unhex("08 0C")));
    EXPECT_EQ(family.method_type(), FamilyMsg::DEFAULT);
    EXPECT_EQ(hex(family.SerializeAsString()), "08 0C");

    // An enum value outside the list is not an element of a repeated list, but is kept.
    FamilyContact::QueryReq::Query query;
    // The values are 1, 99 (hex 63) and 2, and the list keeps the first and the last. Positions
    // after an unknown value thus move up by one.
    ASSERT_TRUE(query.ParseFromString(unhex("08 01 08 63 08 02")));
    ASSERT_EQ(query.fields_size(), 2);
    EXPECT_EQ(query.fields(0), FamilyContact::STATUS);
    EXPECT_EQ(query.fields(1), FamilyContact::KORVAID);
    // Unknown fields are written after the known ones, so 63 moves to the end and the output
    // differs from the input in order.
    EXPECT_EQ(hex(query.SerializeAsString()), "08 01 08 02 08 63");

    // Packed input is accepted for unpacked repeated fields.
    FamilyTopic::BatchGetReq::Header batch;
    // One tag 0A, a length of 2 and then the values 5 and 6, instead of a tag before each. A
    // protobuf parser takes both forms whatever the schema declares.
    ASSERT_TRUE(batch.ParseFromString(unhex("0A 02 05 06")));
    ASSERT_EQ(batch.topic_ids_size(), 2);
    EXPECT_EQ(batch.topic_ids(1), 6u);
}

namespace {

// The project's encoding of one chat message, worked out by hand from the schema.
constexpr const char* kGoldenEnvelope =
    "08 09 10 07 1A 03 31 2E 30 62 22 08 05 32 1E 0A 12 0D 11 27 00 00 10 01 1D 11 27 00 00 "
    "20 92 4E A0 01 01 12 08 2A 04 0A 02 68 69 30 00";

// The same envelope in protobuf text format. Both debugText() and the real protoc are compared
// with it, so indentation, quoting and field order have to suit the two of them.
constexpr const char* kGoldenText =
    "family_type: MSG\n"
    "seq_id: 7\n"
    "version: \"1.0\"\n"
    "family_msg {\n"
    "  method_type: MSG_REQUEST_REQ\n"
    "  msg_request_req {\n"
    "    header {\n"
    "      uid: 10001\n"
    "      type: 1\n"
    "      from: 10001\n"
    "      to: 10002\n"
    "      flag: 1\n"
    "    }\n"
    "    msg {\n"
    "      text {\n"
    "        c: \"hi\"\n"
    "      }\n"
    "      text_index: 0\n"
    "    }\n"
    "  }\n"
    "}\n";

// Builds the message behind both golden constants, so a change here needs both changed. 10001 is
// hex 2711: as fixed32 it is 11 27 00 00. The varint to = 10002 is 92 4E, that is 18 + 78 * 128.
// The prefix 62 22 is field 12 with 34 bytes, made of method_type (2 bytes) and the request with
// its own prefix (32).
KRIMProtocol goldenEnvelope() {
    KRIMProtocol envelope;
    envelope.set_family_type(KRIMProtocol::MSG);
    envelope.set_seq_id(7);
    envelope.set_version("1.0");
    FamilyMsg* family = envelope.mutable_family_msg();
    // The method type and the payload field are set separately. Protobuf does not link them, so
    // the two lines must name the same method.
    family->set_method_type(FamilyMsg::MSG_REQUEST_REQ);
    FamilyMsg::MsgRequestReq* request = family->mutable_msg_request_req();
    FamilyMsg::MsgRequestReq::Header* header = request->mutable_header();
    header->set_uid(10001);
    header->set_type(1);
    header->set_from(10001);
    header->set_to(10002);
    header->set_flag(1);
    request->mutable_msg()->add_text()->set_c("hi");
    // An element of a repeated field is written even when it is 0, which gives the closing 30 00
    // and the text_index line in the text.
    request->mutable_msg()->add_text_index(0);
    return envelope;
}

// Outcome of a child process. A status of -1 means that it did not start or did not exit normally;
// if it did not start, err holds the reason.
struct ChildResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file unchanged. A file that cannot be opened gives an empty string and no error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `program args...` with stdin from a file and stdout and stderr to files; no shell.
ChildResult run(const std::vector<std::string>& argv, const std::filesystem::path& input,
                const std::filesystem::path& dir) {
    // With files in place of pipes, the parent can wait first and read afterwards. A child that
    // writes a lot cannot block on a full pipe.
    const std::filesystem::path out = dir / "stdout.txt";
    const std::filesystem::path err = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions are carried out in the child, opening each file directly as descriptor 0, 1 or
    // 2. The parent's own streams are untouched.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Holds pointers into the strings of argv, which must stay alive and unchanged until the spawn
    // call returns. The cast is there because posix_spawn takes pointers to non-const char.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // The argument list has no length, so a null pointer has to end it.
    args.push_back(nullptr);

    ChildResult result;
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be the path of the program. It returns the
    // error number instead of setting errno.
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    // Released before the result is looked at, so both ways out are covered.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = "spawn failed: " + std::to_string(spawned);
        return result;
    }
    int status = 0;
    // A signal can interrupt the wait. Giving up then would leave status at 0, which reads as a
    // successful exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and is reported as -1, so it cannot pass for
    // success.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The files are read after the wait, when the child has finished writing.
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

}  // namespace

TEST(SchemaWire, GoldenEnvelopeEncodesDecodesAndPrints) {
    const KRIMProtocol envelope = goldenEnvelope();
    EXPECT_EQ(hex(envelope.SerializeAsString()), kGoldenEnvelope);

    KRIMProtocol parsed;
    // Parses the constant and not the bytes just written, so an encoder and a decoder that are
    // wrong in the same way do not cancel out.
    ASSERT_TRUE(parsed.ParseFromString(unhex(kGoldenEnvelope)));
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(envelope, parsed));
    EXPECT_EQ(quenda::engine::debugText(parsed), kGoldenText);
}

// The real protoc, reading only the schema sources, decodes the bytes the project wrote.
TEST(SchemaWire, ProtocDecodesTheGoldenEnvelope) {
    quenda::test::TempDir dir("quenda-schema");
    const std::filesystem::path input = dir.path() / "envelope.bin";
    {
        // The inner block closes the stream, so the bytes are in the file before protoc opens it.
        // Binary mode keeps them free of newline translation.
        std::ofstream out(input, std::ios::binary);
        out << goldenEnvelope().SerializeAsString();
    }
    // --decode reads a binary message of the named type from stdin and prints it as text. protoc
    // finds the imports of krim.proto under the -I directory, so the generated code linked into
    // this test plays no part in the decoding.
    const ChildResult decoded = run({QUENDA_PROTOC, "--decode=quenda.schema.KRIMProtocol", "-I",
                                     QUENDA_SCHEMA_PROTO_DIR, "krim.proto"},
                                    input, dir.path());
    // The child's stderr is added to the failure, since it says why protoc refused.
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, kGoldenText);
}

TEST(SchemaWire, DebugTextKeepsUtf8TextReadableAndEscapesBytes) {
    FamilyMsg::MsgNotify::Msg::Img img;
    img.set_n("你好");
    // The length is given because the data contains a zero byte, at which a plain literal would
    // end. E4 followed by 00 is not valid UTF-8, so the output must use octal escapes: E4 is 344.
    img.mutable_thumb()->set_thumbdata(std::string("\xE4\x00", 2));
    EXPECT_EQ(quenda::engine::debugText(img),
              "n: \"你好\"\nthumb {\n  thumbdata: \"\\344\\000\"\n}\n");
}
