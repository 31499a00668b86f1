// What a bill reads of the envelopes of its registration: the codes of its receipt
// request, and the result of its answer.
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "ekasa/RegistrationResult.h"

#include <gtest/gtest.h>

using orvik::zk7300::be::Bill;

// Both codes are read out of whatever envelope the bill holds at the moment of the call.
TEST(BillEnvelope, CodesComeFromTheReceiptRequestOnly) {
    Bill bill;
    EXPECT_EQ(bill.pkp(), "err") << "no request yet";

    std::shared_ptr<EKasa::Envelope> request = EKasa::Envelope::create(EKasa::Envelope::ReceiptRequest);
    auto* body = dynamic_cast<EKasa::XmlReceiptRequest*>(request->body());
    ASSERT_NE(body, nullptr);
    body->write();
    bill.request = request;
    EXPECT_EQ(bill.pkp(), "") << "written but not signed";
    // The text goes in by hand where the codes are read from: pkp() finds it under the first child
    // of validationCodeNode, okp() under the last.
    body->validationCodeNode.first_child().append_child(pugi::node_pcdata).set_value("UEtQ");
    body->validationCodeNode.last_child().append_child(pugi::node_pcdata).set_value("0a1b");
    EXPECT_EQ(bill.pkp(), "UEtQ");
    EXPECT_EQ(bill.okp(), "0a1b");

    // With another kind of request in place both codes turn back to "err", so the bill holds no
    // copy of the earlier ones.
    bill.request = EKasa::Envelope::create(EKasa::Envelope::LocationRequest);
    EXPECT_EQ(bill.pkp(), "err");
    EXPECT_EQ(bill.okp(), "err");
}

TEST(BillEnvelope, NoAnswerIsNotVerified) {
    EXPECT_EQ(EKasa::registrationResultOf(nullptr).errorCode(), EKasa::RegistrationResult::notVerified().errorCode());
    EXPECT_FALSE(EKasa::registrationResultOf(nullptr).isValid());
}
