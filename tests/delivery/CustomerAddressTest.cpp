// The customer's address from the POS bill: what is taken and what is refused.
#include "delivery/CustomerAddress.h"

#include <gtest/gtest.h>

#include <string>

using orvik::zk7300::dal::isAcceptableCustomerAddress;

// Letters, digits and . _ + - % = pass before the @, and a domain needs no dot. The longest entry
// has 64 + 1 + 189 = 254 characters, one below the first refused length.
TEST(CustomerAddressTest, PlainAddressesAreTaken) {
    const std::string taken[] = {"zakaznik@example.test", "jan.novak+blocky@firma.sk", "a_b-c%d=e@x.y.z", "a@b",
                                 std::string(64, 'a') + "@" + std::string(189, 'b')};  // 254 characters
    for (const std::string& a : taken)
        EXPECT_TRUE(isAcceptableCustomerAddress(a)) << a;
}

// Some of these, such as o'neil or a#b, are legal in mail but refused here, since their characters
// mean something to a shell. The last entry needs its explicit length of 16: built from the bare
// literal it would end at the zero byte as "a" and be refused merely for lacking an @.
TEST(CustomerAddressTest, EverythingElseIsRefused) {
    const std::string refused[] = {
        "",
        std::string(64, 'a') + "@" + std::string(190, 'b'),  // 255 characters
        "no-at-sign",
        "two@at@signs.test",
        "@example.test",
        "zakaznik@",
        "-oProxyCommand=x@example.test",  // read as an option
        ".dot@example.test",
        "a b@example.test",
        "a\t@example.test",
        "a@example.test\r\nBcc: x@y.test",
        "a@example.test\n",
        "\"quoted\"@example.test",
        "o'neil@example.test",
        "a@example.test;reboot",
        "$(reboot)@example.test",
        "`reboot`@example.test",
        "a|b@example.test",
        "a&b@example.test",
        "a>b@example.test",
        "a<b@example.test",
        "a\\b@example.test",
        "a*b@example.test",
        "a?b@example.test",
        "a!b@example.test",
        "a#b@example.test",
        "a~b@example.test",
        "a,b@example.test",
        "(a)@example.test",
        "{a}@example.test",
        "[a]@example.test",
        "žena@example.test",
        std::string("a\0b@example.test", 16),
    };
    for (const std::string& a : refused) EXPECT_FALSE(isAcceptableCustomerAddress(a)) << a;
}
