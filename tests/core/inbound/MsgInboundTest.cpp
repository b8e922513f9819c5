// Msg family packets as text: chat messages with their compact bodies, the request's ack, read
// acknowledgements, ack notices and recall (with nested packets). Expected texts in full.

#include <gtest/gtest.h>

#include <string>

#include "core/engine/IMPacketHeader.h"
#include "core/inbound/InboundRegistry.h"
#include "tests/core/ConverterTestSupport.h"
#include "tests/core/engine/EngineLogCapture.h"

namespace quenda::engine::test {
namespace {

using namespace std::string_literals;

// Builds the two header lines that go with a body. The count is in bytes, so in UTF-8 each of the
// two characters of the font name in the first test adds three. Header lines are expected in name
// order, so callers splice this pair in after names such as "at_uids" and before "flag", "from" or
// "method".
std::string contentParams(const std::string& body) {
    return "content-length:" + std::to_string(body.size()) + "\r\ncontent-type:text\r\n";
}

// Fields are set in a different order from the one they are printed in, so a converter that
// followed the order of the setters would fail. Header parameters come out sorted by name, while
// attributes and child elements follow a fixed order of their own, for example md5, t, n, o_size
// for an image.
TEST(MsgInbound, RequestWithEveryKindOfPart) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::MSG, 21, "2.0");
    auto& request = *msgFamily(envelope, FamilyMsg::MSG_REQUEST_REQ).mutable_msg_request_req();
    auto& h = *request.mutable_header();
    // An explicit zero must still be printed. "flag:0" here, and c="0" on the font and t="0" on
    // the url below, show that output depends on a field being set and not on its value.
    h.set_flag(0);
    h.set_korvaid("kv");
    // The two repeated fields use different separators: at_uids is joined with commas ("1,2"),
    // ack2 with semicolons ("5;6;7").
    h.add_at_uids(1);
    h.add_at_uids(2);
    h.add_ack2(5);
    h.add_ack2(6);
    h.add_ack2(7);
    h.set_sys_sess("s");
    h.set_addon("x");
    h.set_waitack(1);
    // This value and the 4294967296 below do not fit in 32 bits. A narrowing conversion would turn
    // the second one, 2^32, into 0.
    h.set_time(1700000000000);
    h.set_to(4294967296);
    h.set_from(1001);
    h.set_type(1);
    h.set_uid(1001);

    auto& msg = *request.mutable_msg();
    msg.mutable_font()->set_n("宋体");
    msg.mutable_font()->set_b(1);
    msg.mutable_font()->set_c(0);
    // The positions run from 0 for the font to 4 for the url, matching the order of the parts in
    // the expected body. Without a position the font would make the whole conversion fail, see
    // FontWithoutPositionIsRefused.
    msg.set_font_index(0);

    auto& img = *msg.add_img();
    img.set_o_size(1024);
    img.set_n("a.jpg");
    img.set_t("jpg");
    img.set_md5("m1");
    img.mutable_thumb()->set_thumbdata("TD");
    img.mutable_image()->set_imagedata("ID");
    auto& share = *img.mutable_shareinfo();
    share.set_src("s");
    share.mutable_title()->set_c("T");
    share.mutable_content()->set_param("p");
    share.mutable_content()->set_ctype("1");
    msg.add_img_index(1);

    auto& text = *msg.add_text();
    // The line feed is expected unchanged inside the attribute, not as a character reference.
    text.set_c("line1\nline2");
    auto& todo = *text.mutable_todomsg();
    todo.set_tdid(3);
    todo.set_src(1);
    todo.set_target(2);
    todo.mutable_creator()->set_uid(7);
    todo.mutable_creator()->set_name("n");
    auto& info = *todo.mutable_info();
    info.set_deadline(20);
    info.set_create_time(10);
    info.set_title("t");
    info.set_content("c");
    // Repeated recipients are printed as "recipient" elements inside one "recipients" wrapper,
    // after the creator and info elements.
    todo.add_recipients()->set_uid(8);
    todo.add_recipients()->set_uid(9);
    msg.add_text_index(2);

    auto& face = *msg.add_face();
    face.set_id("1");
    face.set_n("smile");
    msg.add_face_index(3);

    auto& url = *msg.add_url();
    url.set_t(0);
    url.set_c("x");
    url.set_ref("http://x/?a=1&b=2");
    msg.add_url_index(4);

    // The chat body is compact: no indentation and no line feed at the end, unlike the read
    // acknowledgement, ack notice and recall bodies further down. The "&" in the url must appear
    // as "&amp;", and content-length counts the escaped form.
    const std::string body =
        "<msg><font c=\"0\" b=\"1\" n=\"宋体\" />"
        "<img md5=\"m1\" t=\"jpg\" n=\"a.jpg\" o_size=\"1024\"><thumb thumbdata=\"TD\" />"
        "<image imagedata=\"ID\" /><shareinfo src=\"s\"><title c=\"T\" />"
        "<content ctype=\"1\" param=\"p\" /></shareinfo></img>"
        "<text c=\"line1\nline2\"><todomsg src=\"1\" target=\"2\" tdid=\"3\">"
        "<creator uid=\"7\" name=\"n\" />"
        "<info create_time=\"10\" title=\"t\" content=\"c\" deadline=\"20\" />"
        "<recipients><recipient uid=\"8\" /><recipient uid=\"9\" /></recipients></todomsg></text>"
        "<face n=\"smile\" id=\"1\" />"
        "<url ref=\"http://x/?a=1&amp;b=2\" c=\"x\" t=\"0\" /></msg>";
    // The first line takes its last part and its version from the arguments of makeEnvelope. The
    // letter between them follows the command: R for a request, A for an ack, N for a
    // notification.
    EXPECT_EQ(convert(envelope),
              "msg 2.0 R 21\r\nack2:5;6;7\r\naddon:x\r\nat_uids:1,2\r\n" + contentParams(body) +
                  "flag:0\r\nfrom:1001\r\nkorvaid:kv\r\nmethod:msg_request\r\nsys_sess:s\r\n"
                  "time:1700000000000\r\nto:4294967296\r\ntype:1\r\nuid:1001\r\nwaitack:1\r\n\r\n" +
                  body);
}

// Covers header parameters that the request test does not set, and the difference between a
// message that is present but empty and one that is absent.
TEST(MsgInbound, SyncAndNoticeCarryTheirOwnParameters) {
    KRIMProtocol sync = makeEnvelope(KRIMProtocol::MSG, 3, "v");
    auto& s = *msgFamily(sync, FamilyMsg::MSG_SYNC_NOTIFY).mutable_msg_sync_notify();
    auto& sh = *s.mutable_header();
    sh.set_s_msgid2(4294967296);
    sh.set_s_msgid(2);
    sh.set_s_basemsgid(3);
    sh.set_basemsgid(4);
    sh.set_nextsubid(5);
    sh.set_subid(6);
    sh.set_msgid(7);
    sh.set_from_sub(8);
    sh.set_v_url("u");
    sh.set_v_time(9);
    sh.set_v_period("p");
    sh.set_v_code("c");
    sh.set_is_cancel(1);
    // Merely touching the message makes it present. It then prints as "<msg />", which is 7 bytes,
    // and brings the content-length and content-type lines with it.
    s.mutable_msg();
    EXPECT_EQ(convert(sync),
              "msg v N 3\r\nbasemsgid:4\r\ncontent-length:7\r\ncontent-type:text\r\nfrom_sub:8\r\n"
              "is_cancel:1\r\nmethod:msg_sync\r\nmsgid:7\r\nnextsubid:5\r\ns_basemsgid:3\r\n"
              "s_msgid:2\r\ns_msgid2:4294967296\r\nsubid:6\r\nv_code:c\r\nv_period:p\r\n"
              "v_time:9\r\nv_url:u\r\n\r\n<msg />");

    KRIMProtocol notice = makeEnvelope(KRIMProtocol::MSG, 4, "v");
    auto& n = *msgFamily(notice, FamilyMsg::MSG_NOTIFY).mutable_msg_notify();
    n.mutable_header()->set_is_cancel(0);
    // The largest unsigned 64-bit value. Passing through a signed type would print it as -1.
    n.mutable_header()->set_flag(18446744073709551615ULL);
    // With a header but no message there is neither a body nor any content line. The text ends
    // with the blank line that closes the header.
    EXPECT_EQ(convert(notice),
              "msg v N 4\r\nflag:18446744073709551615\r\nis_cancel:0\r\nmethod:msg_notify\r\n\r\n");

    // Without payload (or without family message): first line and "method" only.
    KRIMProtocol bare = makeEnvelope(KRIMProtocol::MSG, 5, "v");
    msgFamily(bare, FamilyMsg::MSG_SYNC_NOTIFY);
    EXPECT_EQ(convert(bare), "msg v N 5\r\nmethod:msg_sync\r\n\r\n");
}

// Parts stand in the order of their stored positions, equal positions in the order font, img,
// text, face, cface, url, reply; positions of 2^31 and more sort first; a missing position
// counts 0 and index entries beyond the items are ignored.
TEST(MsgInbound, PartsFollowTheirPositions) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::MSG, 1, "v");
    auto& msg = *msgFamily(envelope, FamilyMsg::MSG_NOTIFY).mutable_msg_notify()->mutable_msg();
    msg.mutable_font();
    // The font shares position 1 with the cface added later. The tie is settled by the kind of
    // part, so the font comes first.
    msg.set_font_index(1);
    msg.add_img()->set_md5("i");
    msg.add_img_index(0);
    // The three texts have no index entries and so count as position 0, level with the image. The
    // image goes first because of its kind, and the texts keep the order they were added in.
    msg.add_text()->set_c("1");
    msg.add_text()->set_c("2");
    msg.add_text()->set_c("3");
    auto& reply = *msg.add_reply();
    reply.set_n("r");
    reply.set_c("q");
    reply.set_t(2);
    // 2147483648 is 2^31, which becomes the lowest value when read as a signed 32-bit number, so
    // the reply precedes the parts at 0. The second entry, 9, has no matching reply and must have
    // no effect.
    msg.add_reply_index(2147483648U);
    msg.add_reply_index(9);
    auto& cface = *msg.add_cface();
    cface.set_cf7("7");
    cface.set_o(4);
    cface.set_t("t");
    msg.add_cface_index(1);
    const std::string body =
        "<msg><reply t=\"2\" c=\"q\" n=\"r\" /><img md5=\"i\" /><text c=\"1\" /><text c=\"2\" />"
        "<text c=\"3\" /><font /><cface t=\"t\" o=\"4\" cf7=\"7\" /></msg>";
    EXPECT_EQ(convert(envelope),
              "msg v N 1\r\n" + contentParams(body) + "method:msg_notify\r\n\r\n" + body);
}

// Fills a text with many kinds of attachment at once, several of them empty, and sets them out of
// order to pin the printed order. It also checks how special characters in a value are written.
TEST(MsgInbound, TextAttachmentsAndEscaping) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::MSG, 1, "v");
    auto& msg =
        *msgFamily(envelope, FamilyMsg::MSG_REQUEST_REQ).mutable_msg_request_req()->mutable_msg();
    auto& text = *msg.add_text();
    text.set_cfn("n");
    text.set_cf9("9");
    text.set_cf("f");
    // The literal is split after \x1f because a hex escape takes every hex digit that follows it,
    // so the "b" would otherwise become part of the escape.
    text.set_c(
        "a\x1f"
        "b&#x0A;c&d\te\rf<\"");
    // An attachment that is present without any fields still prints as an empty element, here
    // "<voice />". The same holds for shareinfo and for the thumb elements below.
    text.mutable_voice();
    auto& hd = *text.mutable_hdvoice();
    hd.set_n("hn");
    hd.set_l("3");
    hd.set_fid("h");
    auto& cloud = *text.mutable_cloud_file();
    cloud.set_mode(1);
    cloud.set_size(4294967296);
    cloud.set_fid("cf");
    // The largest unsigned 32-bit value, which must not be printed as a negative number.
    text.mutable_at()->set_imid(4294967295U);
    auto& sharemsg = *text.mutable_sharemsg();
    sharemsg.mutable_content()->set_pubid("pub");
    sharemsg.mutable_thumb()->set_url("tu");
    sharemsg.mutable_thumb()->set_data("td");
    sharemsg.mutable_digest()->set_c("d");
    sharemsg.set_appkey("ak");
    sharemsg.set_srcinfo("si");
    text.mutable_shareinfo();
    text.mutable_todomsg();
    auto& file = *text.mutable_share_file();
    file.set_name("f.txt");
    file.mutable_thumb();
    auto& video = *text.mutable_video();
    video.set_md5("vm");
    video.set_d(30);
    video.set_size(5);
    video.set_type("mp4");
    video.mutable_thumb()->set_h(2);
    video.mutable_thumb()->set_w(1);
    // The image is placed by its index 1, after the text at index 0, although images win when
    // positions are equal.
    auto& thumbOnly = *msg.add_img();
    thumbOnly.mutable_thumb();
    thumbOnly.set_o_t("ot");
    thumbOnly.set_o_md5("om");
    msg.add_img_index(1);
    msg.add_text_index(0);
    // A value that contains a double quote is enclosed in single quotes, and the quote inside is
    // escaped as well. The control character becomes "&#x1F;", the reference "&#x0A;" turns into a
    // raw line feed, and tab and carriage return stay raw.
    const std::string body =
        "<msg><text c='a&#x1F;b\nc&amp;d\te\rf&lt;&quot;' cf=\"f\" cf9=\"9\" cfn=\"n\">"
        "<cloud_file fid=\"cf\" size=\"4294967296\" mode=\"1\" /><voice />"
        "<hdvoice fid=\"h\" l=\"3\" n=\"hn\" />"
        "<sharemsg srcinfo=\"si\" appkey=\"ak\"><digest c=\"d\" /><thumb data=\"td\" url=\"tu\" />"
        "<content pubid=\"pub\" /></sharemsg>"
        "<at imid=\"4294967295\" /><shareinfo /><todomsg><recipients /></todomsg>"
        "<share_file name=\"f.txt\"><thumb /></share_file>"
        "<video type=\"mp4\" size=\"5\" d=\"30\" md5=\"vm\"><thumb w=\"1\" h=\"2\" "
        "/></video></text>"
        "<img o_md5=\"om\" o_t=\"ot\"><thumb /></img></msg>";
    EXPECT_EQ(convert(envelope),
              "msg v R 1\r\n" + contentParams(body) + "method:msg_request\r\n\r\n" + body);
}

// A complete character reference in a value is kept (and LF, TAB, CR references come back raw);
// anything else that starts like one is escaped, so a value can never close its attribute and
// add markup to the message.
TEST(MsgInbound, ValuesCannotAddMarkup) {
    // "printed" holds the whole attribute including its quotes, because the choice of quote
    // character depends on the value.
    struct Case {
        std::string value;
        std::string printed;
    };
    // The first value tries to end the attribute and open an img element. The others vary one
    // thing each: a missing semicolon, references that come back raw, a reference kept as written,
    // seven hex digits, and a character that is not a hex digit. Seven digits are escaped even
    // though the semicolon is there.
    for (const Case& c :
         {Case{"&#x\" /><img md5=\"x", "c='&amp;#x&quot; /&gt;&lt;img md5=&quot;x'"},
          Case{"&#x0A", "c=\"&amp;#x0A\""}, Case{"&#x0A;&#x09;&#x0D;", "c=\"\n\t\r\""},
          Case{"&#x3c;", "c=\"&#x3c;\""}, Case{"&#x1234567;", "c=\"&amp;#x1234567;\""},
          Case{"&#xZ;", "c=\"&amp;#xZ;\""}}) {
        KRIMProtocol envelope = makeEnvelope(KRIMProtocol::MSG, 1, "v");
        msgFamily(envelope, FamilyMsg::MSG_NOTIFY)
            .mutable_msg_notify()
            ->mutable_msg()
            ->add_text()
            ->set_c(c.value);
        const std::string body = "<msg><text " + c.printed + " /></msg>";
        EXPECT_EQ(convert(envelope),
                  "msg v N 1\r\n" + contentParams(body) + "method:msg_notify\r\n\r\n" + body);
    }
}

// Unlike the other parts, whose missing position counts as 0, a font without font_index makes the
// conversion fail. The text beside it is valid, which shows that the message is refused as a whole
// and not printed without the font.
TEST(MsgInbound, FontWithoutPositionIsRefused) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::MSG, 1, "v");
    auto& request = *msgFamily(envelope, FamilyMsg::MSG_REQUEST_REQ).mutable_msg_request_req();
    request.mutable_header()->set_uid(3);
    request.mutable_msg()->mutable_font()->set_c(1);
    request.mutable_msg()->add_text()->set_c("ok");

    // The handler is called directly because convert gives only the finished text. This way the
    // state left behind by a failure can be checked.
    IMPacketHeader header;
    std::string body = "before";
    // Must be an ASSERT: the next line calls through this pointer, so the test has to stop here if
    // no handler is registered.
    ASSERT_NE(get_pb2xmpp_handler(envelope), nullptr);
    EXPECT_EQ(get_pb2xmpp_handler(envelope)(envelope, header, body), -6);
    // On failure the body keeps its earlier content, whereas the header already holds the
    // parameters and the method. The content lines are absent, so they are not written before the
    // body succeeds.
    EXPECT_EQ(body, "before");
    EXPECT_EQ(header.getParam("uid"), "3");
    EXPECT_EQ(header.getParam("method"), "msg_request");
    EXPECT_EQ(header.params().count("content-length"), 0U);

    // The capture has to exist before the conversion runs, or the message would be missed. The
    // expected log text is matched literally, number included.
    EngineLogCapture log;
    EXPECT_TRUE(refuses(envelope));
    EXPECT_TRUE(log.contains("(zucore)convert: 58: convert fail, ret=-6")) << log.all();
}

// The ack reports the same method as its request, "msg_request", and only the letter A on the
// first line tells the two apart. It has no body, so there are no content lines, and a code of 0
// is printed.
TEST(MsgInbound, RequestAck) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::MSG, 8, "v");
    auto& h = *msgFamily(envelope, FamilyMsg::MSG_REQUEST_ACK)
                   .mutable_msg_request_ack()
                   ->mutable_header();
    h.set_type(1);
    h.set_to(2);
    h.set_s_msgid2(4294967296);
    h.set_s_msgid(3);
    h.set_s_basemsgid(4);
    h.set_code(0);
    EXPECT_EQ(convert(envelope),
              "msg v A 8\r\ncode:0\r\nmethod:msg_request\r\ns_basemsgid:4\r\n"
              "s_msgid:3\r\ns_msgid2:4294967296\r\nto:2\r\ntype:1\r\n\r\n");
}

TEST(MsgInbound, ReadAcknowledgements) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::MSG, 2, "v");
    auto& req = *msgFamily(request, FamilyMsg::MSG_READ_ACK_REQ).mutable_msg_read_ack_req();
    // An empty list still produces a body. "<msg_read_ack />" has 16 characters and the closing
    // line feed makes 17, so that line feed belongs to content-length.
    EXPECT_EQ(convert(request),
              "msg v R 2\r\ncontent-length:17\r\ncontent-type:text\r\nmethod:msg_read_ack\r\n\r\n"
              "<msg_read_ack />\n");
    // Adds one entry to the envelope that was just converted and converts it again. Entries are
    // indented by four spaces.
    auto& ack = *req.add_msg_read_ack();
    ack.set_s_basemsgid(4);
    ack.set_s_msgid2(4294967296);
    ack.set_chat_id(2);
    ack.set_type(1);
    const std::string requestBody =
        "<msg_read_ack>\n    <ack type=\"1\" chat_id=\"2\" s_msgid2=\"4294967296\" "
        "s_basemsgid=\"4\" />\n</msg_read_ack>\n";
    EXPECT_EQ(convert(request), "msg v R 2\r\n" + contentParams(requestBody) +
                                    "method:msg_read_ack\r\n\r\n" + requestBody);

    KRIMProtocol answer = makeEnvelope(KRIMProtocol::MSG, 2, "v");
    msgFamily(answer, FamilyMsg::MSG_READ_ACK_ACK)
        .mutable_msg_read_ack_ack()
        ->mutable_header()
        ->set_code(200);
    EXPECT_EQ(convert(answer), "msg v A 2\r\ncode:200\r\nmethod:msg_read_ack\r\n\r\n");

    KRIMProtocol notice = makeEnvelope(KRIMProtocol::MSG, 0, "v");
    auto& notify = *msgFamily(notice, FamilyMsg::MSG_READ_ACK_NOTIFY).mutable_msg_read_ack_notify();
    auto& full = *notify.add_msg_read_ack();
    full.set_to(6);
    full.set_from(5);
    full.set_s_basemsgid(4);
    full.set_s_msgid2(3);
    full.set_chat_id(2);
    full.set_type(1);
    // An entry without fields is not skipped but printed as "<ack />", so the number of elements
    // matches the number of entries.
    notify.add_msg_read_ack();
    const std::string noticeBody =
        "<msg_read_ack>\n    <ack type=\"1\" chat_id=\"2\" s_msgid2=\"3\" s_basemsgid=\"4\" "
        "from=\"5\" to=\"6\" />\n    <ack />\n</msg_read_ack>\n";
    EXPECT_EQ(convert(notice), "msg v N 0\r\n" + contentParams(noticeBody) +
                                   "method:msg_read_ack_notify\r\n\r\n" + noticeBody);
}

TEST(MsgInbound, AckNotice) {
    KRIMProtocol notice = makeEnvelope(KRIMProtocol::MSG, 1, "v");
    auto& notify =
        *msgFamily(notice, FamilyMsg::MSG_ACK_NOTIFY_NOTIFY).mutable_msg_ack_notify_notify();
    auto& h = *notify.mutable_header();
    h.set_s_basemsgid(8);
    h.set_s_msgid2(7);
    h.set_type(6);
    h.set_to_sub(5);
    h.set_to(4);
    h.set_sys_sess("ss");
    h.set_from_sub(2);
    h.set_from(1);
    // Shared by both expectations: these names all sort after the content lines, so only what
    // stands before them changes with the body.
    const std::string params =
        "from:1\r\nfrom_sub:2\r\nmethod:msg_ack_notify\r\ns_basemsgid:8\r\ns_msgid2:7\r\n"
        "sys_sess:ss\r\nto:4\r\nto_sub:5\r\ntype:6\r\n";
    EXPECT_EQ(convert(notice),
              "msg v N 1\r\ncontent-length:9\r\ncontent-type:text\r\n" + params + "\r\n<acks />\n");

    auto& ack = *notify.add_acks();
    ack.set_s_msgid2(3);
    ack.set_s_basemsgid(2);
    ack.set_id(4294967296);
    const std::string body =
        "<acks>\n    <ack id=\"4294967296\" s_basemsgid=\"2\" s_msgid2=\"3\" />\n</acks>\n";
    EXPECT_EQ(convert(notice), "msg v N 1\r\n" + contentParams(body) + params + "\r\n" + body);
}

TEST(MsgInbound, RecallRequestAndAck) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::MSG, 3, "v");
    auto& req = *msgFamily(request, FamilyMsg::MSG_CANCEL_REQ).mutable_msg_cancel_req();
    req.mutable_header()->set_platform("mac");
    EXPECT_EQ(convert(request),
              "msg v R 3\r\ncontent-length:15\r\ncontent-type:text\r\nmethod:msg_cancel\r\n"
              "platform:mac\r\n\r\n<msg_cancel />\n");
    // The outer element has the same name as the method, "msg_cancel", while its entries are
    // called "cancel".
    auto& cancel = *req.add_msg_cancel();
    cancel.set_s_basemsgid(4294967296);
    cancel.set_type(1);
    const std::string body =
        "<msg_cancel>\n    <cancel type=\"1\" s_basemsgid=\"4294967296\" />\n</msg_cancel>\n";
    EXPECT_EQ(convert(request), "msg v R 3\r\n" + contentParams(body) +
                                    "method:msg_cancel\r\nplatform:mac\r\n\r\n" + body);

    KRIMProtocol ack = makeEnvelope(KRIMProtocol::MSG, 3, "v");
    auto& payload = *msgFamily(ack, FamilyMsg::MSG_CANCEL_ACK).mutable_msg_cancel_ack();
    // The payload exists but has no header yet, so only the method is printed. Setting the code
    // afterwards, even to 0, adds its line.
    EXPECT_EQ(convert(ack), "msg v A 3\r\nmethod:msg_cancel\r\n\r\n");
    payload.mutable_header()->set_code(0);
    EXPECT_EQ(convert(ack), "msg v A 3\r\ncode:0\r\nmethod:msg_cancel\r\n\r\n");
}

// The recall notice carries the recalled messages as nested packets: an envelope converted to
// its text, a text packet taken as it is, one that cannot be converted (empty value) and one
// without body (no attribute). Without the restoring step the Base64 line feeds stay "&#x0A;".
TEST(MsgInbound, RecallNoticeWithNestedPackets) {
    // A recall entry without nested packets closes itself. The three lines are 13, 15 and 14 bytes
    // with their line feeds, which gives 42.
    KRIMProtocol empty = makeEnvelope(KRIMProtocol::MSG, 4, "v");
    auto& emptyNotify = *msgFamily(empty, FamilyMsg::MSG_CANCEL_NOTIFY).mutable_msg_cancel_notify();
    emptyNotify.add_msg_cancel();
    EXPECT_EQ(convert(empty),
              "msg v N 4\r\ncontent-length:42\r\ncontent-type:text\r\n"
              "method:msg_cancel_notify\r\n\r\n"
              "<msg_cancel>\n    <cancel />\n</msg_cancel>\n");

    // This envelope is converted like any other notification, with its own header and compact
    // body, before the result is encoded into the attribute.
    KRIMProtocol nested = makeEnvelope(KRIMProtocol::MSG, 5, "2");
    auto& inner = *msgFamily(nested, FamilyMsg::MSG_NOTIFY).mutable_msg_notify();
    inner.mutable_header()->set_from(1001);
    inner.mutable_header()->set_to(1002);
    inner.mutable_header()->set_type(1);
    inner.mutable_msg()->add_text()->set_c("hi");
    inner.mutable_msg()->add_text_index(0);

    // Stands for a nested packet that cannot be converted. The failure must stay local: the outer
    // notice is still produced, with body="" at this place.
    KRIMProtocol unhandled = makeEnvelope(KRIMProtocol::MSG, 6, "v");
    msgFamily(unhandled, FamilyMsg::DEFAULT);

    KRIMProtocol notice = makeEnvelope(KRIMProtocol::MSG, 4, "v");
    auto& notify = *msgFamily(notice, FamilyMsg::MSG_CANCEL_NOTIFY).mutable_msg_cancel_notify();
    notify.mutable_header()->set_from(1001);
    auto& first = *notify.add_msg_cancel();
    first.set_type(1);
    first.set_chat_id(1002);
    first.set_s_msgid2(4294967296);
    first.set_s_basemsgid(7);
    first.add_canceled_msg()->set_body(nestedEnvelope(nested));
    first.add_canceled_msg()->set_body(nestedText("msg 1 N 9\r\nmethod:msg_notify\r\n\r\n"));
    auto& second = *notify.add_msg_cancel();
    second.add_canceled_msg()->set_body(nestedEnvelope(unhandled));
    // No body is set here, so the attribute is missing altogether. This differs from the entry
    // before it, whose body is set but yields an empty value.
    second.add_canceled_msg();

    // The long Base64 value is broken after 72 characters and then after 71 more, so a break can
    // fall inside a group of four. The feeds appear as "&#x0A;" here, whereas in chat bodies such
    // a reference comes back raw. The second packet is short enough to need no break.
    const std::string body =
        "<msg_cancel>\n"
        "    <cancel type=\"1\" chat_id=\"1002\" s_msgid2=\"4294967296\" s_basemsgid=\"7\">\n"
        "        <canceled_msg body=\""
        "bXNnIDIgTiA1DQpjb250ZW50LWxlbmd0aDoyNg0KY29udGVudC10eXBlOnRleHQNCmZyb206&#x0A;"
        "MTAwMQ0KbWV0aG9kOm1zZ19ub3RpZnkNCnRvOjEwMDINCnR5cGU6MQ0KDQo8bXNnPjx0ZXh&#x0A;"
        "0IGM9ImhpIiAvPjwvbXNnPg==\" />\n"
        "        <canceled_msg body=\"bXNnIDEgTiA5DQptZXRob2Q6bXNnX25vdGlmeQ0KDQo=\" />\n"
        "    </cancel>\n"
        "    <cancel>\n"
        "        <canceled_msg body=\"\" />\n"
        "        <canceled_msg />\n"
        "    </cancel>\n"
        "</msg_cancel>\n";
    EXPECT_EQ(convert(notice), "msg v N 4\r\n" + contentParams(body) +
                                   "from:1001\r\nmethod:msg_cancel_notify\r\n\r\n" + body);
}

}  // namespace
}  // namespace quenda::engine::test
