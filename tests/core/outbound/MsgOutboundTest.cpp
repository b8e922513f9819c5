// Msg family, outbound: chat-message packets with their full bodies, read acks, ack notices and
// recall; the cm and conntest families.

#include <gtest/gtest.h>

#include <string>

#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

using namespace std::string_literals;

// Puts "method" first and the extra parameters after it in the order given. The body is passed on
// unchecked, so tests can hand in broken or empty ones. The 3 in the first line has to match the 3
// given to makeEnvelope() in the expectations.
std::string msgRequest(const std::string& body, const Params& extra = {}) {
    Params params = {{"method", "msg_request"}};
    params.insert(params.end(), extra.begin(), extra.end());
    return textPacket("msg 1 R 3", params, body);
}

// --- chat messages ----------------------------------------------------------------------------

TEST(MsgBodyOutbound, RequestReadsEveryParameterAndPart) {
    // The order of the direct children fixes the index values expected below: img 0, font 1, text
    // 2, face 3, cface 4, url 5, reply 6 and the second face 7. Inserting or moving an element
    // shifts the ones behind it.
    const std::string body =
        "<msg>"
        "<img md5=\"m\" t=\"jpg\" n=\"p.jpg\" o_md5=\"om\" o_size=\"4294967296\" o_t=\"png\">"
        "<thumb thumbdata=\"tdata\" /><image imagedata=\"idata\" />"
        "<shareinfo src=\"s\" srcinfo=\"si\" appkey=\"ak\"><title c=\"T\" /><digest c=\"D\" />"
        "<thumb data=\"d\" url=\"u\" /><content ctype=\"ct\" md5=\"cm\" t=\"ctt\" url=\"cu\" "
        "param=\"pa\" /></shareinfo></img>"
        "<font c=\"255\" b=\"1\" i=\"0\" n=\"宋体\" ul=\"0\" s=\"12\" cs=\"134\" />"
        "<text c=\"a&#x0A;b&amp;&lt;\" cf=\"1\" cf7=\"7\" cfn=\"n\">"
        "<cloud_file fid=\"f\" path=\"p\" name=\"nm\" type=\"t\" c_path=\"cp\" size=\"9\" "
        "mode=\"1\" />"
        "<voice fid=\"vf\" t=\"vt\" md5=\"vm\" d=\"3\" l=\"vl\" />"
        "<hdvoice fid=\"hf\" t=\"ht\" md5=\"hm\" d=\"4\" l=\"hl\" n=\"hn\" />"
        "<sharemsg src=\"ms\"><content pubid=\"pub\" /></sharemsg>"
        "<at imid=\"77\" />"
        "<todomsg src=\"1\" target=\"2\" tdid=\"4294967296\"><creator uid=\"5\" name=\"c\" />"
        "<info create_time=\"6\" title=\"ti\" content=\"co\" deadline=\"8\" />"
        "<recipients><recipient uid=\"10\" /><recipient uid=\"11\" /></recipients>"
        "<recipients><recipient uid=\"12\" /></recipients></todomsg>"
        "<share_file fid=\"sf\" size=\"1\"><thumb thumbdata=\"st\" /></share_file>"
        "<video fid=\"vi\" d=\"30\"><thumb md5=\"vtm\" w=\"640\" h=\"480\" /></video>"
        "</text>"
        "<face n=\"smile\" id=\"1\" cf7=\"x\" />"
        "<cface n=\"c\" o=\"2\" cf=\"y\" />"
        "<url ref=\"r\" c=\"http://a?b=1&amp;c=2\" t=\"0\" linkid=\"l\" cfn=\"z\" />"
        "<reply t=\"1\" c=\"quoted\" n=\"name\" />"
        "<face n=\"second\" />"
        "</msg>";
    // content-length is computed from the body so that the two agree. It and content-type describe
    // the packet and have no counterpart in the expected header.
    const std::string text = msgRequest(
        body, {{"uid", "1001"},           {"type", "1"},
               {"from", "1001"},          {"to", "4294967296"},
               {"time", "1700000000000"}, {"subid", "2"},
               {"nextsubid", "3"},        {"basemsgid", "4"},
               {"s_basemsgid", "5"},      {"s_msgid", "6"},
               {"s_msgid2", "7"},         {"msgid", "8"},
               {"from_sub", "9"},         {"waitack", "1"},
               {"addon", "a:b"},          {"sys_sess", "sess"},
               {"ack2", ";5;;6;"},        {"at_uids", "1,2"},
               {"korvaid", "k"},          {"flag", "3"},
               {"content-type", "text"},  {"content-length", std::to_string(body.size())}});

    // The whole envelopes are compared at the end, so an attribute or parameter added to the text
    // above also needs its setter here.
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::MSG, 3, "1");
    auto* req = msgFamily(expected, FamilyMsg::MSG_REQUEST_REQ).mutable_msg_request_req();
    auto* h = req->mutable_header();
    h->set_uid(1001);
    h->set_type(1);
    h->set_from(1001);
    // 2^32 does not fit into 32 bits, so this value and the time below would come out changed if
    // they passed through a narrower number.
    h->set_to(4294967296ULL);
    h->set_time(1700000000000ULL);
    h->set_subid(2);
    h->set_nextsubid(3);
    h->set_basemsgid(4);
    h->set_s_basemsgid(5);
    h->set_s_msgid(6);
    h->set_s_msgid2(7);
    h->set_msgid(8);
    h->set_from_sub(9);
    h->set_waitack(1);
    h->set_addon("a:b");
    h->set_sys_sess("sess");
    // ";5;;6;" holds two numbers among empty pieces, and just 5 and 6 are expected. This list is
    // split at semicolons, "at_uids" below at commas.
    h->add_ack2(5);
    h->add_ack2(6);
    h->add_at_uids(1);
    h->add_at_uids(2);
    h->set_korvaid("k");
    h->set_flag(3);

    auto* msg = req->mutable_msg();
    auto* font = msg->mutable_font();
    // A message has at most one font, so its position is a single field, while the other kinds
    // keep a list of positions next to their list of elements. The value is 1 because the image
    // comes first.
    msg->set_font_index(1);
    font->set_c(255);
    font->set_b(1);
    // The text says i="0", so the zero is set explicitly. Leaving the call out would describe a
    // font without that attribute.
    font->set_i(0);
    font->set_n("宋体");
    font->set_ul(0);
    font->set_s(12);
    font->set_cs(134);

    auto* img = msg->add_img();
    msg->add_img_index(0);
    img->set_md5("m");
    img->set_t("jpg");
    img->set_n("p.jpg");
    img->set_o_md5("om");
    img->set_o_size(4294967296ULL);
    img->set_o_t("png");
    img->mutable_thumb()->set_thumbdata("tdata");
    img->mutable_image()->set_imagedata("idata");
    auto* share = img->mutable_shareinfo();
    share->set_src("s");
    share->set_srcinfo("si");
    share->set_appkey("ak");
    share->mutable_title()->set_c("T");
    share->mutable_digest()->set_c("D");
    // What a "thumb" may hold depends on its parent: "thumbdata" directly under an image, "data"
    // and "url" under shareinfo, and md5, width and height under a video.
    share->mutable_thumb()->set_data("d");
    share->mutable_thumb()->set_url("u");
    auto* content = share->mutable_content();
    content->set_ctype("ct");
    content->set_md5("cm");
    content->set_t("ctt");
    content->set_url("cu");
    content->set_param("pa");

    auto* t = msg->add_text();
    // The image and the font come before this text, so its position is 2 although it is the first
    // text.
    msg->add_text_index(2);
    // The attribute was written as a&#x0A;b&amp;&lt; and arrives decoded. The line break needs the
    // character reference, because XML turns a literal one inside an attribute into a space.
    t->set_c("a\nb&<");
    t->set_cf("1");
    t->set_cf7("7");
    t->set_cfn("n");
    auto* cloud = t->mutable_cloud_file();
    cloud->set_fid("f");
    cloud->set_path("p");
    cloud->set_name("nm");
    cloud->set_type("t");
    cloud->set_c_path("cp");
    cloud->set_size(9);
    cloud->set_mode(1);
    auto* voice = t->mutable_voice();
    voice->set_fid("vf");
    voice->set_t("vt");
    voice->set_md5("vm");
    // The "d" of a voice is kept as a string, while the "d" of the video further down is a number.
    voice->set_d("3");
    voice->set_l("vl");
    auto* hd = t->mutable_hdvoice();
    hd->set_fid("hf");
    hd->set_t("ht");
    hd->set_md5("hm");
    hd->set_d("4");
    hd->set_l("hl");
    hd->set_n("hn");
    // Repeated mutable_ calls return the same submessage, created by the first of them, so these
    // two lines fill one sharemsg.
    t->mutable_sharemsg()->set_src("ms");
    // This "content" takes "pubid", the one in shareinfo takes "param" and others. The strict
    // cases further down check that neither accepts the other's attribute.
    t->mutable_sharemsg()->mutable_content()->set_pubid("pub");
    t->mutable_at()->set_imid(77);
    auto* todo = t->mutable_todomsg();
    todo->set_src(1);
    todo->set_target(2);
    todo->set_tdid(4294967296ULL);
    todo->mutable_creator()->set_uid(5);
    todo->mutable_creator()->set_name("c");
    todo->mutable_info()->set_create_time(6);
    todo->mutable_info()->set_title("ti");
    todo->mutable_info()->set_content("co");
    todo->mutable_info()->set_deadline(8);
    // The body has two "recipients" elements, with two entries and one. They are joined in
    // document order into one list of three.
    todo->add_recipients()->set_uid(10);
    todo->add_recipients()->set_uid(11);
    todo->add_recipients()->set_uid(12);
    t->mutable_share_file()->set_fid("sf");
    t->mutable_share_file()->set_size(1);
    t->mutable_share_file()->mutable_thumb()->set_thumbdata("st");
    t->mutable_video()->set_fid("vi");
    t->mutable_video()->set_d(30);
    t->mutable_video()->mutable_thumb()->set_md5("vtm");
    t->mutable_video()->mutable_thumb()->set_w(640);
    t->mutable_video()->mutable_thumb()->set_h(480);

    auto* face = msg->add_face();
    msg->add_face_index(3);
    face->set_n("smile");
    face->set_id("1");
    face->set_cf7("x");
    // The second face is the last element of the body, hence position 7. Faces may be added here
    // before the cface, as each kind has its own list, but the order among the faces must match
    // that of face_index.
    msg->add_face()->set_n("second");
    msg->add_face_index(7);
    auto* cface = msg->add_cface();
    msg->add_cface_index(4);
    cface->set_n("c");
    cface->set_o(2);
    cface->set_cf("y");
    auto* url = msg->add_url();
    msg->add_url_index(5);
    url->set_ref("r");
    // The &amp; between the two query parts has become a plain & again.
    url->set_c("http://a?b=1&c=2");
    url->set_t(0);
    url->set_linkid("l");
    url->set_cfn("z");
    auto* reply = msg->add_reply();
    msg->add_reply_index(6);
    reply->set_t(1);
    reply->set_c("quoted");
    reply->set_n("name");

    EXPECT_SAME_ENVELOPE(converted(text), expected);
}

TEST(MsgBodyOutbound, PositionsCountElementsOfEveryName) {
    // text, font, text: the font sits between the two texts.
    KRIMProtocol ordered =
        converted(msgRequest("<msg><text c=\"1\"/><font/><text c=\"2\"/></msg>"));
    const auto& msg = ordered.family_msg().msg_request_req().msg();
    EXPECT_EQ(msg.font_index(), 1U);
    ASSERT_EQ(msg.text_index_size(), 2);
    // Had each name its own count, the second text would be at 1. The expected 0 and 2 leave 1 to
    // the font, which is how the original order can be restored from separate lists.
    EXPECT_EQ(msg.text_index(0), 0U);
    EXPECT_EQ(msg.text_index(1), 2U);
    // An empty font still carries its index, and only that.
    EXPECT_TRUE(msg.has_font());
    // A size of zero means that no field of the font is set, not even one holding a default value.
    // The font's position is stored in the message, not in the font.
    EXPECT_EQ(msg.font().ByteSizeLong(), 0U);

    // An unknown element between two texts takes a position; strict mode refuses it.
    const std::string withOther = msgRequest("<msg><text/><other/><text/></msg>");
    EXPECT_EQ(runConverter(withOther, true), -4);
    KRIMProtocol lenient;
    // The ASSERT stops the test if the lenient run fails, since the positions read below would
    // then mean nothing.
    ASSERT_EQ(runConverter(withOther, false, lenient), 0);
    const auto& lenientMsg = lenient.family_msg().msg_request_req().msg();
    ASSERT_EQ(lenientMsg.text_index_size(), 2);
    // The unknown element is dropped, but it has used up position 1, so a gap in the positions is
    // legitimate in lenient mode.
    EXPECT_EQ(lenientMsg.text_index(1), 2U);

    // Text and comments do not count.
    KRIMProtocol spaced = converted(msgRequest("<msg> x <text/><!-- c --><face/>y<text/></msg>"));
    const auto& spacedMsg = spaced.family_msg().msg_request_req().msg();
    // Only elements are counted: text 0, face 1, text 2, in spite of the loose characters and the
    // comment between them.
    EXPECT_EQ(spacedMsg.face_index(0), 1U);
    EXPECT_EQ(spacedMsg.text_index(1), 2U);
}

TEST(MsgBodyOutbound, StrictChecksOfTheMessageBody) {
    struct Case {
        std::string body;
        // Just the strict result is listed; the loop below derives the lenient one from it.
        int strictCode;
    };
    // The cases reach from the message's own attributes down to the third and fourth level, such
    // as an entry of "recipients" or a child of a video's "thumb". The last row passes even in
    // strict mode, because a root that is not "msg" is not examined further.
    const Case cases[] = {
        {"<msg a=\"1\"/>", -5},
        {"<msg><font/><font/></msg>", -4},
        {"<msg><text c_index=\"0\"/></msg>", -5},
        {"<msg><text><voice/><voice/></text></msg>", -4},
        {"<msg><img><thumb/><thumb/></img></msg>", -4},
        {"<msg><img><thumb bogus=\"1\"/></img></msg>", -5},
        {"<msg><img><shareinfo><content pubid=\"p\"/></shareinfo></img></msg>", -5},
        {"<msg><text><sharemsg><content param=\"p\"/></sharemsg></text></msg>", -5},
        {"<msg><text><todomsg><recipients x=\"1\"/></todomsg></text></msg>", -5},
        {"<msg><text><todomsg><recipients><other/></recipients></todomsg></text></msg>", -4},
        {"<msg><text><video><thumb><x/></thumb></video></text></msg>", -4},
        {"<msg><face><x/></face></msg>", -4},
        {"<msg><reply o=\"1\"/></msg>", -5},
        // The element's child test comes before its attribute test.
        {"<msg><text bad=\"1\"><bad/></text></msg>", -4},
        {" \r\n ", -7},
        {"<msg>", -7},
        {"<!-- no element -->", -7},
        {"<msg/>", 0},
        {"<other a=\"1\"><x/></other>", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runConverter(msgRequest(c.body), true), c.strictCode) << c.body;
        // A body that gives no root element fails with -7 in both modes, as there is nothing to
        // convert. Every other case is a strict check, so the lenient result is 0.
        EXPECT_EQ(runConverter(msgRequest(c.body), false), c.strictCode == -7 ? -7 : 0) << c.body;
    }
    // An empty "msg" gives an empty Msg.
    KRIMProtocol empty = converted(msgRequest("<msg/>"));
    EXPECT_TRUE(empty.family_msg().msg_request_req().has_msg());
    // The message is present yet has no field set, so an empty element and a missing one stay
    // distinguishable.
    EXPECT_EQ(empty.family_msg().msg_request_req().msg().ByteSizeLong(), 0U);
}

TEST(MsgBodyOutbound, ParametersOfTheRequestAndItsAck) {
    // An empty body skips every check; a body without "msg" still makes the header test.
    EXPECT_EQ(runConverter(msgRequest("", {{"extra", "1"}}), true), 0);
    // The parameter is the same as in the previous call. One foreign element as body is enough to
    // bring the header test back.
    EXPECT_EQ(runConverter(msgRequest("<x/>", {{"extra", "1"}}), true), -3);
    KRIMProtocol noMsg = converted(msgRequest("<x/>", {{"uid", "1"}}));
    EXPECT_FALSE(noMsg.family_msg().msg_request_req().has_msg());

    // List parameters count once, whatever they hold; separators alone create nothing.
    KRIMProtocol lists = converted(msgRequest("<msg/>", {{"at_uids", ",,"}, {"ack2", ";"}}));
    // Neither list yields a value, so nothing is stored and no header is created, not even an
    // empty one.
    EXPECT_FALSE(lists.family_msg().msg_request_req().has_header());

    // Numbers read what a stream reads: "12abc" is 12, "abc" is 0 and present.
    KRIMProtocol numbers =
        converted(msgRequest("<msg><img o_size=\"12abc\"/><url t=\"abc\"/></msg>", {{"uid", "x"}}));
    const auto& req = numbers.family_msg().msg_request_req();
    EXPECT_EQ(req.msg().img(0).o_size(), 12U);
    // Text without digits still makes the field present with the value 0. The value alone could
    // not be told from an absent field, so presence is asserted first; the uid "x" in the header
    // behaves the same way.
    EXPECT_TRUE(req.msg().url(0).has_t());
    EXPECT_EQ(req.msg().url(0).t(), 0U);
    EXPECT_TRUE(req.header().has_uid());

    // The ack never reads its body, not even its length.
    const std::string ack = textPacket("msg 1 A 3",
                                       {{"method", "msg_request"},
                                        {"code", "200"},
                                        {"s_basemsgid", "1"},
                                        {"s_msgid", "2"},
                                        {"s_msgid2", "3"},
                                        {"to", "4"},
                                        {"type", "5"}},
                                       "<not xml");
    KRIMProtocol ackEnvelope;
    // The -1 that makes the request at the end of this test fail has no effect here, and neither
    // does the broken XML.
    ASSERT_EQ(runConverter(ack, true, ackEnvelope, -1, true), 0);
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::MSG, 3, "1");
    auto* h =
        msgFamily(expected, FamilyMsg::MSG_REQUEST_ACK).mutable_msg_request_ack()->mutable_header();
    h->set_code(200);
    h->set_s_basemsgid(1);
    h->set_s_msgid(2);
    h->set_s_msgid2(3);
    h->set_to(4);
    h->set_type(5);
    EXPECT_SAME_ENVELOPE(ackEnvelope, expected);
    // "uid" is accepted in the request but is unknown to the ack, so even the same method has a
    // parameter list for each direction.
    EXPECT_EQ(
        runConverter(textPacket("msg 1 A 3", {{"method", "msg_request"}, {"uid", "1"}}), true), -3);

    KRIMProtocol negative;
    // The body itself is valid, so the refusal comes from the length alone.
    EXPECT_EQ(runConverter(msgRequest("<msg/>"), true, negative, -1, true), -1);
}

TEST(MsgBodyOutbound, NoticesFillTheirOwnPayloads) {
    // Both notices use this body, so both expect the image at position 0 and the text at 1.
    const std::string body = "<msg><img><thumb thumbdata=\"t\"/></img><text c=\"hi\"/></msg>";
    // The parameters that both notices know are kept apart, so that the "v_" ones added below are
    // the only difference between the two headers.
    const Params common = {{"uid", "1"}, {"sys_sess", "s"}, {"is_cancel", "1"}, {"flag", "2"}};

    Params syncParams = {{"method", "msg_sync"},
                         {"v_url", "u"},
                         {"v_time", "3"},
                         {"v_period", "p"},
                         {"v_code", "c"}};
    syncParams.insert(syncParams.end(), common.begin(), common.end());
    KRIMProtocol sync = converted(textPacket("msg 1 N 4", syncParams, body));
    KRIMProtocol syncExpected = makeEnvelope(KRIMProtocol::MSG, 4, "1");
    auto* syncPayload =
        msgFamily(syncExpected, FamilyMsg::MSG_SYNC_NOTIFY).mutable_msg_sync_notify();
    auto* sh = syncPayload->mutable_header();
    sh->set_uid(1);
    sh->set_sys_sess("s");
    sh->set_is_cancel(1);
    sh->set_flag(2);
    // The four verification fields exist in this header only; the expected header of the message
    // notice further down stops at the flag.
    sh->set_v_url("u");
    sh->set_v_time(3);
    sh->set_v_period("p");
    sh->set_v_code("c");
    // add_img() creates the image, and the next line records its position. The two calls belong
    // together, since the lists of elements and positions are matched by index.
    syncPayload->mutable_msg()->add_img()->mutable_thumb()->set_thumbdata("t");
    syncPayload->mutable_msg()->add_img_index(0);
    syncPayload->mutable_msg()->add_text()->set_c("hi");
    syncPayload->mutable_msg()->add_text_index(1);
    EXPECT_SAME_ENVELOPE(sync, syncExpected);

    Params notifyParams = {{"method", "msg_notify"}};
    notifyParams.insert(notifyParams.end(), common.begin(), common.end());
    KRIMProtocol notice = converted(textPacket("msg 1 N 4", notifyParams, body));
    // The two notices have separate payload types, so the expected message is built again here and
    // not copied from the sync envelope.
    KRIMProtocol noticeExpected = makeEnvelope(KRIMProtocol::MSG, 4, "1");
    auto* noticePayload = msgFamily(noticeExpected, FamilyMsg::MSG_NOTIFY).mutable_msg_notify();
    auto* nh = noticePayload->mutable_header();
    nh->set_uid(1);
    nh->set_sys_sess("s");
    nh->set_is_cancel(1);
    nh->set_flag(2);
    noticePayload->mutable_msg()->add_img()->mutable_thumb()->set_thumbdata("t");
    noticePayload->mutable_msg()->add_img_index(0);
    noticePayload->mutable_msg()->add_text()->set_c("hi");
    noticePayload->mutable_msg()->add_text_index(1);
    EXPECT_SAME_ENVELOPE(notice, noticeExpected);

    // The message notice has no verification fields.
    EXPECT_EQ(runConverter(
                  textPacket("msg 1 N 4", {{"method", "msg_notify"}, {"v_code", "c"}}, body), true),
              -3);
    // The request has no is_cancel.
    EXPECT_EQ(runConverter(msgRequest(body, {{"is_cancel", "1"}}), true), -3);
}

// --- read acks and ack notices ------------------------------------------------------------------

TEST(MsgAckOutbound, ReadAckRequestAndNoticeJoinEveryRoot) {
    // The two roots differ on purpose: the first has line breaks and a full ack, the second a bare
    // one. The chat_id is 2^64 - 1, the largest unsigned 64-bit number, so any signed or narrower
    // step in between would change it.
    const std::string body =
        "<msg_read_ack>\n    <ack type=\"1\" chat_id=\"18446744073709551615\" s_msgid2=\"3\" "
        "s_basemsgid=\"4\" />\n</msg_read_ack>\n<msg_read_ack><ack /></msg_read_ack>";
    KRIMProtocol request = converted(textPacket("msg 1 R 5", {{"method", "msg_read_ack"}}, body));
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::MSG, 5, "1");
    auto* req = msgFamily(expected, FamilyMsg::MSG_READ_ACK_REQ).mutable_msg_read_ack_req();
    auto* ack = req->add_msg_read_ack();
    ack->set_type(1);
    ack->set_chat_id(18446744073709551615ULL);
    ack->set_s_msgid2(3);
    ack->set_s_basemsgid(4);
    // The bare ack of the second root still counts: it adds an entry with no field set, which
    // keeps the number of entries equal to the number of elements.
    req->add_msg_read_ack();
    EXPECT_SAME_ENVELOPE(request, expected);

    // The request has no "from" or "to"; the notice does.
    const std::string withParties = "<msg_read_ack><ack from=\"1\" to=\"2\"/></msg_read_ack>";
    EXPECT_EQ(
        runConverter(textPacket("msg 1 R 5", {{"method", "msg_read_ack"}}, withParties), true), -5);
    // The very text the request refused converts here, so the permitted attributes follow the
    // packet kind and not the element name.
    KRIMProtocol notice =
        converted(textPacket("msg 1 N 5", {{"method", "msg_read_ack_notify"}}, withParties));
    KRIMProtocol noticeExpected = makeEnvelope(KRIMProtocol::MSG, 5, "1");
    auto* noticeAck = msgFamily(noticeExpected, FamilyMsg::MSG_READ_ACK_NOTIFY)
                          .mutable_msg_read_ack_notify()
                          ->add_msg_read_ack();
    noticeAck->set_from(1);
    noticeAck->set_to(2);
    EXPECT_SAME_ENVELOPE(notice, noticeExpected);

    // A "uid" passes with an empty body, not with a body.
    const Params withUid = {{"method", "msg_read_ack"}, {"uid", "1"}};
    // With no body the conversion ends before parameters are looked at. The uid is neither refused
    // nor stored, and there is no request payload.
    KRIMProtocol bare = converted(textPacket("msg 1 R 5", withUid));
    EXPECT_EQ(bare.family_msg().method_type(), FamilyMsg::MSG_READ_ACK_REQ);
    EXPECT_FALSE(bare.family_msg().has_msg_read_ack_req());
    EXPECT_EQ(
        runConverter(textPacket("msg 1 R 5", withUid, "<msg_read_ack><ack/></msg_read_ack>"), true),
        -3);
    EXPECT_EQ(runConverter(textPacket("msg 1 R 5", {{"method", "msg_read_ack"}},
                                      "<msg_read_ack><ack/><x/></msg_read_ack>"),
                           true),
              -4);
    EXPECT_EQ(runConverter(textPacket("msg 1 R 5", {{"method", "msg_read_ack"}},
                                      "<msg_read_ack><ack type=\"1\" y=\"2\"/></msg_read_ack>"),
                           true),
              -5);
    KRIMProtocol negative;
    // There is no body text here, yet the result is -1 and not the early success of the bare
    // packet above. A negative length is therefore not taken for an empty body.
    EXPECT_EQ(runConverter(textPacket("msg 1 R 5", {{"method", "msg_read_ack"}}), true, negative,
                           -1, true),
              -1);
}

TEST(MsgAckOutbound, ReadAckAckAndAckNotice) {
    // The read-ack ack never parses its body.
    KRIMProtocol ack = converted(
        textPacket("msg 1 A 5", {{"method", "msg_read_ack"}, {"code", "200"}}, "<not xml"));
    // The code is read and the conversion succeeds although the body would not parse.
    EXPECT_EQ(ack.family_msg().msg_read_ack_ack().header().code(), 200U);

    // Used with and without a body below. The session contains a space, which must survive, and
    // s_msgid2 is 2^32, which needs a 64-bit field.
    const Params all = {{"method", "msg_ack_notify"},
                        {"from", "1"},
                        {"from_sub", "2"},
                        {"sys_sess", "s s"},
                        {"to", "3"},
                        {"to_sub", "4"},
                        {"type", "5"},
                        {"s_msgid2", "4294967296"},
                        {"s_basemsgid", "7"}};
    KRIMProtocol header = converted(textPacket("msg 1 N 5", all));
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::MSG, 5, "1");
    auto* payload =
        msgFamily(expected, FamilyMsg::MSG_ACK_NOTIFY_NOTIFY).mutable_msg_ack_notify_notify();
    auto* h = payload->mutable_header();
    h->set_from(1);
    h->set_from_sub(2);
    h->set_sys_sess("s s");
    h->set_to(3);
    h->set_to_sub(4);
    h->set_type(5);
    h->set_s_msgid2(4294967296ULL);
    h->set_s_basemsgid(7);
    // This comparison has to come before the acks are added, because the same expected envelope is
    // extended for the second packet.
    EXPECT_SAME_ENVELOPE(header, expected);

    KRIMProtocol withAcks = converted(textPacket(
        "msg 1 N 5", all,
        "<acks><ack id=\"1\" s_basemsgid=\"2\" s_msgid2=\"3\"/></acks><acks><ack/></acks>"));
    // payload still points into expected, so adding entries here completes the envelope that
    // already holds the header.
    auto* item = payload->add_acks();
    item->set_id(1);
    item->set_s_basemsgid(2);
    item->set_s_msgid2(3);
    // The second root holds an ack without attributes, which is expected as an empty entry after
    // the filled one.
    payload->add_acks();
    EXPECT_SAME_ENVELOPE(withAcks, expected);

    EXPECT_EQ(runConverter(textPacket("msg 1 N 5", all, "<acks a=\"1\"/>"), true), -5);
    EXPECT_EQ(runConverter(textPacket("msg 1 N 5", all, "<acks><ack><x/></ack></acks>"), true), -4);
    // Plain characters without a root element are no document, so the parse fails before any name
    // is checked.
    EXPECT_EQ(runConverter(textPacket("msg 1 N 5", all, "acks"), true), -7);
}

// --- recall, cm, conntest ------------------------------------------------------------------------

TEST(MsgCancelOutbound, RequestAndAck) {
    const std::string body =
        "<msg_cancel><cancel type=\"1\" chat_id=\"2\" s_msgid2=\"3\" s_basemsgid=\"4\"/>"
        "</msg_cancel><msg_cancel><cancel chat_id=\"5\"/></msg_cancel>";
    KRIMProtocol request =
        converted(textPacket("msg 1 R 6", {{"method", "msg_cancel"}, {"platform", "linux"}}, body));
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::MSG, 6, "1");
    auto* req = msgFamily(expected, FamilyMsg::MSG_CANCEL_REQ).mutable_msg_cancel_req();
    req->mutable_header()->set_platform("linux");
    auto* cancel = req->add_msg_cancel();
    cancel->set_type(1);
    cancel->set_chat_id(2);
    cancel->set_s_msgid2(3);
    cancel->set_s_basemsgid(4);
    // This cancel comes from the second root and carries only a chat_id; the rest of its fields
    // stay unset.
    req->add_msg_cancel()->set_chat_id(5);
    EXPECT_SAME_ENVELOPE(request, expected);

    // "platform" with an empty body: only the header, and no strict header test.
    KRIMProtocol headerOnly = converted(
        textPacket("msg 1 R 6", {{"method", "msg_cancel"}, {"platform", "p"}, {"x", "1"}}));
    // The unknown "x" did not stop the conversion, since an empty body skips that test, but
    // "platform" was still stored. The read-ack request, by contrast, creates no payload without a
    // body.
    EXPECT_EQ(headerOnly.family_msg().msg_cancel_req().msg_cancel_size(), 0);
    EXPECT_EQ(headerOnly.family_msg().msg_cancel_req().header().platform(), "p");

    // A root without cancels creates nothing and passes.
    KRIMProtocol noCancels =
        converted(textPacket("msg 1 R 6", {{"method", "msg_cancel"}}, "<msg_cancel/>"));
    EXPECT_FALSE(noCancels.family_msg().has_msg_cancel_req());
    // A root with no cancels passes above, but its attributes are still checked, so "k" is refused
    // even though there is nothing to store.
    EXPECT_EQ(
        runConverter(textPacket("msg 1 R 6", {{"method", "msg_cancel"}}, "<msg_cancel k=\"1\"/>"),
                     true),
        -5);
    EXPECT_EQ(runConverter(textPacket("msg 1 R 6", {{"method", "msg_cancel"}},
                                      "<msg_cancel><cancel/><x/></msg_cancel>"),
                           true),
              -4);

    // The ack ignores its body.
    KRIMProtocol ack =
        converted(textPacket("msg 1 A 6", {{"method", "msg_cancel"}, {"code", "200"}}, "<x"));
    EXPECT_EQ(ack.family_msg().msg_cancel_ack().header().code(), 200U);
}

TEST(MsgCancelOutbound, NoticeCarriesRecalledMessagesAsNestedPackets) {
    const std::string convertible = "msg 1 A 2\r\nmethod:msg_cancel\r\ncode:200\r\n\r\n";
    const std::string convertibleBase64 =
        "bXNnIDEgQSAyDQptZXRob2Q6bXNnX2NhbmNlbA0KY29kZToyMDANCg0K";
    const std::string unknown = "foo 1 N 1\r\nmethod:bar\r\n\r\n";
    // The notice carries this encoded form, while the expected body is built from the plain text
    // above. The two constants have to be changed together.
    const std::string unknownBase64 = "Zm9vIDEgTiAxDQptZXRob2Q6YmFyDQoNCg==";
    const std::string body =
        "<msg_cancel>\n    <cancel type=\"1\" chat_id=\"2\">\n"
        "        <canceled_msg body=\"" +
        convertibleBase64 +
        "\" />\n"
        "        <canceled_msg body=\"" +
        unknownBase64 +
        "\" />\n"
        "        <canceled_msg body=\"\" />\n"
        "        <canceled_msg />\n"
        "    </cancel>\n</msg_cancel>\n";
    KRIMProtocol notice =
        converted(textPacket("msg 1 N 7", {{"method", "msg_cancel_notify"}, {"from", "9"}}, body));

    // The first recalled message is itself a packet that can be converted, so its expected body is
    // a complete envelope of its own, with its own number 2, independent of the notice's 7.
    KRIMProtocol nested = makeEnvelope(KRIMProtocol::MSG, 2, "1");
    msgFamily(nested, FamilyMsg::MSG_CANCEL_ACK)
        .mutable_msg_cancel_ack()
        ->mutable_header()
        ->set_code(200);
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::MSG, 7, "1");
    auto* payload = msgFamily(expected, FamilyMsg::MSG_CANCEL_NOTIFY).mutable_msg_cancel_notify();
    payload->mutable_header()->set_from(9);
    auto* cancel = payload->add_msg_cancel();
    cancel->set_type(1);
    cancel->set_chat_id(2);
    // A recalled packet that converts is stored as serialized bytes followed by one byte of value
    // 1. That last byte tells a reader how to treat what comes before it.
    cancel->add_canceled_msg()->set_body(nested.SerializeAsString() + "\x01"s);
    // The family "foo" cannot be converted, so the decoded text is kept as it was and marked with
    // a zero byte. The s suffix is essential: as a plain C string "\x00" would be empty and append
    // nothing.
    cancel->add_canceled_msg()->set_body(unknown + "\x00"s);
    // An empty body stays empty and gets no marker byte, so a reader must check the length before
    // looking at the last byte. The entry after it has no body set at all, as its element lacks
    // the attribute.
    cancel->add_canceled_msg()->set_body("");
    cancel->add_canceled_msg();
    EXPECT_SAME_ENVELOPE(notice, expected);

    // Head and tail are shared so that the three packets below differ only in what stands inside
    // "cancel".
    const std::string head = "<msg_cancel><cancel>";
    const std::string tail = "</cancel></msg_cancel>";
    EXPECT_EQ(runConverter(textPacket("msg 1 N 7", {{"method", "msg_cancel_notify"}},
                                      head + "<canceled_msg body=\"\" x=\"1\"/>" + tail),
                           true),
              -5);
    EXPECT_EQ(runConverter(textPacket("msg 1 N 7", {{"method", "msg_cancel_notify"}},
                                      head + "<canceled_msg><y/></canceled_msg>" + tail),
                           true),
              -4);
    // The stranger is now a sibling of "canceled_msg" and not its child; both levels answer with
    // -4.
    EXPECT_EQ(runConverter(textPacket("msg 1 N 7", {{"method", "msg_cancel_notify"}},
                                      head + "<other/>" + tail),
                           true),
              -4);
}

TEST(CmConntestOutbound, HeaderPacketsAndTheOpaquePayload) {
    // The body is broken XML and has no effect on the result: the expected envelope consists of
    // the header alone.
    KRIMProtocol typ = converted(textPacket("cm 1 R 8",
                                            {{"method", "typ"},
                                             {"from", "1"},
                                             {"sub_id", "abc"},
                                             {"sys_sess", "s"},
                                             {"to", "2"},
                                             {"type", "3"},
                                             {"uid", "4"}},
                                            "<ignored"));
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::CM, 8, "1");
    expected.mutable_family_cm()->set_method_type(FamilyCm::TYP_REQ);
    auto* h = expected.mutable_family_cm()->mutable_typ_req()->mutable_header();
    h->set_from(1);
    // "abc" has no leading digits, so sub_id is expected as a present 0, as with the number texts
    // in the message tests.
    h->set_sub_id(0);
    h->set_sys_sess("s");
    h->set_to(2);
    h->set_type(3);
    h->set_uid(4);
    EXPECT_SAME_ENVELOPE(typ, expected);
    // "from" belongs to the request only, so the ack of the same method refuses it.
    EXPECT_EQ(runConverter(textPacket("cm 1 A 8", {{"method", "typ"}, {"from", "1"}}), true), -3);

    KRIMProtocol tu = converted(
        textPacket("conntest 1 N 8", {{"method", "TU"}, {"sys_sess", "s"}}, "\x01\x00\r\n"s));
    // The payload is four bytes: 1, 0, carriage return and line feed. The s suffix keeps the zero
    // byte from ending the literal after one byte, and the closing line break must not be trimmed,
    // as the data is not text.
    EXPECT_EQ(tu.family_conntest().tu_notify().binary_data(), "\x01\x00\r\n"s);
    KRIMProtocol empty = converted(textPacket("conntest 1 N 8", {{"method", "TU"}}));
    // Here a missing body still sets the field, to an empty value, unlike the XML packets above
    // that create no payload without a body.
    EXPECT_TRUE(empty.family_conntest().tu_notify().has_binary_data());
    EXPECT_EQ(empty.family_conntest().tu_notify().binary_data(), "");
    // A negative length is refused rather than read as a huge count.
    KRIMProtocol negative;
    // Strict is false, so the refusal of a negative length does not depend on the strict checks.
    EXPECT_EQ(
        runConverter(textPacket("conntest 1 N 8", {{"method", "TU"}}), false, negative, -1, true),
        -1);
}

}  // namespace
}  // namespace quenda::engine::test
