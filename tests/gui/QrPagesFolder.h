#pragma once
// The program folder of the QR page tests: config.ini loaded as the settings, a
// pavrix.ini with QR payments off, and the QR data module made on it.
#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "foundation/Files.h"
#include "qr/QrSettings.h"
#include "qr/TDMQ.h"
#include "support/TempDir.h"

#include <memory>

namespace guitest {

inline std::unique_ptr<qr::TDMQ> makeQrProgramFolder(const testsupport::TempDir& folder) {
    ConfigLocator::reset();
    qr::QrSettingsLocator::reset();
    testsupport::writeFile(folder / "config.ini", "[GENERAL]\nlang=Slovak\n");
    setApplicationDirectory(folder.path().string());
    ConfigLocator::get(std::make_shared<FileConfigStorage>((folder / "config.ini").string()));
    ConfigLocator::load();
    testsupport::writeFile(folder / "pavrix.ini", "[QR_CODE]\r\nQR_ENABLE=0\r\n");
    return std::make_unique<qr::TDMQ>(folder.path().string());
}

}  // namespace guitest
