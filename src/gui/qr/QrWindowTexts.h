#pragma once
// Texts the QR payment windows share.

namespace orvik::zk7300::gui {

// Told when the cashier starts a QR command while a POS QR payment holds the module.
inline constexpr const char* kQrPaymentRunningText = "Prebieha QR platba, skúste neskôr.";
// Told instead of a QR command that would reach the payment service while QR payments
// are off.
inline constexpr const char* kQrPaymentsOffText =
    "QR platby sú vypnuté: nie sú zapnuté v nastaveniach QR platieb alebo chýba klientský certifikát.";

}  // namespace orvik::zk7300::gui
