// Message bodies: a typical mixed body (text, emoticon, picture, text) read into its contents
// and written back per second, against the floor of pugixml parsing and printing the same
// document with the same parse flags.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <string>

#include "model/message/ZuBMMessageBody.h"
#include "tests/model/message/ContentSamples.h"

namespace {

// The sample is written once, on the first call, and then shared. The benchmarks fetch it before
// their loops, so making it isn't timed, and the reference stays valid for the rest of the
// program.
const std::string& typicalBody() {
    static const std::string body = quenda::MessageBodyXml::write(quenda::test::mixedBody());
    return body;
}

void BM_MessageBodyReadWrite(benchmark::State& state) {
    const std::string& xml = typicalBody();
    for (auto _ : state) {
        auto contents = quenda::MessageBodyXml::parse(xml);
        std::string written = quenda::MessageBodyXml::write(*contents);
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations());
    // Only the size of the input is counted, once per round trip, although the body is also
    // written. The pugixml benchmark counts in the same way, so the two byte rates can be
    // compared.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_MessageBodyReadWrite);

// The two halves on their own.
void BM_MessageBodyRead(benchmark::State& state) {
    const std::string& xml = typicalBody();
    for (auto _ : state) {
        auto contents = quenda::MessageBodyXml::parse(xml);
        benchmark::DoNotOptimize(contents);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBodyRead);

void BM_MessageBodyWrite(benchmark::State& state) {
    // The contents are built ahead of the loop, so only the writing is timed.
    const auto contents = quenda::test::mixedBody();
    for (auto _ : state) {
        std::string written = quenda::MessageBodyXml::write(contents);
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageBodyWrite);

// The printer may hand over its output in several pieces, so each one is appended. The caller
// makes a new writer for every document.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

void BM_PugixmlParsePrint(benchmark::State& state) {
    const std::string& xml = typicalBody();
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer parses a private copy, so the shared sample is unchanged for the next
        // iteration; that copy is part of the floor's cost.
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_minimal | pugi::parse_escapes,
                        pugi::encoding_utf8);
        StringWriter writer;
        // Raw format without a declaration adds no indentation, line breaks or header to the
        // document.
        doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        benchmark::DoNotOptimize(writer.out);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_PugixmlParsePrint);

}  // namespace
