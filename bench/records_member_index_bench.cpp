// Adding n distinctly named members to a collection, each add checking the
// name, against as many unnamed members appended to an array, which checks
// no names. Goal: the collection costs at most 20x the array at every n
// (10, 1 000, 100 000): it grows linearly, where a scan per add made it
// thousands of times the array at 100 000. The second pair reads the text of
// a 79 000-member collection (about 1 MiB) against an array of as many
// unnamed members. Goal: at most 20x.
#include <benchmark/benchmark.h>

#include <string>
#include <type_traits>
#include <vector>

#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"
#include "kellicextreg/lic_info_values.h"
#include "transport_ratio_report.h"

namespace {

constexpr int parse_members = 79000;

std::vector<std::string> names_of(int count)
{
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        names.push_back("N" + std::to_string(i));
    }
    return names;
}

void kel_coll_insert(benchmark::State& state)
{
    const auto names = names_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        lic_info_coll coll;
        for (const auto& name : names) {
            coll.add_integer(name.c_str(), 1);
        }
        benchmark::DoNotOptimize(coll.get_count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void kel_array_append(benchmark::State& state)
{
    const auto names = names_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        lic_info_array array;
        for (std::size_t i = 0; i < names.size(); ++i) {
            array.add_integer(1);
        }
        benchmark::DoNotOptimize(array.get_count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <typename Container>
std::string text_of_members(int count)
{
    Container container;
    for (const auto& name : names_of(count)) {
        // Array members have no names.
        const int_lic_info member(std::is_same_v<Container, lic_info_coll> ? name.c_str() : "", 1);
        container.add(member);
    }
    lic_info_coll holder;
    if constexpr (std::is_same_v<Container, lic_info_coll>) {
        holder.add_coll("Members", container);
    } else {
        holder.add_array("Members", container);
    }
    lic_info_stream stream;
    stream.set_write_version(1, 1);
    holder.serialize(stream);
    return stream.get_text();
}

template <typename Container>
void parse_members_of(benchmark::State& state)
{
    const std::string text = text_of_members<Container>(parse_members);
    for (auto _ : state) {
        lic_info_stream stream{std::string_view(text)};
        lic_info_coll record;
        record.deserialize(stream);
        benchmark::DoNotOptimize(record.get_count());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}

void kel_coll_parse_79000(benchmark::State& state)
{
    parse_members_of<lic_info_coll>(state);
}
void kel_array_parse_79000(benchmark::State& state)
{
    parse_members_of<lic_info_array>(state);
}

BENCHMARK(kel_coll_insert)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_array_append)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(kel_coll_parse_79000)->Unit(benchmark::kMillisecond);
BENCHMARK(kel_array_parse_79000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return kel::bench::run_with_ratios(
        argc, argv,
        {{"array/coll per member, n=10 (goal >= 0.05)", "kel_coll_insert/10", "kel_array_append/10"},
         {"array/coll per member, n=1000 (goal >= 0.05)", "kel_coll_insert/1000", "kel_array_append/1000"},
         {"array/coll per member, n=100000 (goal >= 0.05)", "kel_coll_insert/100000", "kel_array_append/100000"},
         {"array/coll parse of 79000 members (goal >= 0.05)", "kel_coll_parse_79000", "kel_array_parse_79000"}});
}
