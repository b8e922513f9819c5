// Packet converters, each against its floor, in one run:
// - msg_notify envelope -> text, against a plain ParseFromArray + SerializeToString of the same
//   envelope (the least a converter that reads the envelope must do);
// - msg_request text -> envelope, against the same text read with the least work: the header
//   lines split in place, the body parsed by pugixml, and the same envelope built and
//   serialised.
// After the runs it prints each figure, its floor and the ratio floor / figure (1.0 is as fast
// as the floor); with --benchmark_repetitions=3 the medians of the three runs. On a busy machine
// add --benchmark_enable_random_interleaving=true, so that figure and floor share the load.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// The floor of MsgNotifyToText: the envelope parsed and serialised again, nothing converted.
void MsgNotifyFloor(benchmark::State& state) {
    const std::string bytes = msgNotifyEnvelope();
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
BENCHMARK(MsgNotifyFloor);

// The envelope bytes ConvertXMPP2PB makes of the text, or an empty text.
std::string convertedEnvelope(const std::string& text) {
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    if (!quenda::engine::ConvertXMPP2PB(text.data(), static_cast<int32_t>(text.size()), buffer,
                                        length)) {
        return {};
    }
    std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    quenda::engine::RecordFreeFunction(buffer);
    return bytes;
}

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

// --- the floor of msg_request text -> envelope ----------------------------------------------

template <typename T>
T number(std::string_view text) {
    T value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string_view attribute(const pugi::xml_node& node, const char* name) {
    return node.attribute(name).value();
}

// Reads the packet the way a converter with no checks at all would: only the parameters and
// elements this message holds, no strict counting, no registry. Returns false when the text is
// not the expected packet.
bool buildRequestFloor(std::string_view text, KRIMProtocol& envelope) {
    const size_t blank = text.find("\r\n\r\n");
    if (blank == std::string_view::npos) {
        return false;
    }
    std::string_view head = text.substr(0, blank + 2);
    const std::string_view body = text.substr(blank + 4);

    // First line: family, version, kind, sequence number.
    size_t lineEnd = head.find("\r\n");
    std::string_view first = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    std::string_view fields[4];
    for (auto& field : fields) {
        const size_t space = first.find(' ');
        field = first.substr(0, space);
        first.remove_prefix(space == std::string_view::npos ? first.size() : space + 1);
    }
    envelope.set_family_type(KRIMProtocol::MSG);
    envelope.set_seq_id(number<uint32_t>(fields[3]));
    envelope.set_version(std::string(fields[1]));
    auto* family = envelope.mutable_family_msg();
    family->set_method_type(FamilyMsg::MSG_REQUEST_REQ);
    auto* request = family->mutable_msg_request_req();
    auto* h = request->mutable_header();

    while (!head.empty()) {
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        head.remove_prefix(lineEnd + 2);
        const size_t colon = line.find(':');
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        if (key == "uid") {
            h->set_uid(number<uint32_t>(value));
        } else if (key == "type") {
            h->set_type(number<uint32_t>(value));
        } else if (key == "from") {
            h->set_from(number<uint32_t>(value));
        } else if (key == "to") {
            h->set_to(number<uint32_t>(value));
        } else if (key == "time") {
            h->set_time(number<uint64_t>(value));
        } else if (key == "msgid") {
            h->set_msgid(number<uint32_t>(value));
        } else if (key == "s_basemsgid") {
            h->set_s_basemsgid(number<uint64_t>(value));
        } else if (key == "s_msgid2") {
            h->set_s_msgid2(number<uint64_t>(value));
        } else if (key == "sys_sess") {
            h->set_sys_sess(std::string(value));
        }
    }

    // Attribute values keep their line breaks, as the converter's XML reader keeps them.
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size(), pugi::parse_minimal | pugi::parse_escapes,
                              pugi::encoding_utf8)) {
        return false;
    }
    auto* msg = request->mutable_msg();
    uint32_t position = 0;
    for (const pugi::xml_node& part : document.child("msg").children()) {
        const std::string_view name = part.name();
        if (name == "font") {
            auto* font = msg->mutable_font();
            font->set_c(number<uint32_t>(attribute(part, "c")));
            font->set_b(number<uint32_t>(attribute(part, "b")));
            font->set_i(number<uint32_t>(attribute(part, "i")));
            font->set_n(part.attribute("n").value());
            font->set_ul(number<uint32_t>(attribute(part, "ul")));
            font->set_s(number<uint32_t>(attribute(part, "s")));
            font->set_cs(number<uint32_t>(attribute(part, "cs")));
            msg->set_font_index(position);
        } else if (name == "text") {
            msg->add_text()->set_c(part.attribute("c").value());
            msg->add_text_index(position);
        } else if (name == "face") {
            auto* face = msg->add_face();
            face->set_n(part.attribute("n").value());
            face->set_id(part.attribute("id").value());
            msg->add_face_index(position);
        } else if (name == "img") {
            auto* img = msg->add_img();
            img->set_md5(part.attribute("md5").value());
            img->set_t(part.attribute("t").value());
            img->set_n(part.attribute("n").value());
            img->set_o_size(number<uint32_t>(attribute(part, "o_size")));
            msg->add_img_index(position);
        }
        ++position;
    }
    return true;
}

void MsgRequestFloor(benchmark::State& state) {
    const std::string text = msgRequestText();
    {
        // The floor must build the very envelope the converter builds.
        KRIMProtocol envelope;
        if (!buildRequestFloor(text, envelope) ||
            envelope.SerializeAsString() != convertedEnvelope(text)) {
            state.SkipWithError("the floor does not build the converter's envelope");
            return;
        }
    }
    for (auto _ : state) {
        KRIMProtocol envelope;
        buildRequestFloor(text, envelope);
        const size_t size = envelope.ByteSizeLong();
        auto* buffer = static_cast<uint8_t*>(std::malloc(size));
        envelope.SerializeWithCachedSizesToArray(buffer);
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(MsgRequestFloor);

// --- figures, floors and ratios ----------------------------------------------------------------

// The console output as usual, and the CPU time per packet of every run kept by benchmark name
// (CPU time: on a shared machine the wall clock also counts the time other processes run).
// With --benchmark_report_aggregates_only the runs themselves are not reported: the median
// aggregate is kept instead.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                times_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
            } else if (run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
                counts_[run.run_name.function_name] = static_cast<size_t>(run.repetitions);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of the runs of that name, or 0 when there were none.
    double median(const std::string& name) const {
        if (auto m = medians_.find(name); m != medians_.end()) {
            return m->second;
        }
        auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) {
            return 0;
        }
        std::vector<double> sorted = it->second;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    size_t runs(const std::string& name) const {
        if (auto c = counts_.find(name); c != counts_.end()) {
            return c->second;
        }
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second.size();
    }

  private:
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
    std::map<std::string, size_t> counts_;
};

void printRatio(const RatioReporter& reporter, const char* what, const char* figure,
                const char* floor, const char* goal) {
    const double figureTime = reporter.median(figure);
    const double floorTime = reporter.median(floor);
    if (figureTime <= 0 || floorTime <= 0) {
        return;
    }
    std::printf("%-26s %7.0f ns  floor %7.0f ns  ratio %.3f  (CPU, median of %zu; goal %s)\n", what,
                figureTime, floorTime, floorTime / figureTime, reporter.runs(figure), goal);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printRatio(reporter, "msg_notify -> text", "MsgNotifyToText", "MsgNotifyFloor", ">= 0.5");
    printRatio(reporter, "msg_request -> protobuf", "MsgRequestToProtobuf", "MsgRequestFloor",
               ">= 0.22 and <= 8000 ns");
    benchmark::Shutdown();
    return 0;
}
