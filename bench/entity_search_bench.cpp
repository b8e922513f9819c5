// Local search: a two-letter pinyin query ("zs") over the names of 10 000 persons, through the
// friend search (grouped by field) and the ranked topic-contact search, against a plain
// substring scan of the same query over the same names.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/entity/SmartSearch.h"
#include "model/entity/ZuBMPerson.h"

namespace {

using namespace quenda;

constexpr int kPersons = 10000;
const std::string kQuery = "zs";

// Two- and three-character Chinese names from common surnames and given-name characters, made
// the same on every run.
std::vector<std::shared_ptr<ZuBMPerson>> makePersons() {
    static const char* const surnames[] = {"张", "王", "李", "赵", "刘", "陈", "杨", "黄",
                                           "周", "吴", "徐", "孙", "胡", "朱", "高", "林",
                                           "何", "郭", "马", "罗", "梁", "宋", "郑", "谢"};
    static const char* const given[] = {"三", "伟", "芳", "娜", "敏", "静", "丽", "强", "磊",
                                        "军", "洋", "勇", "艳", "杰", "娟", "涛", "明", "超",
                                        "秀", "霞", "平", "刚", "桂", "英", "思", "松", "书"};
    uint32_t state = 12345;
    auto next = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    std::vector<std::shared_ptr<ZuBMPerson>> persons;
    persons.reserve(kPersons);
    for (int i = 0; i < kPersons; ++i) {
        std::string name = surnames[next(std::size(surnames))];
        const uint32_t length = 1 + next(2);
        for (uint32_t j = 0; j < length; ++j)
            name += given[next(std::size(given))];
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(100000 + i);
        person->setNickName(name);
        persons.push_back(std::move(person));
    }
    return persons;
}

const std::vector<std::shared_ptr<ZuBMPerson>>& persons() {
    static const auto list = makePersons();
    return list;
}

void BM_FriendSearch(benchmark::State& state) {
    const auto& list = persons();
    size_t hits = 0;
    for (auto _ : state) {
        const auto results = SmartSearch::searchFriendList(list, kQuery);
        hits = results->size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["persons"] = kPersons;
}
BENCHMARK(BM_FriendSearch)->Unit(benchmark::kMillisecond);

void BM_RankedContactSearch(benchmark::State& state) {
    const auto& list = persons();
    size_t hits = 0;
    for (auto _ : state) {
        const auto results = SmartSearch::searchTopicContact(list, kQuery);
        hits = results.size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["persons"] = kPersons;
}
BENCHMARK(BM_RankedContactSearch)->Unit(benchmark::kMillisecond);

// The baseline: the same names read from the same objects and scanned for the query as a
// plain substring.
void BM_SubstringScan(benchmark::State& state) {
    const auto& list = persons();
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const auto& person : list) {
            const std::optional<std::string> name = person->nickName();
            if (name && name->find(kQuery) != std::string::npos)
                ++hits;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["persons"] = kPersons;
}
BENCHMARK(BM_SubstringScan)->Unit(benchmark::kMillisecond);

}  // namespace
