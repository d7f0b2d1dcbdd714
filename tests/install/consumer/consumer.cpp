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

// The offline check with a key the consumer cannot have: the verifier says
// why it is unusable, and an unregistered record is told apart.
bool offline_check()
{
    const kel_lic_registration_verifier no_key("not a key");
    if (no_key.usable() || no_key.error().empty()) {
        return fail("a verifier without a key claims to be usable");
    }
    lic_info_coll record;
    record.add_integer("ALKI", 1001);
    if (no_key.check(record, "host1.example.test", "02:00:00:00:00:01") !=
        kel_lic_registration_verifier::not_registered) {
        return fail("a record without registration data was not told apart");
    }
    record.add_integer("RegSerial", 1);
    record.add_string("RegDate", "2026/12/13");
    record.add_string("RegKey", "c2lnbmVk");
    if (no_key.check(record, "host1.example.test", "02:00:00:00:00:01") != kel_lic_registration_verifier::invalid) {
        return fail("an unusable verifier called a registration valid");
    }
    return true;
}

} // namespace

int main()
{
    if (!round_trip() || !error_from_inside() || !offline_check()) {
        return 1;
    }
    std::puts("consumer ok");
    return 0;
}
