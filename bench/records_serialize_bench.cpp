// serialize / deserialize of a two-application request record against
// nlohmann::json dump / parse of the same data, side by side.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "kellicextreg/kel_lic_record_fields.h"
#include "kellicextreg/lic_info_array.h"
#include "kellicextreg/lic_info_coll.h"
#include "kellicextreg/lic_info_stream.h"
#include "kellicextreg/lic_utf.h"
#include "sample_application.h"

namespace {

// One row of input per application; the same four values feed both request_record and
// request_json, so the two formats are built from one table.
struct app {
    const char16_t* app_name;
    const char* version;
    int purpose;
    int gui_index;
};

// Two entries, so each request holds two application records; the second name contains a non-ASCII
// dash, so both encoders handle text beyond ASCII.
const app apps[] = {
    {u"Kel Modeller", "R25", 0, 0},
    {u"Kel Viewer \u2013 Pro", "R24", 1, 1},
};

// Builds a collection holding one array under the data field; each array element is the sample
// application record with a nested "Options" collection added, so the serialized text has three
// levels of nesting.
lic_info_coll request_record()
{
    lic_info_array data;
    for (const auto& a : apps) {
        kel::sample::application_fields fields;
        fields.app_name = a.app_name;
        fields.kel_version = a.version;
        fields.purpose = a.purpose;
        fields.gui_index = a.gui_index;
        // reg_index takes the gui_index value, as the JSON side does too.
        fields.reg_index = a.gui_index;
        lic_info_coll rec = kel::sample::application_record(fields);
        lic_info_coll options;
        options.add_logical("Verbose", 0);
        options.add_string("Channel", "stable");
        rec.add_coll("Options", options);
        data.add(rec);
    }
    lic_info_coll request;
    request.add_array(kel_lic_field::data, data);
    return request;
}

// Builds one JSON object per application inside an array under the data key, with the field names
// from kel_lic_field; the UTF-16 name is converted first because the JSON library holds strings as
// UTF-8.
nlohmann::json request_json()
{
    nlohmann::json data = nlohmann::json::array();
    for (const auto& a : apps) {
        data.push_back({
            {kel_lic_field::customer, "Kellner Engineering"},
            {kel_lic_field::application, utf16_to_utf8_string(a.app_name)},
            {kel_lic_field::kel_version, a.version},
            {kel_lic_field::company, "M\u00FCller Maschinenbau GmbH"},
            {kel_lic_field::purpose, a.purpose},
            {kel_lic_field::alki, 1001},
            {kel_lic_field::mac_address, "00:1A:2B:3C:4D:5E"},
            {kel_lic_field::mac_type, 1},
            {kel_lic_field::ip_address, "192.168.10.23"},
            {kel_lic_field::hostname, "ws-design-01.example.lan"},
            {kel_lic_field::gui_index, a.gui_index},
            {"Status", "Not registered"},
            {kel_lic_field::result, 1},
            {kel_lic_field::reg_index, a.gui_index},
            {"Options", {{"Verbose", false}, {"Channel", "stable"}}},
        });
    }
    return nlohmann::json{{kel_lic_field::data, data}};
}

// Produces the text that BM_records_deserialize parses, written with write version (1, 1) like
// BM_records_serialize, so both directions use one format.
std::string serialized_text()
{
    lic_info_stream stream;
    stream.set_write_version(1, 1);
    request_record().serialize(stream);
    return stream.get_text();
}

// The record is built once, outside the timing; each iteration times a fresh stream, setting its
// version, serialize and get_text.
void BM_records_serialize(benchmark::State& state)
{
    const lic_info_coll record = request_record();
    for (auto _ : state) {
        lic_info_stream stream;
        stream.set_write_version(1, 1);
        record.serialize(stream);
        benchmark::DoNotOptimize(stream.get_text().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_records_serialize);

void BM_nlohmann_dump(benchmark::State& state)
{
    const nlohmann::json json = request_json();
    for (auto _ : state) {
        std::string text = json.dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_nlohmann_dump);

void BM_records_deserialize(benchmark::State& state)
{
    // The text is made once; each iteration builds a new stream over it and a new empty record, so
    // no state carries over between parses.
    const std::string text = serialized_text();
    for (auto _ : state) {
        lic_info_stream stream(text.c_str());
        lic_info_coll record;
        record.deserialize(stream);
        benchmark::DoNotOptimize(record.get_count());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_records_deserialize);

void BM_nlohmann_parse(benchmark::State& state)
{
    // The parsed text is the dump of a fresh request_json object, so it is the same text that
    // BM_nlohmann_dump produces.
    const std::string text = request_json().dump();
    for (auto _ : state) {
        nlohmann::json json = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(json.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_nlohmann_parse);

} // namespace

BENCHMARK_MAIN();
