// The message we write, byte for byte where it is fixed, and the rules that keep
// outside text from adding header lines.
#include "delivery/MimeMessage.h"

#include "foundation/Base64.h"
#include "foundation/FmException.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::dal;

namespace {

// Complete message with its time, offset, boundary and message id set by hand, so two builds of it
// give the same bytes. The tests change a field or two and leave the rest valid.
MimeMessage sample() {
    MimeMessage m;
    m.from = "pokladna@shop.test";
    m.to = "zakaznik@example.test";
    m.subject = "Doklad 1";
    m.body = "Riadok\r\n";
    m.date = Clock::SystemTime{std::chrono::seconds{1765700157}};  // 2025-12-14 08:15:57 UTC
    // One hour east of UTC, so the expected Date header shows 09:15:57 +0100 for an instant of
    // 08:15:57 UTC.
    m.utcOffset = std::chrono::hours{1};
    m.boundary = "=_orvik_0123";
    m.messageId = "abc@shop.test";
    return m;
}

// The text of every RFC 2047 word of a header value, decoded and joined.
std::string decodeWords(const std::string& value) {
    std::string out;
    // The opening is 10 characters long, hence the +10. Base64 has no question mark, so the first
    // "?=" after it closes the word. Whatever stands between two words, here the fold, is skipped.
    for (size_t pos = value.find("=?UTF-8?B?"); pos != std::string::npos; pos = value.find("=?UTF-8?B?", pos)) {
        size_t end = value.find("?=", pos + 10);
        auto bytes = base64Decode(value.substr(pos + 10, end - pos - 10));
        out.append(bytes.begin(), bytes.end());
        pos = end + 2;
    }
    return out;
}

}  // namespace

TEST(MimeMessageTest, TextMessageBytes) {
    // Comparing the whole text fixes the header order, the blank line before the body and the
    // final CR LF. The body is coded with its own line end: the 8 bytes of "Riadok\r\n" become 12
    // characters, the last one padding.
    EXPECT_EQ(buildMimeMessage(sample()),
              "Date: Sun, 14 Dec 2025 09:15:57 +0100\r\n"
              "From: pokladna@shop.test\r\n"
              "To: zakaznik@example.test\r\n"
              "Subject: Doklad 1\r\n"
              "Message-ID: <abc@shop.test>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "UmlhZG9rDQo=\r\n");
}

TEST(MimeMessageTest, MultipartMessageBytes) {
    MimeMessage m = sample();
    // The second name has a letter outside ASCII and quotes, so it is expected only as filename*,
    // percent-coded from UTF-8 (ú is C3 BA, a quote is 22), with no name on its Content-Type. Its
    // content starts with a zero byte, so the length 2 must be given; a plain literal would end
    // there.
    m.attachments = {{"blocek_1.pdf", "%PDF"}, {"súbor \"x\".bin", std::string("\0\1", 2)}};
    // The headers before MIME-Version are left to the test above. Building the message twice is
    // fine because the boundary is fixed.
    EXPECT_EQ(buildMimeMessage(m).substr(buildMimeMessage(m).find("MIME-Version")),
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"=_orvik_0123\"\r\n"
              "\r\n"
              "This is a message in MIME format.\r\n"
              "--=_orvik_0123\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "UmlhZG9rDQo=\r\n"
              "--=_orvik_0123\r\n"
              "Content-Type: application/pdf; name=\"blocek_1.pdf\"\r\n"
              "Content-Disposition: attachment; filename=\"blocek_1.pdf\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "JVBERg==\r\n"
              "--=_orvik_0123\r\n"
              "Content-Type: application/octet-stream\r\n"
              "Content-Disposition: attachment; filename*=UTF-8''s%C3%BAbor%20%22x%22.bin\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "AAE=\r\n"
              "--=_orvik_0123--\r\n");
}

TEST(MimeMessageTest, HeaderTextIsEncodedWhenItIsNotPlain) {
    // Each text needs encoding for a different reason or splits differently. A 75-character word
    // has 12 characters of frame, leaving room for 60 of base64, or 45 bytes; the 202 bytes of the
    // third text therefore need at least five words.
    const std::string cases[] = {
        "Fiskálny doklad číslo: 2412140001",
        "Doklad\r\nBcc: victim@example.test",
        std::string(200, 'x') + "ž",
        "€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€",  // 3-byte letters across word ends
    };
    for (const std::string& text : cases) {
        std::string encoded = encodeHeaderText(text);
        std::string unfolded;
        for (size_t i = 0; i < encoded.size(); ++i) {
            // Adding 2 here and 1 in the loop header steps over the three characters of a fold. A
            // CR or LF that is not part of a fold is kept, and the check below then finds it.
            if (encoded.compare(i, 3, "\r\n ") == 0) i += 2;
            else unfolded += encoded[i];
        }
        EXPECT_EQ(unfolded.find_first_of("\r\n"), std::string::npos);
        // Folded only as CR LF SP between words of at most 75 characters.
        size_t start = 0;
        while (true) {
            size_t fold = encoded.find("\r\n ", start);
            std::string word = encoded.substr(start, fold == std::string::npos ? std::string::npos : fold - start);
            EXPECT_LE(word.size(), 75u);
            // rfind with position 0 can match only at the start, so this is a test for a prefix.
            EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u);
            if (fold == std::string::npos) break;
            start = fold + 3;
        }
        // The line break of the second text must come back too: it is carried as data inside the
        // base64, not dropped.
        EXPECT_EQ(decodeWords(encoded), text);
    }
    EXPECT_EQ(encodeHeaderText("Plain subject"), "Plain subject");
}

TEST(MimeMessageTest, AddressesThatCannotStandInAHeaderAreRefused) {
    // Empty, with a line break, in angle brackets, two in a list, with a space, and outside ASCII:
    // building must throw for each of these, as recipient and as sender.
    for (const char* bad : {"", "a@b.test\r\nBcc: x@y.test", "<a@b.test>", "a@b.test, c@d.test", "a b@c.test",
                            "á@b.test"}) {
        MimeMessage m = sample();
        m.to = bad;
        EXPECT_THROW(buildMimeMessage(m), FmException) << bad;
        // Start again from a valid message, so that the exception can come only from the sender.
        m = sample();
        m.from = bad;
        EXPECT_THROW(buildMimeMessage(m), FmException) << bad;
    }
    MimeMessage m = sample();
    // The boundary is written into a header as well, so a line break in it is refused like one in
    // an address.
    m.boundary = "x\r\ny";
    EXPECT_THROW(buildMimeMessage(m), FmException);
}

TEST(MimeMessageTest, DatesAndBase64Lines) {
    const Clock::SystemTime t{std::chrono::seconds{1719835200}};  // 2024-07-01 12:00 UTC
    EXPECT_EQ(formatMailDate(t, std::chrono::hours{2}), "Mon, 01 Jul 2024 14:00:00 +0200");
    // 330 minutes are 5 h 30 min, so 12:00 becomes 06:30. The sign stands once, before hours and
    // minutes taken from the absolute value.
    EXPECT_EQ(formatMailDate(t, -std::chrono::minutes{330}), "Mon, 01 Jul 2024 06:30:00 -0530");
    EXPECT_EQ(formatMailDate(t, std::chrono::seconds{0}), "Mon, 01 Jul 2024 12:00:00 +0000");

    // 100 bytes make 136 base64 characters: one line of 76 and one of 60, each ended by CR LF, the
    // last one too.
    std::string lines = base64Lines(std::string(100, 'a'));
    EXPECT_EQ(lines.substr(0, 78).size(), 78u);
    EXPECT_EQ(lines.find("\r\n"), 76u);
    EXPECT_EQ(lines.size(), 76u + 2 + 60 + 2);
    // No input gives no line at all, not a lone CR LF.
    EXPECT_EQ(base64Lines(""), "");
}
