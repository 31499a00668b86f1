#pragma once
// The picture of a payment QR code for the windows, drawn by zint: one pixel per
// module with the quiet zone, black on white, for the caller to scale (without
// smoothing, so the modules stay sharp).
#include <QImage>

#include <stdexcept>
#include <string>

namespace orvik::zk7300::gui {

// A text zint cannot encode (too long for a QR code, or not UTF-8).
class QrPictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The QR code of a UTF-8 text; throws QrPictureError with zint's reason when it
// refuses the text.
QImage qrPicture(const std::string& utf8Text);

}  // namespace orvik::zk7300::gui
