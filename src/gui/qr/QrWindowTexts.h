#pragma once
// Texts the QR payment windows share.

namespace orvik::zk7300::gui {

// Told when the cashier starts a QR command while a POS QR payment holds the module.
inline constexpr const char* kQrPaymentRunningText = "Prebieha QR platba, skúste neskôr.";

}  // namespace orvik::zk7300::gui
