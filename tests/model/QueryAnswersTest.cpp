// The device-free answers of the POS's query codes, and the authentication text
// without its key store: every Data element goes, whatever its prefix, attributes or
// spacing, and nothing else changes.
#include "model/answers/QueryAnswers.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::bll;

TEST(QueryAnswers, FixedAndComputedTexts) {
    // The explicit length is needed for the zero byte in the first text; the two answers differ
    // only in their third byte, 00 or 10.
    EXPECT_EQ(printerStateAnswer(true), std::string("FS\x00\x01\xAA", 5));
    EXPECT_EQ(printerStateAnswer(false), std::string("FS\x10\x01\xAA", 5));
    // Slots 0, 1, 2, 4, 5, 3, 6.
    EXPECT_EQ(vatRateLines({23, 19, 5, 10, 0, 0, 0}), "23\r\n19\r\n05\r\n00\r\n00\r\n10\r\n00\r\n");
    // Different values in all seven slots make the order visible: slot 3, the 5, comes sixth,
    // after the 1 and 2 of slots 4 and 5.
    EXPECT_EQ(vatRateLines({20, 10, 0, 5, 1, 2, 3}), "20\r\n10\r\n00\r\n01\r\n02\r\n05\r\n03\r\n");
    EXPECT_EQ(offlineCountText(12), "00012");
    EXPECT_EQ(offlineCountText(0), "00000");
    // Five digits is the least width, not a limit: a longer count is written whole.
    EXPECT_EQ(offlineCountText(123456), "123456");
    EXPECT_EQ(versionCode("3.3.0"), "3300");
    // The dots go and the digits are filled with zeros on the right to four: "3.3.0" gives 330 and
    // then 3300, while "3.3.10" already has four.
    EXPECT_EQ(versionCode("3.3.10"), "3310");
    EXPECT_EQ(versionCode("4"), "4000");
    EXPECT_EQ(kLogHeader, "ZT7300WS LOG\r\n");
}

TEST(QueryAnswers, AuthenticationTextWithoutItsKeyStore) {
    struct Case {
        const char* what;
        std::string text, expected;
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // An element is cut from the opening bracket of its start tag to the closing bracket of its
    // end tag, and the white space around it stays, hence the line holding two spaces in the
    // second case. Where no proper end is found, everything after the start is dropped, so that a
    // damaged text loses its tail rather than giving out the key.
    const Case cases[] = {
        {"the issued form with a prefix",
         head + "<ns2:AuthData xmlns:ns2=\"http://financnasprava.sk/ekasa/auth\"><ns2:Data>TUlJS0VZ==</ns2:Data>"
                "<ns2:CertificateAlias>88812345678900001</ns2:CertificateAlias><ns2:KeyStoreType>PKCS12"
                "</ns2:KeyStoreType></ns2:AuthData>",
         head + "<ns2:AuthData xmlns:ns2=\"http://financnasprava.sk/ekasa/auth\">"
                "<ns2:CertificateAlias>88812345678900001</ns2:CertificateAlias><ns2:KeyStoreType>PKCS12"
                "</ns2:KeyStoreType></ns2:AuthData>"},
        {"no prefix, line breaks kept", "<AuthData>\r\n  <Data>\r\nTUlJ\r\nS0VZ\r\n</Data>\r\n  <KeyStoreType>PKCS12</KeyStoreType>\r\n</AuthData>",
         "<AuthData>\r\n  \r\n  <KeyStoreType>PKCS12</KeyStoreType>\r\n</AuthData>"},
        {"attributes, one holding '>' and '/>'", "<A><Data enc=\"b64\" note='a/>b'>KEY</Data ><B/></A>", "<A><B/></A>"},
        {"an empty element", "<A><Data/><x:Data /></A>", "<A></A>"},
        {"every Data element", "<A><Data>K1</Data><B>b</B><p:Data>K2</p:Data></A>", "<A><B>b</B></A>"},
        {"names that only begin or end like it stay",
         "<AuthData><Database>d</Database><MetaData>m</MetaData><Datax/></AuthData>",
         "<AuthData><Database>d</Database><MetaData>m</MetaData><Datax/></AuthData>"},
        {"an element that never ends takes the rest", "<A><B>b</B><Data>KEY and more", "<A><B>b</B>"},
        {"a start tag that never ends takes the rest", "<A><Data attr=\"KEY", "<A>"},
        {"an end tag of another prefix does not end it", "<A><p:Data>KEY</q:Data>KEY2</A>", "<A>"},
        {"nothing to remove", "<A>text &amp; <B c=\"1\">x</B></A>", "<A>text &amp; <B c=\"1\">x</B></A>"},
        {"not XML", "plain < text > Data", "plain < text > Data"},
        {"empty", "", ""},
    };
    // The name of the case is printed with a failure, as all of them share this one line.
    for (const Case& c : cases) EXPECT_EQ(withoutKeyMaterial(c.text), c.expected) << c.what;
}
