// The shared lists and tables, each compared whole (values and order) with what the
// stored files, the printers and the displays expect: a position in a list is what
// config.ini and pavrix.ini store, so a reordered list silently changes every setting.
#include "config/Constants.h"
#include "devices/Fiscal6300.h"
#include "foundation/CodePage.h"
#include "model/answers/ReportJson.h"
#include "qr/QrConstants.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Copies the entries into std::string so that lists of different element types compare with one
// expected vector. A zero byte inside an entry survives if the list holds string views, whose
// length is stored.
template <typename List>
std::vector<std::string> texts(const List& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.emplace_back(v);
    return out;
}
// Widens or narrows the entries to int, so the expected list does not depend on the type the table
// uses.
template <typename List>
std::vector<int> numbers(const List& list) {
    return std::vector<int>(list.begin(), list.end());
}

}  // namespace

// The expected values are spelled out here and not taken from the headers, so an intended change
// has to be made in both places. Vector equality covers the length too: an entry appended at the
// end fails as surely as a swapped pair.
TEST(ConstantTables, EveryListHoldsItsValuesInOrder) {
    using V = std::vector<std::string>;
    using N = std::vector<int>;
    EXPECT_EQ(constants::emptyBillNumber, "00000000000");
    EXPECT_EQ(constants::caretCommands, "QJDRVSM");
    EXPECT_EQ(constants::productId, "ZK730010");
    EXPECT_EQ(constants::chduModelName, "CHDU7300");
    EXPECT_EQ(constants::itemCodeLeads, "123456789GH");
    EXPECT_EQ(qr::protocolVersion, "1.0.0");

    EXPECT_EQ(texts(orvik::zk7300::dal::drawerSequences),
              (V{{"\x1B\x70\x30\x14\x96"}, {"\x1B\x70\x31\x14\x96"}, {"\x1B\x07\x14\x0A\x07"}, {"\x1A"}}));

    // Label and code come from the same entry, so equal positions in the two lists belong
    // together: index 2 pairs "Zlava" with "Z", index 6 "Zaokruhlenie" with "RND". The blank
    // entries hold their places and keep the later indexes right.
    V labels, codes;
    for (const auto& t : orvik::zk7300::bll::kItemTypeLabels) {
        labels.emplace_back(t.label);
        codes.emplace_back(t.code);
    }
    EXPECT_EQ(labels, (V{"", "Vratenie tovaru", "Zlava", "Odpocitana zaloha", "Vymenny poukaz", "Vratne obaly",
                         "Zaokruhlenie", "Oprava predaja", "", ""}));
    EXPECT_EQ(codes, (V{"", "V", "Z", "OZ", "VP", "VO", "RND", "OP", "", ""}));

    // Only the first two characters of the head text are compared; the other three texts are
    // compared whole. The source is UTF-8 and the constants are in code page 1250, where a letter
    // such as "Ó" is one byte, so the expected texts are converted first.
    EXPECT_EQ(V({std::string(qr::displayHeadDefault).substr(0, 2), std::string(qr::displayFootDefault),
                 std::string(qr::displayLine1Default), std::string(qr::displayLine2Default)}),
              (V{"  ", utf8ToCp1250(" ZOSNÍMAJTE KÓD POMOCOU TELEFÓNU"), "   Platba mobilom",
                 utf8ToCp1250("   pomocou QR kódu")}));

    // The third sequence ends in a zero byte, so its length 5 is given; built from the bare
    // literal, the string would stop after four bytes.
    EXPECT_EQ(texts(qr::dspCommandSequences),
              (V{{"\x02\x1D\xAA\x55"}, {"\x0C"}, {"\x02\x07\x1D\x03\x00", 5}, {"\x02\x43\x31"}, {"\x02\x43\x31\x34"},
                 {"\x02\x42\x34"}, {"\x1F\x58"}, {"\x1B\x74\x10"}, {"\x02\x07\x15\x27\x27"}, {"\x02\x07\x15\x01"},
                 {"\x02\x07\x16\x01"}}));

    // "AUTO" stands at index 15, after the named models. A model inserted before it would move it
    // and give stored settings another meaning.
    EXPECT_EQ(texts(constants::customerDisplayModels),
              (V{"LD220", "EPSON ESC/POS", "AEDEX", "UTC/S", "UTC/E", "ADM788", "DSP800", "CD5220", "EMAX",
                 "LOGIC CONTROL", "ICD2002", "EZ-202", "PL-200", "PD3000", "LED8", "AUTO"}));
    EXPECT_EQ(numbers(constants::serialBaudRates), (N{9600, 19200, 38400, 57600, 115200}));
    // The order is not alphabetical, and sorting the list would break it.
    EXPECT_EQ(texts(constants::printerCharacterSets),
              (V{"USA", "France", "Germany", "U.K.", "Denmark I", "Sweden", "Italy", "Spain", "Japan", "Norway",
                 "Denmark II", "Slavonic", "Russia", "Greek", "Czech"}));
    EXPECT_EQ(numbers(constants::codePages),
              (N{437, 737, 850, 852, 857, 858, 860, 863, 864, 865, 866, 874, 932, 936, 949, 950, 1250, 1251, 1252,
                 1253, 1254, 1255, 1256, 1257, 1258}));
    // The numbered pictures run in number order, so P10.jpg is at index 9 and not next to P1.jpg
    // as a text sort would put it.
    EXPECT_EQ(texts(constants::displayPictureNames),
              (V{"P1.jpg", "P2.jpg", "P3.jpg", "P4.jpg", "P5.jpg", "P6.jpg", "P7.jpg", "P8.jpg", "P9.jpg", "P10.jpg",
                 "Picture_logo.jpg", "logo_m0.jpg", "head_pic.jpg", "Guest.jpg"}));
    EXPECT_EQ(texts(qr::qrModeNames),
              (V{"NONE", "PAVRIX", "PAYME", "QRCODE", "NOTIFY", "DISPLAY", "ORVIK_JS", "ORVIK_ESC"}));
    EXPECT_EQ(V({std::string(qr::transactionIdKey), std::string(qr::createdAtKey)}), (V{"transaction_id", "created_at"}));
    // Compared as text, so even a changed blank fails, though the JSON would mean the same.
    EXPECT_EQ(qr::transactionRequestBody, "{ \"comment\": \"Optional note about the transaction\"}");
    // These are separate constants gathered for one comparison; their order here is the test's
    // own.
    EXPECT_EQ(texts(std::vector<std::string_view>{qr::caBundleTestFile, qr::caBundleProductionFile, qr::clientP12File,
                                                  qr::clientPemFile, qr::clientKeyFile, qr::clientAuthDataFile}),
              (V{"pavrixo-ca-bundle.pem", "pavrixo-prod-ca-bundle.pem", "client.p12", "client.pem", "client.key",
                 "clientAuthData.xml"}));
}
