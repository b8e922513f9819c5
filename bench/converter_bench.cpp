// Packet converters: msg_notify envelopes per second converted to text, and msg_request texts
// per second converted to envelopes, against the floor of a plain ParseFromArray +
// SerializeToString of the same envelope.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/engine/MemoryRecorder.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "core/schema/krim.pb.h"

namespace {

using quenda::schema::FamilyMsg;
using quenda::schema::KRIMProtocol;

// A chat message as the server delivers it: the usual header, a font, two text runs (one
// with a line break and markup characters), a face and a picture.
template <typename Payload>
void fillMessage(Payload& payload) {
    auto* h = payload.mutable_header();
    h->set_uid(100017);
    h->set_type(1);
    h->set_from(100017);
    h->set_to(200042);
    h->set_time(1700000000123ULL);
    h->set_msgid(981);
    h->set_s_basemsgid(1782579200000000000ULL);
    h->set_s_msgid2(4300000123ULL);
    h->set_sys_sess("sess-17");
    auto* msg = payload.mutable_msg();
    auto* font = msg->mutable_font();
    font->set_c(0);
    font->set_b(0);
    font->set_i(0);
    font->set_n("微软雅黑");
    font->set_ul(0);
    font->set_s(10);
    font->set_cs(134);
    msg->set_font_index(0);
    msg->add_text()->set_c("Hello, the build of 14:05 is green; see the report <here> & reply.");
    msg->add_text_index(1);
    msg->add_text()->set_c("第二行\n还有一行");
    msg->add_text_index(3);
    auto* face = msg->add_face();
    face->set_n("smile");
    face->set_id("14");
    msg->add_face_index(2);
    auto* img = msg->add_img();
    img->set_md5("9e107d9d372bb6826bd81d3542a419d6");
    img->set_t("jpg");
    img->set_n("screenshot.jpg");
    img->set_o_size(482113);
    msg->add_img_index(4);
}

std::string msgNotifyEnvelope() {
    KRIMProtocol envelope;
    envelope.set_family_type(KRIMProtocol::MSG);
    envelope.set_seq_id(4711);
    envelope.set_version("1.0");
    auto* family = envelope.mutable_family_msg();
    family->set_method_type(FamilyMsg::MSG_NOTIFY);
    fillMessage(*family->mutable_msg_notify());
    return envelope.SerializeAsString();
}

std::string msgRequestEnvelope() {
    KRIMProtocol envelope;
    envelope.set_family_type(KRIMProtocol::MSG);
    envelope.set_seq_id(4712);
    envelope.set_version("1.0");
    auto* family = envelope.mutable_family_msg();
    family->set_method_type(FamilyMsg::MSG_REQUEST_REQ);
    fillMessage(*family->mutable_msg_request_req());
    return envelope.SerializeAsString();
}

// The text packet of the msg_request envelope, as the client writes it.
std::string msgRequestText() {
    const std::string bytes = msgRequestEnvelope();
    std::string text;
    quenda::engine::ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), text);
    return text;
}

void MsgNotifyToText(benchmark::State& state) {
    const std::string bytes = msgNotifyEnvelope();
    std::string text;
    for (auto _ : state) {
        if (!quenda::engine::ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()),
                                            text)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(MsgNotifyToText);

void MsgRequestToProtobuf(benchmark::State& state) {
    const std::string text = msgRequestText();
    for (auto _ : state) {
        uint8_t* buffer = nullptr;
        int32_t length = 0;
        if (!quenda::engine::ConvertXMPP2PB(text.data(), static_cast<int32_t>(text.size()), buffer,
                                            length)) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
        quenda::engine::RecordFreeFunction(buffer);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(MsgRequestToProtobuf);

// The floor: the envelope parsed and serialised again, nothing converted.
void EnvelopeParseSerialize(benchmark::State& state, std::string (*make)()) {
    const std::string bytes = make();
    std::string out;
    for (auto _ : state) {
        KRIMProtocol envelope;
        if (!envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
            state.SkipWithError("parse failed");
            break;
        }
        envelope.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(EnvelopeParseSerialize, msg_notify, msgNotifyEnvelope);
BENCHMARK_CAPTURE(EnvelopeParseSerialize, msg_request, msgRequestEnvelope);

}  // namespace
