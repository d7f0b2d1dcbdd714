// Uses the installed library the way an application would: builds a record,
// writes and reads it back, and catches a record error raised inside the
// library. Prints "consumer ok" and exits 0 only when all of that holds.
#include <kellicextreg/kellicextreg.h>

#include <cstdio>
#include <string>

namespace {

bool fail(const char* what)
{
    std::fprintf(stderr, "consumer: %s\n", what);
    return false;
}

bool round_trip()
{
    lic_info_coll record;
    record.add_string("KelVersion", "R25");
    record.add_integer("ALKI", 1001);
    record.add_wstring("HOSTNAME", u"host1.example.test");
    lic_info_array data;
    data.add_logical(1);
    data.add_logical(0);
    record.add_array("Flags", data);

    lic_info_stream out;
    out.set_write_version(1);
    record.serialize(out);
    const std::string text = out.get_text();

    lic_info_stream in(text);
    lic_info_coll back;
    back.deserialize(in);
    if (back.equal_value(record) != 1) {
        return fail("the record read back differs");
    }
    if (back.find("ALKI") == nullptr || back.find("ALKI")->get_integer() != 1001) {
        return fail("ALKI lost");
    }
    return true;
}

bool error_from_inside()
{
    lic_info_coll record;
    record.add_integer("ALKI", 1001);
    try {
        record.add_integer("ALKI", 1002);
    } catch (const KL::lic_error& e) {
        if (e.get_code() != KEL_LIC_INFO_COLL_DUPLICATE_NAME || e.get_message() == nullptr) {
            return fail("unexpected record error");
        }
        return true;
    }
    return fail("a duplicate name was accepted");
}

} // namespace

int main()
{
    if (!round_trip() || !error_from_inside()) {
        return 1;
    }
    std::puts("consumer ok");
    return 0;
}
