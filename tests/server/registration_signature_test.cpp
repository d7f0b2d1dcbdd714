// Offline checks of RegKey with the server's public key: what the server
// signs verifies, and any change to the text, the key or the signature
// does not.
#include "core/signing_key.h"
#include "transport/registration_signature.h"

#include "kellicextreg/kel_lic_registration_verifier.h"
#include "kellicextreg/lic_info_coll.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/process.h"

namespace {

using kel::server::signing_key;
using kel::transport::registration_key_checker;
using kel::transport::registration_message;
using kel::transport::registration_message_of;

// A stored record; `without` names a field left out, `serial_as_text` stores
// RegSerial as a String.
lic_info_coll stored_record(std::string_view without = {}, bool serial_as_text = false)
{
    // Each of the five signed fields can be left out by name. RegSerial must be an integer for the
    // message to build; the String form is there to test its refusal.
    lic_info_coll r;
    if (without != "RegSerial") {
        if (serial_as_text)
            r.add_string("RegSerial", "7");
        else
            r.add_integer("RegSerial", 7);
    }
    if (without != "RegDate")
        r.add_string("RegDate", "2026/12/13");
    // RegKey and CustName are stored but are not part of the signed message, as the expected
    // message text below shows.
    r.add_string("RegKey", "");
    r.add_wstring("CustName", u"Kel");
    if (without != "KelVersion")
        r.add_string("KelVersion", "R25");
    if (without != "ALKI")
        r.add_integer("ALKI", 1001);
    if (without != "ILKPurpose")
        r.add_integer("ILKPurpose", 2);
    return r;
}

TEST(registration_signature, server_signature_verifies_and_any_change_does_not)
{
    const signing_key key = signing_key::create();
    const auto checker = registration_key_checker::from_pem(key.public_key_pem());
    // The message joins ALKI, KelVersion, host, MAC, ILKPurpose, RegSerial and RegDate with '|'.
    const std::string message = *registration_message_of(stored_record(), "host1.example.test", "02:11:22:33:44:55");
    EXPECT_EQ(message, "1001|R25|host1.example.test|02:11:22:33:44:55|2|7|2026/12/13");
    const std::string reg_key = key.sign_base64(message);
    // The signature is 64 bytes, which base64 writes as 22 groups of four characters (88 in
    // total), the last group ending in "==".
    ASSERT_EQ(reg_key.size(), 88u);
    EXPECT_TRUE(checker.verifies(message, reg_key));

    // Changing only the purpose from 2 to 1 gives a different message, so the same signature must
    // fail.
    EXPECT_FALSE(checker.verifies(
        registration_message(1001, "R25", "host1.example.test", "02:11:22:33:44:55", 1, 7, "2026/12/13"), reg_key));
    std::string flipped = reg_key;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(checker.verifies(message, flipped));
    // The same bytes with stray low bits in the last character.
    std::string stray = reg_key;
    // With 64 = 21*3+1, character 85 carries just two data bits and its low four bits are padding;
    // setting them must still be refused.
    stray[85] = stray[85] == 'A' ? 'B' : static_cast<char>(stray[85] + 1);
    EXPECT_FALSE(checker.verifies(message, stray));
    // An empty text, a text cut to 86 characters without padding, one with an extra '=' and one of
    // 88 non-base64 characters are all refused.
    for (const std::string& bad : {std::string(), reg_key.substr(0, 86), reg_key + "=", std::string(88, '*')})
        EXPECT_FALSE(checker.verifies(message, bad)) << bad;

    // A signature checked against another key pair's public key fails.
    const auto other = registration_key_checker::from_pem(signing_key::create().public_key_pem());
    EXPECT_FALSE(other.verifies(message, reg_key));
}

TEST(registration_signature, message_needs_every_signed_field_with_its_type)
{
    EXPECT_TRUE(registration_message_of(stored_record(), "h", "m"));
    for (const char* name : {"ALKI", "KelVersion", "ILKPurpose", "RegSerial", "RegDate"})
        EXPECT_FALSE(registration_message_of(stored_record(name), "h", "m")) << name;
    // A RegSerial stored as the String "7" is refused, even though its text would give the same
    // message.
    EXPECT_FALSE(registration_message_of(stored_record({}, true), "h", "m"));
}

TEST(registration_signature, only_an_ed25519_public_key_is_taken)
{
    // A valid PEM public key of type RSA is refused, just as text that is no key at all.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", 2048),
                                                            &EVP_PKEY_free);
    ASSERT_TRUE(rsa);
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), &BIO_free);
    ASSERT_EQ(PEM_write_bio_PUBKEY(pem.get(), rsa.get()), 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem.get(), &data);
    const std::string rsa_pem(data, static_cast<std::size_t>(size));
    EXPECT_THROW(registration_key_checker::from_pem(rsa_pem), std::runtime_error);
    EXPECT_THROW(registration_key_checker::from_pem("not a key"), std::runtime_error);

    kel::test::temp_dir dir;
    // load throws both for a missing file and for a file of 200000 characters.
    EXPECT_THROW(registration_key_checker::load((dir / "missing.pem").string()), std::runtime_error);
    kel::test::write_file(dir / "big.pem", std::string(200000, 'A'));
    EXPECT_THROW(registration_key_checker::load((dir / "big.pem").string()), std::runtime_error);
    const signing_key key = signing_key::create();
    kel::test::write_file(dir / "key.pem", key.public_key_pem());
    // A real public key file loads, and its checker verifies a signature made with the matching
    // key.
    const auto checker = registration_key_checker::load((dir / "key.pem").string());
    EXPECT_TRUE(checker.verifies("x", key.sign_base64("x")));
}

} // namespace

namespace {

// The exported verifier: the three outcomes of a stored record, and a key
// file it cannot use.
TEST(registration_verifier, tells_valid_invalid_and_unregistered_apart)
{
    const signing_key key = signing_key::create();
    kel::test::temp_dir dir;
    kel::test::write_file(dir / "server.pem", key.public_key_pem());
    // from_file does not throw here; usable() and error() report whether the key could be used.
    const auto verifier = kel_lic_registration_verifier::from_file((dir / "server.pem").string());
    ASSERT_TRUE(verifier.usable()) << verifier.error();

    lic_info_coll record = stored_record();
    // The record is signed for host1 and its MAC, and the base64 signature is stored in RegKey.
    record.set_string(
        "RegKey", key.sign_base64(*registration_message_of(record, "host1.example.test", "02:11:22:33:44:55")).c_str());
    EXPECT_EQ(verifier.check(record, "host1.example.test", "02:11:22:33:44:55"), kel_lic_registration_verifier::valid);
    // The host is part of the message, so the same record checked for host2 is invalid.
    EXPECT_EQ(verifier.check(record, "host2.example.test", "02:11:22:33:44:55"),
              kel_lic_registration_verifier::invalid);
    // A record without RegDate counts as not registered rather than invalid.
    EXPECT_EQ(verifier.check(stored_record("RegDate"), "host1.example.test", "02:11:22:33:44:55"),
              kel_lic_registration_verifier::not_registered);

    const auto missing = kel_lic_registration_verifier::from_file((dir / "missing.pem").string());
    EXPECT_FALSE(missing.usable());
    EXPECT_NE(missing.error().find("missing.pem"), std::string::npos) << missing.error();
    // A verifier without a usable key names the path in its error and reports even a correctly
    // signed record as invalid.
    EXPECT_EQ(missing.check(record, "host1.example.test", "02:11:22:33:44:55"), kel_lic_registration_verifier::invalid);
}

} // namespace
