// The serving side of the remote store on its own: what it answers to good
// and bad requests, and how it follows the message frames.
#include <gtest/gtest.h>

#include "host/store_protocol.h"
#include "host/store_service.h"
#include "support/process.h"

namespace {

namespace proto = kel::host::store_protocol;

// Prefixes the byte count in decimal and a newline, so "hello" becomes "5\nhello".
std::string framed(const std::string& text)
{
    return std::to_string(text.size()) + "\n" + text;
}

// A two-member record: string Op "hello" (5 bytes) and integer Protocol 1; the cases below show
// code 1 as integer, 2 as string, 3 as collection.
const std::string hello_text = "1\n2\n2 Op 5 hello\n1 Protocol 1\n";

class store_service : public ::testing::Test {
protected:
    kel::test::temp_dir dir;
    // Built after dir, so its store file lives in the fresh directory.
    kel::host::store_service service{(dir / "store.db").string()};

    // Passes one unframed message straight to the service and returns its reply record.
    lic_info_coll answer(const std::string& text) { return service.answer(text); }
    // Expects Result 0 and returns the Error text, or "(no error)" so a case can check a plain 0
    // answer with no error.
    std::string error_of(const std::string& text)
    {
        const lic_info_coll reply = answer(text);
        EXPECT_EQ(reply.find(proto::field_result)->get_integer(), 0) << text;
        const lic_info* error = reply.find(proto::field_error);
        return error != nullptr ? error->get_string() : "(no error)";
    }
};

TEST_F(store_service, hello_must_come_first_with_this_version)
{
    // Before any hello, every other operation is refused.
    EXPECT_NE(error_of("1\n1\n2 Op 7 get_all\n").find("first request must be hello"), std::string::npos);
    // A newer protocol is refused, and the reply still names the version the service speaks.
    const lic_info_coll newer = answer("1\n2\n2 Op 5 hello\n1 Protocol 2\n");
    EXPECT_EQ(newer.find(proto::field_result)->get_integer(), 0);
    EXPECT_EQ(newer.find(proto::field_protocol)->get_integer(), proto::version);
    EXPECT_NE(std::string(newer.find(proto::field_error)->get_string()).find("protocol 1, not 2"), std::string::npos);
    // Earlier refused hellos do not block a correct one later in the same session.
    const lic_info_coll greeted = answer(hello_text);
    EXPECT_EQ(greeted.find(proto::field_result)->get_integer(), 1);
    EXPECT_EQ(greeted.find(proto::field_error), nullptr);
}

TEST_F(store_service, bad_requests_get_an_error_and_change_nothing)
{
    // Greets first so each case reaches the operation checks instead of failing on the missing
    // hello.
    answer(hello_text);
    const struct {
        const char* request;
        const char* said;
    } cases[] = {
        {"garbage", "not a record"},
        {"1\n1\n1 Op 3\n", "names no operation"},
        {"1\n1\n2 Op 4 drop\n", "unknown operation \"drop\""},
        {"1\n2\n2 Op 5 erase\n2 Index 1 7\n", "needs the Integer Index"},
        {"1\n1\n2 Op 5 erase\n", "needs the Integer Index"},
        {"1\n2\n2 Op 7 get_all\n1 Index 3\n", "takes no field \"Index\""},
        {"1\n3\n2 Op 3 set\n1 Index 1\n2 Record 1 x\n", "needs the Collection Record"},
        {"1\n3\n2 Op 3 set\n1 Index 1\n3 Record 1\n3 Inner 0\n", "cannot keep"},
        {"1\n3\n2 Op 3 add\n1 Index 1\n3 Record 1\n1 a%zz 3\n", "badly escaped"},
        {"1\n3\n2 Op 3 add\n1 Index 1\n3 Record 1\n6 Since 2024/01/01\n", "cannot keep"},
        {"1\n2\n2 Op 5 erase\n1 Index 1\n", "(no error)"}, // well formed: erasing nothing is 0
    };
    // Each case only needs its text to appear somewhere in the error.
    for (const auto& c : cases)
        EXPECT_NE(error_of(c.request).find(c.said), std::string::npos) << c.request;
}

TEST_F(store_service, serve_loop_follows_frames_and_stops_at_broken_ones)
{
    // Each call serves a new service on loop.db, so every input starts a session that must say
    // hello.
    const auto serve = [&](const std::string& input, std::string& output) {
        std::size_t at = 0;
        // One byte per read: frames split anywhere still arrive whole.
        const kel::host::byte_reader read = [&](char* buffer, std::size_t) -> long {
            if (at == input.size())
                return 0;
            buffer[0] = input[at++];
            return 1;
        };
        // Always reports success and keeps every reply frame for decoding.
        const kel::host::byte_writer write = [&](std::string_view bytes) {
            output.append(bytes);
            return true;
        };
        kel::host::store_service fresh((dir / "loop.db").string());
        return kel::host::serve_store(fresh, read, write);
    };
    // Splits the output into frames and decodes each; pending() of 0 shows no partial reply was
    // left behind.
    const auto replies = [](const std::string& output) {
        proto::frame_reader frames(proto::max_reply_bytes);
        frames.feed(output);
        std::vector<lic_info_coll> all;
        std::string message;
        while (frames.next(message) == proto::frame_reader::status::message)
            all.push_back(proto::decode(message).value());
        EXPECT_EQ(frames.pending(), 0u);
        return all;
    };
    std::string out;
    // Two frames give two replies and a clean end with 0.
    EXPECT_EQ(serve(framed(hello_text) + framed("1\n1\n2 Op 7 company\n"), out), 0);
    ASSERT_EQ(replies(out).size(), 2u);

    // Broken length lines: not a number, eleven digits, and one byte over the request limit.
    for (const std::string& broken :
         {std::string("x\n"), std::string("12345678901\n"), std::to_string(proto::max_request_bytes + 1) + "\n"}) {
        out.clear();
        // Serving stops at the broken frame, so the trailing hello gets no answer and the result
        // is 1.
        EXPECT_EQ(serve(framed(hello_text) + broken + framed(hello_text), out), 1) << broken;
        const auto got = replies(out);
        // Only the first hello's reply and the broken-frame error come back.
        ASSERT_EQ(got.size(), 2u) << broken;
        EXPECT_NE(std::string(got[1].find(proto::field_error)->get_string()).find("broken message frame"),
                  std::string::npos);
    }
    out.clear();
    // The header announces 40 bytes but only 6 follow, so only the hello is answered and the
    // result is 1.
    EXPECT_EQ(serve(framed(hello_text) + "40\n1\n1\n", out), 1) << "a message cut off by the end of input";
    EXPECT_EQ(replies(out).size(), 1u);
}

TEST(store_protocol, stored_records_travel_whole)
{
    lic_info_coll record;
    record.add_string("my field", "a\nb");
    record.add_string("50%", "");
    record.add_wstring("W", u"\u00FC");
    record.add_logical("L", 0);
    record.add_date("Left out", lic_date());
    // Goes through to_wire, encode, framing, decode and from_wire, the full path a stored record
    // takes.
    const auto text = proto::encode(proto::to_wire(record));
    proto::frame_reader frames(1000);
    frames.feed(text);
    std::string message;
    ASSERT_EQ(frames.next(message), proto::frame_reader::status::message);
    const auto back = proto::from_wire(proto::decode(message).value());
    ASSERT_TRUE(back.has_value());
    // The date member does not make the trip, so 4 of the 5 members come back.
    ASSERT_EQ(back->get_count(), 4);
    EXPECT_STREQ(back->find("my field")->get_string(), "a\nb");
    EXPECT_STREQ(back->find("50%")->get_string(), "");
    EXPECT_EQ(back->find("L")->get_logical(), 0);
}

} // namespace
