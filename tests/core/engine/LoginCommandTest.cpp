// The engine's own login commands (golden texts) and its answer parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/engine/BaseCommand.h"
#include "core/engine/BaseResponse.h"
#include "core/engine/DataCenter.h"
#include "core/engine/ZuCoreConfig.h"
#include "tests/core/engine/EngineLogCapture.h"

namespace quenda::engine {
namespace {

// md5hex(md5hex(text)), worked out with md5sum outside the program.
constexpr const char* kDigestOfSecret = "70b69b6578b4cb9ded21e699f76721a8";
// An empty password still has a digest of full length, which is why the anonymous login further
// down expects this text and not an empty attribute.
constexpr const char* kDigestOfEmpty = "74be16979710d4c4e7c6647856088456";

// Returns the text between the prefix and the first line feed. prefixLength must count everything
// up to and including the space after the kind letter: "login 1.1 R " gives 12.
std::string sequenceOf(const std::string& command, size_t prefixLength) {
    return command.substr(prefixLength, command.find('\n') - prefixLength);
}

TEST(LoginCommandTest, VerifyCommandText) {
    DataCenter dc;
    // These values stay in dc, so the second command below still carries lid and lid_type although
    // its own update sets only the other three.
    dc.updateVerifyReq([](VerifyREQ& req) {
        req.lid = "alice";
        req.lid_type = "0";
    });
    LoginVerifyCommand command(dc);
    const std::string text = command.createCommand();
    // type:1 appears without being set here, while friend, uid and uid2 are left out as long as
    // they are empty.
    EXPECT_EQ(text, "security 2.0 R " + std::to_string(command.sequence()) +
                        "\nmethod:verify\nlid:alice\nlid_type:0\ntype:1\n\r\n");

    // Every field set: key order friend, lid, lid_type, type, uid, uid2.
    dc.updateVerifyReq([](VerifyREQ& req) {
        req.uid = "u";
        req.friend_ = "f";
        req.uid2 = "u2";
    });
    LoginVerifyCommand full(dc);
    const std::string fullText = full.createCommand();
    EXPECT_EQ(fullText, "security 2.0 R " + std::to_string(full.sequence()) +
                            "\nmethod:verify\nfriend:f\nlid:alice\nlid_type:0\ntype:1\nuid:u\n"
                            "uid2:u2\n\r\n");
    // The number goes up by one from one command to the next, so the expected texts are built from
    // sequence() and not from a fixed number.
    EXPECT_EQ(full.sequence(), command.sequence() + 1);
}

// config is built with a reference to dc, so dc has to be declared first. Each test gets its own
// instance and may change the request freely.
struct LoginFixture : ::testing::Test {
    DataCenter dc;
    ZuCoreConfig config{dc};

    void SetUp() override {
        std::string password = "secret";
        // The call empties its argument, so the digest has to be kept here; the clear text cannot
        // be read again afterwards.
        const std::string digest = LoginCommand::takePasswordDigest(password);
        EXPECT_TRUE(password.empty());
        dc.updateLoginReq([&](LoginREQ& req) {
            req.priority = "20";
            req.account = "alice";
            req.password = digest;
            req.imversion = "4.9.0";
            req.client_type = "pc";
            // Set to "true" so that the automatic login can be seen to turn it into "false".
            req.kickout = "true";
            req.pc_code = "abc";
            req.platform = "linux";
            req.device = "box";
        });
    }
    // Header lines end in a lone line feed, so the first CR LF is the one that closes the header,
    // and the XML starts two characters later. A header line ending in CR LF would make this cut
    // too early.
    std::string body(LoginCommand& command) {
        const std::string text = command.createCommand();
        return text.substr(text.find("\r\n") + 2);
    }
};

TEST_F(LoginFixture, LoginCommandText) {
    LoginCommand command(dc, config);
    const std::string text = command.createCommand();
    // Built apart from the header because content-length has to equal its size, the final line
    // feed included.
    const std::string body = std::string("<login>\n\t<user account=\"alice\" password=\"") +
                             kDigestOfSecret +
                             "\" imversion=\"4.9.0\" client_type=\"pc\" kickout=\"true\" "
                             "pc_code=\"abc\" platform=\"linux\" device=\"box\" get_cookie=\"1\" "
                             "/>\n</login>\n";
    // The four v_ keys are sent even when empty, unlike the optional fields of the verify command.
    // No lid_type line is expected, as no verify answer has been stored yet.
    EXPECT_EQ(text, "login 4.9 R " + std::to_string(command.sequence()) +
                        "\nmethod:login\ncontent-length:" + std::to_string(body.size()) +
                        "\ncontent-type:text\npriority:20\nv_code:\nv_period:\nv_time:\nv_url:\n"
                        "\r\n" +
                        body);
}

TEST_F(LoginFixture, LoginCommandVariants) {
    // An automatic login never kicks the other session out.
    LoginCommand autoLogin(dc, config);
    autoLogin.setAuto(true);
    // The stored request still says "true"; the flag on the command wins. The spaces in the
    // pattern make sure a whole attribute is matched.
    EXPECT_NE(body(autoLogin).find(" kickout=\"false\" "), std::string::npos);

    // Without an account: no account attribute, but the digest of the (empty) password.
    dc.updateLoginReq([](LoginREQ& req) {
        req.account.clear();
        req.password = LoginCommand::encryptPassword("");
        req.kickout.clear();
        req.krsid = "K";
        req.ptoken = "P";
    });
    // The lid_type header of a login comes from the verify answer and not from the verify request,
    // which this test never fills.
    dc.updateVerifyAck([](VerifyACK& ack) { ack.lid_type = "2"; });
    LoginCommand anonymous(dc, config);
    const std::string text = anonymous.createCommand();
    EXPECT_EQ(text.find("account="), std::string::npos);
    EXPECT_EQ(text.find("kickout="), std::string::npos);
    // With password directly after the element name, the pattern also proves that nothing was
    // written in place of the account.
    EXPECT_NE(text.find(std::string("<user password=\"") + kDigestOfEmpty + "\""),
              std::string::npos);
    // stoken is written empty because krsid and ptoken are set. In the golden text above, where
    // none of the three is set, none of them appears.
    EXPECT_NE(text.find(" krsid=\"K\" ptoken=\"P\" stoken=\"\" />"), std::string::npos);
    EXPECT_NE(text.find("\nlid_type:2\npriority:20\n"), std::string::npos);

    // A held session id goes along while fast login is on (the default) and not after
    // ClearSession.
    const std::string id = "0123456789abcdef0123456789abcdef0123";
    dc.updateExtension([&](LoginAckExtension& ext) {
        // Copies 37 bytes, the 36 characters and their NUL. The stored length counts the NUL too,
        // although the command sends only the 36 characters.
        std::memcpy(ext.sessionid.data(), id.c_str(), 37);
        ext.sessionid_length = 37;
    });
    LoginCommand fast(dc, config);
    EXPECT_NE(body(fast).find(" sessionid=\"" + id + "\" />"), std::string::npos);
    // The id is still held at this point, so its absence below comes from the setting alone.
    ASSERT_TRUE(config.load(R"({"debug": {"fastlogin": 0}})"));
    LoginCommand slow(dc, config);
    EXPECT_EQ(body(slow).find("sessionid"), std::string::npos);
    // Drops the fastlogin entry before the session is cleared. With the setting still at 0, the
    // last check would pass whatever ClearSession did.
    ASSERT_TRUE(config.load("{}"));
    dc.updateExtension([](LoginAckExtension& ext) { ext.ClearSession(); });
    LoginCommand cleared(dc, config);
    EXPECT_EQ(body(cleared).find("sessionid"), std::string::npos);

    // Attribute text is escaped by the XML writer.
    dc.updateLoginReq([](LoginREQ& req) { req.account = "a\"&<b"; });
    LoginCommand escaped(dc, config);
    // The quote, the ampersand and the less-than sign each become an entity, while the letters
    // around them stay as they are.
    EXPECT_NE(body(escaped).find("account=\"a&quot;&amp;&lt;b\""), std::string::npos);
}

TEST(LoginCommandDigestTest, DigestIsMd5HexOfMd5HexAndTheClearTextIsWiped) {
    EXPECT_EQ(LoginCommand::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    // The second round hashes the 32 hex characters of the first, not its 16 raw bytes; hashing
    // the bytes would give another digest.
    EXPECT_EQ(LoginCommand::encryptPassword("secret"), kDigestOfSecret);
    EXPECT_EQ(LoginCommand::encryptPassword(""), kDigestOfEmpty);
    std::string clear = "secret";
    EXPECT_EQ(LoginCommand::takePasswordDigest(clear), kDigestOfSecret);
    EXPECT_TRUE(clear.empty());
}

TEST(LoginCommandTest, LogoutCommandCarriesTheSessionIdButDoesNotLogIt) {
    // Has to exist before the commands are created, since only lines written during its lifetime
    // are collected.
    test::EngineLogCapture log;
    DataCenter dc;
    LogoutCommand none(dc);
    const std::string empty = none.createCommand();
    // Without a session the sessionid key is still sent, with nothing after the colon.
    EXPECT_EQ(empty, "login 1.1 R " + std::to_string(none.sequence()) +
                         "\nmethod:logout\nsessionid:\n\r\n");
    const std::string id = "0123456789abcdef0123456789abcdef0123";
    dc.updateExtension([&](LoginAckExtension& ext) {
        std::memcpy(ext.sessionid.data(), id.c_str(), 37);
        ext.sessionid_length = 37;
    });
    LogoutCommand held(dc);
    const std::string text = held.createCommand();
    EXPECT_EQ(sequenceOf(text, 12), std::to_string(held.sequence()));
    EXPECT_NE(text.find("\nsessionid:" + id + "\n"), std::string::npos);
    EXPECT_FALSE(log.contains(id));
    // The log gives the length without the NUL: a stored length of 37 shows up as 36.
    EXPECT_TRUE(log.contains("Logoutcommand sessionid=(36 chars)"));
}

TEST(BaseResponseTest, ParsesFirstLineAndHeaders) {
    auto ok = BaseResponse::parserResponse(
        "login 4.9 A 17\r\ncode:200\r\nreason:a:b\r\nmethod: kickout\r\ncontent-length:9\r\n"
        "content-type:text\r\nreason:second\r\n\r\n<login/>");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->family(), "login");
    EXPECT_EQ(ok->version(), "4.9");
    EXPECT_EQ(ok->kind(), "A");
    EXPECT_EQ(ok->sequence(), 17);
    EXPECT_EQ(ok->code(), 200);
    EXPECT_EQ(ok->getHeadValue("reason"), "a");  // first piece after the colon, first line wins
    EXPECT_EQ(ok->method(), " kickout");         // the space stays
    // The header says 9 but the body has 8 characters, and all 8 come back unchanged.
    EXPECT_EQ(ok->contentLength(), 9);           // recorded, not used
    EXPECT_EQ(ok->contentType(), "text");
    EXPECT_EQ(ok->body(), "<login/>");
    // Header names are matched with their case, and a name that is not found gives an empty text.
    EXPECT_EQ(ok->getHeadValue("Reason"), "");

    // In order: no text, an empty header before the separator, a first line with three words where
    // four are needed, and a header line without a colon.
    const char* notAnswers[] = {
        "",
        "\r\n\r\n<login/>",
        "login 4.9 A\r\ncode:200\r\n\r\n",
        "login 4.9 A 17\r\ncode 200\r\n\r\n",
    };
    for (const char* text : notAnswers) {
        EXPECT_FALSE(BaseResponse::parserResponse(text)) << text;
    }
    // Without a separator the whole text is the header; the sequence reads leading digits.
    auto headerOnly = BaseResponse::parserResponse("user 1.0\tN 12x\nmethod:query");
    // A tab separates words of the first line as a space does, and a lone line feed ends a line. A
    // missing code reads as 0.
    ASSERT_TRUE(headerOnly);
    EXPECT_EQ(headerOnly->sequence(), 12);
    EXPECT_EQ(headerOnly->kind(), "N");
    EXPECT_EQ(headerOnly->body(), "");
    EXPECT_EQ(headerOnly->code(), 0);
}

TEST(BaseResponseTest, BodyIsFilteredAndTheByteFormKeepsTheRawBody) {
    EXPECT_EQ(BaseResponse::filtrationString("<login/>&#x1b;"), "<login/>;");
    // References with two digits from the control range go, in either letter case, but their
    // semicolon stays. 20 is a space and is kept, and so is the one-digit form.
    EXPECT_EQ(BaseResponse::filtrationString("a&#x0A;b&#x1f;c&#x20;d&#x2;"), "a;b;c&#x20;d&#x2;");

    const std::string text = std::string("user 1.0 N 3\r\nmethod:batch_notify\r\n\r\n") +
                             std::string("\x02\x00\x00\x00xy", 6);
    auto parsed =
        BaseResponse::parserResponse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_TRUE(parsed);
    // The explicit length of 6 in the literal keeps its NULs. The raw body holds all six bytes, so
    // 'x' is found behind the three NULs.
    EXPECT_EQ(parsed->rawBody().size(), 6u);
    EXPECT_EQ(parsed->rawBody()[4], 'x');
    EXPECT_EQ(parsed->body(), "\x02");  // the text body ends at the first NUL
    EXPECT_FALSE(BaseResponse::parserResponse(nullptr, 0));
    // A NUL before the separator ends the search.
    const std::string early = std::string("user 1.0 N 3\0\r\n\r\nbody", 22);
    auto cut =
        BaseResponse::parserResponse(reinterpret_cast<const uint8_t*>(early.data()), early.size());
    // The 12 characters before the NUL make a valid first line, so there is an answer, but the
    // separator behind the NUL is not seen and the body stays empty.
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->rawBody().empty());
}

TEST(BaseResponseTest, SpecialisedAnswersReadTheirBodies) {
    auto login404 = BaseResponse::parserResponse(
        "login 4.9 A 1\r\ncode:404\r\n\r\n<login imid=\"9\" hint_url=\"h\" fail_hint=\"f\"/>");
    // The body is read whatever the code is, so a refused login still delivers its attributes.
    const LoginResponse failed(login404);
    EXPECT_TRUE(failed.bodyLoaded());
    EXPECT_EQ(failed.imid, "9");
    EXPECT_EQ(failed.hint_url + failed.fail_hint, "hf");
    const LoginResponse broken(
        BaseResponse::parserResponse("login 4.9 A 1\r\ncode:200\r\n\r\n<login imid=\"9\""));
    // The element is never closed. Nothing is taken from such a body, not even the imid that
    // stands in it, while the header values remain usable.
    EXPECT_FALSE(broken.bodyLoaded());
    EXPECT_EQ(broken.imid, "");
    EXPECT_EQ(broken.code(), 200);

    test::EngineLogCapture log;
    const LoginVerifyResponse verify(BaseResponse::parserResponse(
        "security 2.0 A 2\r\nmethod:verify\r\ncode:200\r\nlid_type:1\r\n\r\n"
        "<verify v_url=\"u\" v_time=\"t\" v_period=\"p\" v_code=\"98765\"/>"));
    // lid_type comes from the header and the other four from the XML; joined in this order they
    // give 1, u, t, p and 98765.
    EXPECT_EQ(verify.lid_type + verify.v_url + verify.v_time + verify.v_period + verify.v_code,
              "1utp98765");
    EXPECT_TRUE(log.contains("v_url:u"));
    EXPECT_FALSE(log.contains("98765"));

    const std::string head = "user 1.0 A 4\r\nmethod:query\r\n\r\n";
    EXPECT_EQ(
        UserQueryResponse(BaseResponse::parserResponse(head + "<user><account key=\"k\"/></user>"))
            .key,
        "k");
    // A missing account, another root element and broken XML all end in an empty key, so callers
    // have to test for that.
    EXPECT_EQ(UserQueryResponse(BaseResponse::parserResponse(head + "<user/>")).key, "");
    EXPECT_EQ(UserQueryResponse(BaseResponse::parserResponse(head + "<other/>")).key, "");
    EXPECT_EQ(UserQueryResponse(BaseResponse::parserResponse(head + "<user")).key, "");
    // The capture spans all the query answers above, so these checks show that each text was
    // logged, not which answer caused it.
    EXPECT_TRUE(log.contains("UserQueryResponse line 35"));
    EXPECT_TRUE(log.contains("UserQueryResponse: user node NULL"));
}

}  // namespace
}  // namespace quenda::engine
