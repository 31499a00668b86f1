#pragma once
// A printer's real-time status document with every object filled (its two paper-feed
// values differ, so a report that took one for the other shows it).
namespace guitest {

inline const char* const kFullStatus =
    R"({"name":"realTimeStatus","printerBusy":"false","readTimeout":"false",)"
    R"("printerStatus":{"drawerPin":true,"online":false,"waitForRecowery":false,"paperFeed":"P1"},)"
    R"("offlineStatus":{"coverOpen":true,"paperFeed":"P2","paperEnd":false,"error":false},)"
    R"("errorStatus":{"recoverable":false,"autocutter":false,"unrecoverable":false,"autorecoverable":false},)"
    R"("sensorStatus":{"paperNearEnd":true,"paperError":false},)"
    R"("slipPrinterStatus":{"slipExists":false,"slipSelect":false,"waitforPaperInsert":false,)"
    R"("topSensorPaperPresent":false,"bofSensorPaperPresent":false},)"
    R"("NvGraphicsMemory":{"NvMemTotal":1024,"NvMemFree":512,"DownloadMemFree":256}})";

}  // namespace guitest
